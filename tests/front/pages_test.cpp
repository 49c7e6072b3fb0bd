// Pages of multi-page files: P<n> converts the n-th image exactly as the same image
// converts standing alone, the description names the page, a page the chain does not
// reach ends with its own message, and the classic reading ignores P.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <optional>
#include <string>
#include <vector>

#include "front/entry.h"
#include "front/options.h"
#include "front/texts.h"
#include "tests/support/capture.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_files.h"
#include "tests/tiff/tiff_test_support.h"

namespace {

using front_testing::RunResult;
using imgwork::Charset;
using pixfeed::FrontMsg;
using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;
using testing_support::PatternImage;
using testing_support::ScratchDir;

std::string Library(const std::string& message) { return "(IMGWORK v1.30.0) " + message + "\n"; }

std::string PageMissingText(int page, Charset charset = Charset::Cp932) {
    char text[128];
    std::snprintf(text, sizeof text, pixfeed::Text(FrontMsg::PageMissing, charset), page);
    return text;
}

// ---- The extra argument ----

struct ParseCase {
    const char* name;
    std::vector<const char*> extras;
    std::optional<std::int16_t> page;
    std::int16_t width;
    std::int16_t height;
    bool forceRgb;
};

TEST(PageArgument, IsJudgedByItsFirstCharacterAndCombinesWithTheOthers) {
    const ParseCase cases[] = {
        {"no extras", {}, std::nullopt, 0, 0, false},
        {"upper case", {"P3"}, 3, 0, 0, false},
        {"lower case", {"p2"}, 2, 0, 0, false},
        {"digits stop at a letter", {"P12x"}, 12, 0, 0, false},
        {"no number asks for page 0", {"P"}, 0, 0, 0, false},
        {"a word after P asks for page 0", {"Page3"}, 0, 0, 0, false},
        {"huge numbers saturate", {"P999999"}, 32767, 0, 0, false},
        {"the last P counts", {"P2", "P5"}, 5, 0, 0, false},
        {"between numbers and L", {"1000", "P2", "L", "1400"}, 2, 1000, 1400, true},
        {"a digit first is a number", {"2P"}, std::nullopt, 2, 0, false},
        {"other letters stay ignored", {"Q2", "-P2"}, std::nullopt, 0, 0, false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv = {"pixfeed", "MX210KC", "in.tif", "out.mx"};
        argv.insert(argv.end(), c.extras.begin(), c.extras.end());
        front_testing::MemoryStream out;
        front_testing::MemoryStream err;
        pixfeed::Console console(Charset::Cp932, out.file(), err.file());
        pixfeed::RunOptions options;
        ASSERT_EQ(pixfeed::ParseArguments(static_cast<int>(argv.size()), argv.data(), options, console), 0);
        EXPECT_EQ(options.page, c.page);
        EXPECT_EQ(options.requestWidth, c.width);
        EXPECT_EQ(options.requestHeight, c.height);
        EXPECT_EQ(options.forceRgb, c.forceRgb);
        EXPECT_EQ(out.Bytes(), "");
    }
}

// ---- Runs of the program ----

struct Outcome {
    RunResult run;
    std::optional<Bytes> raster;   // the output file, when one was left
};

Outcome RunOn(const std::string& input, const std::vector<std::string>& modeAndExtras,
            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    ScratchDir dir;
    const std::string output = dir.File("out.mx210k");
    std::vector<std::string> arguments{modeAndExtras.front(), input, output};
    arguments.insert(arguments.end(), modeAndExtras.begin() + 1, modeAndExtras.end());
    front_testing::RunSettings settings;
    settings.environment = environment;
    Outcome outcome;
    outcome.run = front_testing::RunPixfeed(arguments, settings);
    if (testing_support::FileExists(output)) outcome.raster = testing_support::ReadFileBytes(output);
    return outcome;
}

const std::pair<std::string, std::string> Classic{"PIXFEED_FORMATS", "classic"};

// The description's lines after the input path: size, class and, when asked, the page.
std::string DescriptionAfterInput(const std::string& out) {
    const std::size_t size = out.find("Image size");
    const std::size_t end = out.find('\n', out.find("Tiff Class"));
    if (size == std::string::npos || end == std::string::npos) return "";
    std::string lines = out.substr(size, end + 1 - size);
    if (out.compare(end + 1, 7, "Page   ") == 0) lines += out.substr(end + 1, out.find('\n', end + 1) - end);
    return lines;
}

std::string PageLine(int page, int count) {
    return "Page             : " + std::to_string(page) + " / " + std::to_string(count) + "\n";
}

// A page converts as its single-page original: same status, same size and class lines,
// the page line after them, the same raster.
void ExpectPageAsOriginal(const std::string& multi, int page, int count, const std::string& original,
                          const std::vector<std::string>& modeAndExtras) {
    std::vector<std::string> withPage = modeAndExtras;
    withPage.push_back("P" + std::to_string(page));
    const Outcome got = RunOn(multi, withPage);
    const Outcome want = RunOn(original, modeAndExtras);
    ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
    EXPECT_EQ(got.run.status, 0) << got.run.out << got.run.err;
    EXPECT_EQ(got.run.err.find("IMGWORK"), std::string::npos) << got.run.err;
    EXPECT_EQ(DescriptionAfterInput(got.run.out), DescriptionAfterInput(want.run.out) + PageLine(page, count));
    ASSERT_TRUE(got.raster.has_value());
    ASSERT_TRUE(want.raster.has_value());
    EXPECT_EQ(*got.raster, *want.raster);
}

// Joins the files into one with tiffcp, in the order given; false when tiffcp fails.
bool JoinWithTiffcp(const std::vector<std::string>& files, const std::string& flags, const std::string& multi) {
    std::string command = "tiffcp " + flags;
    for (const std::string& f : files) command += " '" + f + "'";
    command += " '" + multi + "' 2>&1";
    const auto run = testing_support::Shell(command);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.out;
    return run.status == 0;
}

// Single-page files written by libtiff and one tiffcp made of them all.
struct JoinedFile {
    JoinedFile(const std::vector<LibtiffImage>& images, const std::string& tiffcpFlags) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            originals.push_back(dir.File("page" + std::to_string(i + 1) + ".tif"));
            ok = ok && testing_support::WriteWithLibtiff(originals.back(), images[i]);
        }
        ok = ok && JoinWithTiffcp(originals, tiffcpFlags, path);
    }
    ScratchDir dir;
    std::vector<std::string> originals;
    std::string path = dir.File("joined.tif");
    bool ok = true;
};

