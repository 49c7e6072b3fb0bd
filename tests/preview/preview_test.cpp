#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_files.h"
#include "tiff/imgwork.h"

namespace {

using testing_support::Bytes;
using testing_support::FileExists;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

testing_support::ShellRun RunPreviewCapturing(const std::string& raster, const std::string& png) {
    return testing_support::Shell(std::string("'") + PIXFEED_PREVIEW_BINARY + "' '" + raster + "' '" + png +
                                  "' 2>&1 >/dev/null");
}

int RunPreview(const std::string& raster, const std::string& png) { return RunPreviewCapturing(raster, png).status; }

Bytes Header(std::uint16_t width, std::uint16_t height, std::uint16_t depth) {
    Bytes out = {'M', 'X', '2', '1', '0', 'K'};
    for (std::uint16_t v : {width, height, depth}) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

// The PNG's pixels as RGB, read back by libpng.
Bytes ReadPngRgb(const std::string& path, std::uint32_t& width, std::uint32_t& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "libpng cannot read " << path;
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << "libpng cannot decode " << path;
        return {};
    }
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(Preview, ShowsEachDepthWithTheRastersColours) {
    ScratchDir dir;
    struct Case {
        std::uint16_t depth;
        Bytes body;       // palette and rows
        Bytes expected;   // RGB of the 3 x 2 pixels
    };
    Bytes palette(768, 0);
    palette[3 * 1 + 0] = 255;                       // index 1: red
    palette[3 * 2 + 1] = 200;                       // index 2: green 200
    palette[3 * 255 + 0] = palette[3 * 255 + 1] = palette[3 * 255 + 2] = 17;
    Bytes indexed = palette;
    for (std::uint8_t i : {0, 1, 2, 255, 1, 0}) indexed.push_back(i);
    const Case cases[] = {
        {24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {8, {0, 128, 254, 1, 77, 255}, {0, 0, 0, 128, 128, 128, 254, 254, 254, 1, 1, 1, 77, 77, 77, 255, 255, 255}},
        {0, indexed, {0, 0, 0, 255, 0, 0, 0, 200, 0, 17, 17, 17, 255, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        Bytes raster = Header(3, 2, c.depth);
        raster.insert(raster.end(), c.body.begin(), c.body.end());
        WriteFileBytes(dir.File("r.mx210k"), raster);
        ASSERT_EQ(RunPreview(dir.File("r.mx210k"), dir.File("r.png")), 0);
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(ReadPngRgb(dir.File("r.png"), w, h), c.expected);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 2u);
    }
}

TEST(Preview, RefusesMalformedRastersAndLeavesNoPng) {
    ScratchDir dir;
    Bytes good = Header(2, 2, 8);
    good.insert(good.end(), {1, 2, 3, 4});
    Bytes badMagic = good;
    badMagic[0] = 'N';
    const Bytes tooShort(good.begin(), good.end() - 1);
    Bytes tooLong = good;
    tooLong.push_back(0);
    Bytes badDepth = Header(2, 2, 16);
    badDepth.insert(badDepth.end(), 8, 0);
    Bytes noPalette = Header(2, 2, 0);
    noPalette.insert(noPalette.end(), 4, 0);
    // A raster without pixels still has to be as long as its header says.
    Bytes emptyTooLong = Header(0, 5, 24);
    emptyTooLong.push_back(0);
    const Bytes emptyNoPalette = Header(3, 0, 0);
    const Bytes* rasters[] = {&badMagic, &tooShort, &tooLong, &badDepth, &noPalette, &emptyTooLong, &emptyNoPalette};
    for (const Bytes* raster : rasters) {
        WriteFileBytes(dir.File("bad.mx210k"), *raster);
        EXPECT_NE(RunPreview(dir.File("bad.mx210k"), dir.File("bad.png")), 0);
        EXPECT_FALSE(FileExists(dir.File("bad.png")));
        EXPECT_FALSE(FileExists(dir.File("bad.png.part")));
    }
    EXPECT_NE(RunPreview(dir.File("missing.mx210k"), dir.File("bad.png")), 0);
    EXPECT_FALSE(FileExists(dir.File("bad.png")));
}

// What a raster without pixels must turn into: one white pixel, and a note saying so.
void ExpectOneWhitePixel(const std::string& raster, const std::string& png) {
    // Standard error, where the note goes, is what the command's output captures.
    const testing_support::ShellRun run = RunPreviewCapturing(raster, png);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("holds no pixels"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 x 1 white PNG"), std::string::npos) << run.out;
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(ReadPngRgb(png, w, h), (Bytes{255, 255, 255}));
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
}

TEST(Preview, ShowsARasterWithoutPixelsAsOneWhitePixel) {
    ScratchDir dir;
    Bytes darkPalette = Header(0, 0, 0);
    darkPalette.insert(darkPalette.end(), 768, 7);
    const Bytes rasters[] = {Header(0, 5, 24), Header(3, 0, 8), Header(0, 0, 8), darkPalette};
    for (const Bytes& raster : rasters) {
        SCOPED_TRACE(testing::PrintToString(Bytes(raster.begin(), raster.begin() + 12)));
        WriteFileBytes(dir.File("empty.mx210k"), raster);
        ExpectOneWhitePixel(dir.File("empty.mx210k"), dir.File("empty.png"));
    }
}

// A one-strip file of no pixels: 8-bit grey, or an 8-bit palette of dark grey.
Bytes PixellessFile(std::uint32_t width, std::uint32_t height, std::uint16_t photometric) {
    testing_support::TiffBuilder b;
    const std::uint32_t at = b.Data(Bytes{0});
    b.Entry(256, 3, {width}).Entry(257, 3, {height}).Entry(258, 3, {8}).Entry(259, 3, {1});
    b.Entry(262, 3, {photometric}).Entry(273, 4, {at}).Entry(277, 3, {1}).Entry(278, 3, {1}).Entry(279, 4, {0});
    if (photometric == 3) b.Entry(320, 3, std::vector<std::uint32_t>(3 * 256, 0x3000));
    return b.Build();
}

// pixfeed and its companion agree that such a raster is well formed.
TEST(Preview, ShowsWhatPixfeedWritesForAnImageWithoutPixels) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::uint16_t photometric;
        std::vector<std::string> modeAndExtras;
        std::uint16_t depth;
    };
    const Case cases[] = {
        {"grey, no rows", 4, 0, 1, {"MX210KC"}, 8},
        {"grey, no columns, grey mode", 0, 3, 1, {"MX210KM"}, 8},
        {"palette, no rows", 5, 0, 3, {"MX210KC"}, 0},
        {"palette, no columns, forced to RGB", 0, 2, 3, {"MX210KC", "L"}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFileBytes(dir.File("in.tif"), PixellessFile(c.width, c.height, c.photometric));
        std::vector<std::string> arguments{c.modeAndExtras.front(), dir.File("in.tif"), dir.File("out.mx210k")};
        arguments.insert(arguments.end(), c.modeAndExtras.begin() + 1, c.modeAndExtras.end());
        const front_testing::RunResult run = front_testing::RunPixfeed(arguments);
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes raster = testing_support::ReadFileBytes(dir.File("out.mx210k"));
        ASSERT_GE(raster.size(), 12u);
        EXPECT_EQ(Bytes(raster.begin(), raster.begin() + 12), Header(static_cast<std::uint16_t>(c.width),
                                                                      static_cast<std::uint16_t>(c.height), c.depth));
        ExpectOneWhitePixel(dir.File("out.mx210k"), dir.File("out.png"));
    }
}

TEST(Manual, RendersWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    const testing_support::ShellRun groff =
        testing_support::Shell(std::string("groff -t -ww -z -man '") + PIXFEED_BUILD_DIR + "/pixfeed.1' 2>&1");
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.out, "");
}

// The page the build makes names the versions the programs print, and nothing of its
// template is left.
TEST(Manual, NamesTheVersionsTheProgramsPrint) {
    const testing_support::Bytes bytes = testing_support::ReadFileBytes(std::string(PIXFEED_BUILD_DIR) + "/pixfeed.1");
    const std::string page(bytes.begin(), bytes.end());
    const std::string library = std::to_string(imgwork::VersionMajor) + "." + std::to_string(imgwork::VersionMinor) +
                                "." + std::to_string(imgwork::VersionPatch);
    EXPECT_NE(page.find(std::string("\"pixfeed ") + PIXFEED_VERSION + "\" \"User Commands\""), std::string::npos);
    EXPECT_NE(page.find("(IMGWORK v" + library + ")"), std::string::npos);
    EXPECT_NE(page.find(std::string("./build/pixfeed_") + PIXFEED_VERSION + "_amd64.deb"), std::string::npos);
    EXPECT_EQ(page.find('@'), std::string::npos);
}

TEST(Install, PutsProgramCompanionAndManualIntoThePrefix) {
    ScratchDir dir;
    std::string command = std::string("cmake --install '") + PIXFEED_BUILD_DIR + "' --prefix '" + dir.path() +
                          "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(FileExists(dir.File("bin/pixfeed")));
    EXPECT_TRUE(FileExists(dir.File("bin/pixfeed-preview")));
    EXPECT_TRUE(FileExists(dir.File("share/man/man1/pixfeed.1")));
}

}  // namespace