// Grey pages of the same shape, each with its own pixels.
std::vector<LibtiffImage> GreyPages(int count, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::vector<LibtiffImage> images;
    for (int i = 0; i < count; ++i) images.push_back(PatternImage(width, height, 8, 1, 1, seed + i));
    return images;
}

struct Page {
    const char* name;
    LibtiffImage image;
};

// Pages of different classes and compressions. The first one states FillOrder 2 and
// the second none, so a fill order carried from one page to the next would show.
std::vector<Page> MixedPages() {
    std::vector<Page> pages;
    {
        LibtiffImage fax = PatternImage(40, 9, 1, 1, 0, 11);
        fax.compression = COMPRESSION_CCITTFAX3;
        fax.fillOrder = 2;
        fax.xResolution = 204.0;
        fax.yResolution = 98.0;
        pages.push_back({"bilevel Group 3, FillOrder 2, 2:1 pixels", fax});
    }
    pages.push_back({"bilevel, no FillOrder", PatternImage(40, 9, 1, 1, 1, 12)});
    {
        LibtiffImage palette = PatternImage(13, 7, 8, 1, 3, 13);
        palette.compression = COMPRESSION_LZW;
        palette.rowsPerStrip = 3;
        const Bytes map = PatternBytes(256 * 6, 14);
        for (std::size_t i = 0; i < 256 * 3; ++i)
            palette.colorMap.push_back(static_cast<std::uint16_t>(map[2 * i] << 8 | map[2 * i + 1]));
        pages.push_back({"palette 8-bit LZW", palette});
    }
    {
        LibtiffImage rgb = PatternImage(11, 6, 8, 3, 2, 15);
        rgb.compression = COMPRESSION_LZW;
        rgb.predictor = 2;
        pages.push_back({"RGB LZW with Predictor", rgb});
    }
    {
        LibtiffImage grey = PatternImage(9, 5, 4, 1, 1, 16);
        grey.compression = COMPRESSION_PACKBITS;
        grey.rowsPerStrip = 2;
        pages.push_back({"grey 4-bit PackBits", grey});
    }
    return pages;
}

struct Container {
    const char* name;
    const char* tiffcpFlags;
};
constexpr Container Containers[] = {
    {"little-endian", "-L"}, {"big-endian", "-B"}, {"BigTIFF", "-8"}, {"big-endian BigTIFF", "-8 -B"}};

TEST(Pages, EachPageOfAFileLibtiffJoinedConvertsAsItsOriginal) {
    const std::vector<Page> pages = MixedPages();
    std::vector<LibtiffImage> images;
    for (const Page& page : pages) images.push_back(page.image);
    for (const Container& container : Containers) {
        SCOPED_TRACE(container.name);
        const JoinedFile joined(images, container.tiffcpFlags);
        ASSERT_TRUE(joined.ok);
        const std::string& multi = joined.path;
        const std::vector<std::string>& originals = joined.originals;
        const int count = static_cast<int>(pages.size());
        for (int page = 1; page <= count; ++page) {
            SCOPED_TRACE(pages[page - 1].name);
            ExpectPageAsOriginal(multi, page, count, originals[page - 1], {"MX210KC"});
            ExpectPageAsOriginal(multi, page, count, originals[page - 1], {"MX210KM", "20", "5"});
        }
        // Without P the first image converts and the description has its three lines.
        const Outcome plain = RunOn(multi, {"MX210KC"});
        const Outcome first = RunOn(originals[0], {"MX210KC"});
        EXPECT_EQ(plain.run.status, 0);
        EXPECT_EQ(DescriptionAfterInput(plain.run.out), DescriptionAfterInput(first.run.out));
        EXPECT_EQ(plain.run.out.find("Page"), std::string::npos);
        EXPECT_EQ(plain.raster, first.raster);
    }
}

TEST(Pages, ASinglePageFileIsPageOneOfOne) {
    ScratchDir dir;
    const std::string file = dir.File("one.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(file, PatternImage(8, 4, 8, 1, 1, 21)));
    ExpectPageAsOriginal(file, 1, 1, file, {"MX210KC"});
}

// ---- Pages the chain does not reach ----

void ExpectPageMissing(const std::string& file, const std::vector<std::string>& modeAndExtras, int page) {
    const Outcome got = RunOn(file, modeAndExtras);
    EXPECT_EQ(got.run.status, 255);
    EXPECT_EQ(got.run.out, std::string(pixfeed::Banner) + "\n" + PageMissingText(page) + "\n");
    EXPECT_EQ(got.run.err, "");
    EXPECT_FALSE(got.raster.has_value());
}

// The directory offsets of a classic little-endian file's chain, in order.
std::vector<std::uint32_t> ChainOf(const Bytes& file) {
    auto get32 = [&file](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 | std::uint32_t{file[at + 2]} << 16 |
               std::uint32_t{file[at + 3]} << 24;
    };
    std::vector<std::uint32_t> chain;
    for (std::uint32_t at = get32(4); at != 0 && chain.size() < 16; at = get32(at + 2 + 12 * (file[at] | file[at + 1] << 8)))
        chain.push_back(at);
    return chain;
}

std::size_t NextFieldOf(const Bytes& file, std::uint32_t directory) {
    return directory + 2 + 12 * static_cast<std::size_t>(file[directory] | file[directory + 1] << 8);
}

void Put32(Bytes& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(Pages, APageBeyondALoopOrABreakEndsWithItsMessage) {
    const JoinedFile joinedFile(GreyPages(3, 6, 3, 30), "-L");
    ASSERT_TRUE(joinedFile.ok);
    const ScratchDir& dir = joinedFile.dir;
    const std::vector<std::string>& originals = joinedFile.originals;
    const std::string& joined = joinedFile.path;
    const Bytes file = testing_support::ReadFileBytes(joined);
    const std::vector<std::uint32_t> chain = ChainOf(file);
    ASSERT_EQ(chain.size(), 3u);

    struct Damage {
        const char* name;
        std::uint32_t secondNext;   // what the second directory's next offset becomes
        int pages;                  // how many pages the chain then has
    };
    const Damage damages[] = {
        {"loop back to the first", chain[0], 2},
        {"loop to itself", chain[1], 2},
        {"past the end of the file", static_cast<std::uint32_t>(file.size() + 100), 2},
        {"at the last byte", static_cast<std::uint32_t>(file.size() - 1), 2},
        {"near the top of 32 bits", 0xFFFFFFF0u, 2},
        {"intact", chain[2], 3},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        Bytes damaged = file;
        Put32(damaged, NextFieldOf(damaged, chain[1]), d.secondNext);
        const std::string path = dir.File("damaged.tif");
        testing_support::WriteFileBytes(path, damaged);
        for (int page = 1; page <= d.pages; ++page) ExpectPageAsOriginal(path, page, d.pages, originals[page - 1], {"MX210KC"});
        ExpectPageMissing(path, {"MX210KC", "P" + std::to_string(d.pages + 1)}, d.pages + 1);
        ExpectPageMissing(path, {"MX210KC", "P9", "640", "L"}, 9);
    }
    ExpectPageMissing(joined, {"MX210KC", "P0"}, 0);
    ExpectPageMissing(joined, {"MX210KC", "p"}, 0);
    ExpectPageMissing(joined, {"MX210KC", "P32767"}, 32767);
}

TEST(Pages, TheMessageFollowsTheConsoleCharset) {
    ScratchDir dir;
    const std::string file = dir.File("one.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(file, PatternImage(4, 2, 8, 1, 1, 40)));
    const Outcome got = RunOn(file, {"MX210KC", "P2"}, {{"PIXFEED_CHARSET", "UTF-8"}});
    EXPECT_EQ(got.run.status, 255);
    EXPECT_EQ(got.run.out, std::string(pixfeed::Banner) + "\n指定されたﾍﾟｰｼﾞがありません(2 page)\n");
    EXPECT_FALSE(got.raster.has_value());
}

TEST(Pages, OnlyTheChosenDirectoryIsReadWhole) {
    // The page walk reads counts and next offsets only, so a directory with an entry the
    // reader refuses fails as its own page and never as a page it leads to.
    std::vector<LibtiffImage> images;
    for (std::uint32_t i = 0; i < 3; ++i) images.push_back(PatternImage(5, 4, 8, 3, 2, 50 + i));
    const JoinedFile joinedFile(images, "-L");
    ASSERT_TRUE(joinedFile.ok);
    const ScratchDir& dir = joinedFile.dir;
    const std::vector<std::string>& originals = joinedFile.originals;
    const std::string& joined = joinedFile.path;
    Bytes file = testing_support::ReadFileBytes(joined);
    const std::vector<std::uint32_t> chain = ChainOf(file);
    ASSERT_EQ(chain.size(), 3u);
    // The second directory's first entry gets type 0 with a count, which is refused.
    const std::size_t entry = chain[1] + 2;
    file[entry + 2] = 0;
    file[entry + 3] = 0;
    const std::string path = dir.File("refused.tif");
    testing_support::WriteFileBytes(path, file);

    ExpectPageAsOriginal(path, 1, 3, originals[0], {"MX210KC"});
    ExpectPageAsOriginal(path, 3, 3, originals[2], {"MX210KC"});
    const Outcome second = RunOn(path, {"MX210KC", "P2"});
    EXPECT_EQ(second.run.status, 255);
    EXPECT_EQ(second.run.out, std::string(pixfeed::Banner) + "\n");
    EXPECT_EQ(second.run.err, Library(imgwork::Text(imgwork::Msg::FieldTypeRefused, Charset::Cp932)) +
                                  Library("ID 100 data type is    0\n"));
    EXPECT_FALSE(second.raster.has_value());

    // A directory cut inside its entries is a page; reading it fails as it is read.
    Bytes cut = testing_support::ReadFileBytes(joined);
    Put32(cut, NextFieldOf(cut, chain[1]), static_cast<std::uint32_t>(cut.size()));
    // Nine entries claimed, one and a half there: ImageWidth 5, then half an entry.
    const Bytes tail = tiff_test::BytesOf({9, 0, 0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 1, 3, 0, 1, 0});
    cut.insert(cut.end(), tail.begin(), tail.end());
    testing_support::WriteFileBytes(path, cut);
    const Outcome third = RunOn(path, {"MX210KC", "P3"});
    EXPECT_EQ(third.run.status, 255);
    EXPECT_EQ(third.run.err, Library(imgwork::Text(imgwork::Msg::TagIdUnreadable, Charset::Cp932)));
    EXPECT_FALSE(third.raster.has_value());
    ExpectPageMissing(path, {"MX210KC", "P4"}, 4);
}

TEST(Pages, TheClassicReadingIgnoresP) {
    const JoinedFile joined(GreyPages(2, 7, 3, 60), "");
    ASSERT_TRUE(joined.ok);
    const std::string& multi = joined.path;
    const Outcome plain = RunOn(multi, {"MX210KC"}, {Classic});
    ASSERT_EQ(plain.run.status, 0);
    for (const char* extra : {"P2", "p2", "P9", "P"}) {
        SCOPED_TRACE(extra);
        const Outcome got = RunOn(multi, {"MX210KC", extra}, {Classic});
        EXPECT_EQ(got.run.status, 0);
        EXPECT_EQ(got.run.out, plain.run.out);
        EXPECT_EQ(got.raster, plain.raster);
    }
}

// ---- libtiff's files with two directories and loops ----

struct FixtureCase {
    const char* file;
    int pages;   // directories on the chain before it ends or loops
};

TEST(Pages, LibtiffChainFixtures) {
    const std::optional<std::string> fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the libtiff fixtures folder is absent";
    const FixtureCase cases[] = {
        {"test_two_ifds.tif", 2},
        {"test_ifd_loop_to_first.tif", 2},
        {"test_ifd_loop_to_self.tif", 1},
        {"test_ifd_loop_subifd.tif", 5},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = *fixtures + "/" + c.file;
        if (!testing_support::FileExists(path)) GTEST_SKIP() << path << " is absent";
        ScratchDir dir;
        for (int page = 1; page <= c.pages; ++page) {
            // libtiff's own copy of that one directory is the page standing alone.
            const std::string original = dir.File("page" + std::to_string(page) + ".tif");
            const auto copy = testing_support::Shell("tiffcp '" + path + "," + std::to_string(page - 1) + "' '" +
                                                     original + "' 2>&1");
            ASSERT_EQ(copy.status, 0) << copy.out;
            ExpectPageAsOriginal(path, page, c.pages, original, {"MX210KC"});
        }
        ExpectPageMissing(path, {"MX210KC", "P" + std::to_string(c.pages + 1)}, c.pages + 1);
    }
}

// ---- The library's page walk ----

TEST(SelectPage, ChoosesAPageBeforeTheDirectoryIsReadAndNamesAMissingOne) {
    const std::optional<std::string> fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the libtiff fixtures folder is absent";
    const std::string path = *fixtures + "/test_two_ifds.tif";
    tiff_test::Session s;
    imgwork::TiffHandle h = imgwork::TiffOpen(s.ctx, path.c_str(), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(imgwork::SelectPage(*h, 2), 2);
    EXPECT_EQ(s.ctx.status, imgwork::Status::ok);
    EXPECT_EQ(h->pageIfdOffset, 0xA2u);
    EXPECT_NE(s.ctx.status, imgwork::Status::readFailed);
    ASSERT_GT(imgwork::DetectClass(*h), 0);
    // The fields of the directory read would carry into another page.
    EXPECT_EQ(imgwork::SelectPage(*h, 1), -1);
    EXPECT_TRUE(s.messages.empty());
    imgwork::TiffClose(std::move(h));

    // A page the chain does not reach is a named failure, silent like the others the
    // front end words itself.
    for (int page : {0, 3}) {
        SCOPED_TRACE(page);
        h = imgwork::TiffOpen(s.ctx, path.c_str(), 1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(imgwork::SelectPage(*h, page), -1);
        EXPECT_EQ(h->pageIfdOffset, 0u);
        EXPECT_EQ(s.ctx.status, imgwork::Status::pageMissing);
        EXPECT_NE(s.ctx.status, imgwork::Status::readFailed);
        EXPECT_TRUE(s.messages.empty());
        imgwork::TiffClose(std::move(h));
    }
}

}  // namespace
