// The extended reading, run through the built program: BigTIFF, IFD-typed pointers and
// long strip tables give what the classic reading gives for the same pixels stored
// plainly; PIXFEED_FORMATS=classic keeps the classic refusals; malformed files end with
// a message, a failing status and no raster; damaged tags fail only when they are read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/tiff_files.h"

namespace {

using imgwork::Charset;
using imgwork::Msg;
using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;
using testing_support::PatternImage;
using testing_support::TiffBuilder;

using front_testing::Cp932;
using front_testing::ExpectSameRun;
using front_testing::Library;
using front_testing::Outcome;
using front_testing::Runner;
using front_testing::Written;
using pixfeed::FrontMsg;

Bytes BehindMacBinary(const Bytes& file) {
    Bytes out(128 + file.size(), 0);
    out[1] = 9;  // a MacBinary header begins with a zero byte and the name's length
    std::copy(file.begin(), file.end(), out.begin() + 128);
    return out;
}

struct StoredImage {
    const char* name;
    LibtiffImage image;
};

std::vector<StoredImage> BigTiffImages() {
    std::vector<StoredImage> images;
    {
        LibtiffImage grey = PatternImage(10, 6, 8, 1, 1, 3);
        grey.xResolution = grey.yResolution = 72.0;
        images.push_back({"grey, one strip", grey});
    }
    {
        // Square-pixel stretching reads both RATIONALs, which BigTIFF holds in the entry.
        LibtiffImage rgb = PatternImage(10, 6, 8, 3, 2, 4);
        rgb.compression = COMPRESSION_LZW;
        rgb.rowsPerStrip = 2;
        rgb.xResolution = 200.0;
        rgb.yResolution = 100.0;
        images.push_back({"RGB LZW, 2:1 pixels", rgb});
    }
    {
        LibtiffImage palette = PatternImage(10, 6, 4, 1, 3, 5);
        palette.compression = COMPRESSION_PACKBITS;
        palette.rowsPerStrip = 4;
        const Bytes map = PatternBytes(16 * 6, 6);
        for (std::size_t i = 0; i < 16 * 3; ++i)
            palette.colorMap.push_back(static_cast<std::uint16_t>(map[2 * i] << 8 | map[2 * i + 1]));
        images.push_back({"palette 4-bit PackBits", palette});
    }
    {
        LibtiffImage rgba = PatternImage(10, 6, 8, 4, 2, 7);
        rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        rgba.rowsPerStrip = 1;
        images.push_back({"RGBA in one-row strips", rgba});
    }
    {
        LibtiffImage bilevel = PatternImage(10, 6, 1, 1, 0, 8);
        bilevel.compression = COMPRESSION_CCITTRLE;
        bilevel.rowsPerStrip = 3;
        images.push_back({"bilevel CCITT RLE", bilevel});
    }
    return images;
}

const std::vector<std::vector<std::string>> Modes = {{"MX210KC"}, {"MX210KM", "5", "3"}};

TEST(ExtendedReading, BigTiffConvertsAsThePlainFileDoesInTheClassicReading) {
    Runner runner;
    for (const StoredImage& stored : BigTiffImages()) {
        for (const bool bigEndian : {false, true}) {
            LibtiffImage plain = stored.image;
            plain.bigEndian = bigEndian;
            LibtiffImage big = plain;
            big.bigTiff = true;
            const Bytes bigFile = Written(big);
            for (const auto& mode : Modes) {
                SCOPED_TRACE(std::string(stored.name) + (bigEndian ? ", big-endian, " : ", little-endian, ") + mode[0]);
                const Outcome want = runner.Run(Written(plain), mode, true);
                ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
                ExpectSameRun(runner.Run(bigFile, mode), want);
                ExpectSameRun(runner.Run(BehindMacBinary(bigFile), mode), want);
            }
            // The classic reading knows no version 43.
            SCOPED_TRACE(stored.name);
            const Outcome refused = runner.Run(bigFile, Modes[0], true);
            EXPECT_EQ(refused.run.status, 2);
            EXPECT_EQ(refused.run.out, std::string(pixfeed::Banner) + "\n" + Cp932(FrontMsg::InputMissing));
            EXPECT_EQ(refused.run.err, Library(Cp932(Msg::NotTiff)));
            EXPECT_FALSE(refused.raster.has_value());
        }
    }
}

// libtiff types the Exif directory pointer IFD in a classic file and IFD8 in BigTIFF.
TEST(ExtendedReading, ReadsAnExifPointerTypedIfd) {
    Runner runner;
    LibtiffImage plain = PatternImage(10, 6, 8, 3, 2, 11);
    const Outcome want = runner.Run(Written(plain), Modes[0], true);
    ASSERT_EQ(want.run.status, 0);
    struct Case {
        const char* name;
        bool bigTiff;
        std::uint64_t pointer;
    };
    const Case cases[] = {{"IFD", false, 8}, {"IFD8", true, 8}, {"IFD8 past 32 bits, read by nothing", true, 0x123456789}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibtiffImage image = plain;
        image.bigTiff = c.bigTiff;
        image.exifIfd = c.pointer;
        ExpectSameRun(runner.Run(Written(image), Modes[0]), want);
    }
    LibtiffImage classicFile = plain;
    classicFile.exifIfd = 8;
    const Outcome refused = runner.Run(Written(classicFile), Modes[0], true);
    EXPECT_EQ(refused.run.status, 255);
    EXPECT_EQ(refused.run.out, std::string(pixfeed::Banner) + "\n");
    EXPECT_EQ(refused.run.err, Library(Cp932(Msg::FieldTypeRefused)) + Library("ID 8769 data type is    d\n"));
    EXPECT_FALSE(refused.raster.has_value());
}

// Only the exact word "classic" chooses the classic reading.
TEST(ExtendedReading, TheEnvironmentChoosesTheReading) {
    testing_support::ScratchDir dir;
    LibtiffImage image = PatternImage(10, 6, 8, 3, 2, 11);
    image.exifIfd = 8;
    const std::string input = dir.File("in.tif");
    const std::string output = dir.File("out.mx210k");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(input, image));
    const std::vector<std::pair<std::optional<std::string>, int>> cases = {
        {"classic", 255}, {std::nullopt, 0}, {"", 0}, {"Classic", 0}, {"classic ", 0}, {"extended", 0},
    };
    for (const auto& [value, status] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        front_testing::RunSettings settings;
        if (value) settings.environment.emplace_back("PIXFEED_FORMATS", *value);
        EXPECT_EQ(front_testing::RunPixfeed({"MX210KC", input, output}, settings).status, status);
        EXPECT_EQ(testing_support::FileExists(output), status == 0);
        std::remove(output.c_str());
    }
}

// libtiff writes a wide image in one-row strips; past 8,190 of them only the extended
// reading takes the table.
TEST(ExtendedReading, TakesMoreStripsThanTheClassicTableHolds) {
    constexpr std::uint32_t Rows = 9000;
    Runner runner;
    LibtiffImage plain = PatternImage(8, Rows, 8, 3, 2, 12);
    plain.rowsPerStrip = 1000;
    const Outcome want = runner.Run(Written(plain), Modes[0], true);
    ASSERT_EQ(want.run.status, 0);
    LibtiffImage oneRowStrips = plain;
    oneRowStrips.rowsPerStrip = 1;
    for (const bool bigTiff : {false, true}) {
        SCOPED_TRACE(bigTiff ? "BigTIFF" : "classic file");
        LibtiffImage image = oneRowStrips;
        image.bigTiff = bigTiff;
        ExpectSameRun(runner.Run(Written(image), Modes[0]), want);
    }
    const Outcome refused = runner.Run(Written(oneRowStrips), Modes[0], true);
    EXPECT_EQ(refused.run.status, 255);
    EXPECT_EQ(refused.run.out, runner.Description(8, Rows, "Class R") + Cp932(FrontMsg::WorkAreaInitFailed) + "\n\n");
    EXPECT_EQ(refused.run.err, Library(Cp932(Msg::TooManyStrips)));
    EXPECT_FALSE(refused.raster.has_value());
}

// ---- Malformed BigTIFF files, built byte by byte (little-endian) ----

struct BigEntry {
    std::uint16_t tag, type;
    std::uint64_t count;
    std::uint64_t field;   // the 8-byte value field as a number: values in its low bytes, or an offset
};

// A BigTIFF file whose entries a case can change before it is built.
struct BigFile {
    TiffBuilder builder{false, true};
    std::vector<BigEntry> entries;

    std::uint64_t DataAt(const Bytes& bytes) { return builder.Data(bytes); }
    BigEntry* Find(std::uint16_t tag) {
        for (BigEntry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    Bytes Build() {
        for (const BigEntry& e : entries) builder.RawEntry(e.tag, e.type, e.count, e.field);
        return builder.Build();
    }
};

// A 4 x 2 grey image in one uncompressed strip: it converts.
BigFile GreyBigFile() {
    BigFile f;
    const std::uint64_t pixels = f.DataAt(PatternBytes(8, 31));
    f.entries = {{256, 3, 1, 4},  {257, 3, 1, 2},      {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                 {273, 16, 1, pixels}, {277, 3, 1, 1}, {278, 3, 1, 2}, {279, 16, 1, 8}};
    return f;
}

TEST(ExtendedReading, HandBuiltBigTiffConverts) {
    Runner runner;
    const Outcome run = runner.Run(GreyBigFile().Build(), Modes[0]);
    EXPECT_EQ(run.run.status, 0) << run.run.out << run.run.err;
    ASSERT_TRUE(run.raster.has_value());
    const Bytes pixels = PatternBytes(8, 31);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), run.raster->end() - 8));
}

struct MalformedCase {
    const char* name;
    std::function<void(BigFile&)> damage;
    int status;
    std::string message;        // the library's line on standard error
    bool described = true;      // the description was printed before the failure
};

constexpr std::uint64_t Past32Bits = 0x100000000;

std::vector<MalformedCase> MalformedCases() {
    char position[256];
    std::snprintf(position, sizeof position, Cp932(Msg::IfdPositionBad).c_str(), 0xFFFFFFFFul);
    return {
        {"offset size 4", [](BigFile& f) { f.builder.ClaimOffsetSize(4); }, 2, Cp932(Msg::NotTiff), false},
        {"first directory past 32 bits", [](BigFile& f) { f.builder.DirectoryAt(Past32Bits + 16); }, 255, position,
         false},
        {"entry count above 2^32", [](BigFile& f) { f.builder.ClaimEntryCount(Past32Bits + 9); }, 255,
         Cp932(Msg::IfdStructureBad), false},
        {"entry count past the end of the file", [](BigFile& f) { f.builder.ClaimEntryCount(40); }, 255,
         Cp932(Msg::TagIdUnreadable), false},
        {"image width past 32 bits", [](BigFile& f) { *f.Find(256) = {256, 16, 1, Past32Bits + 4}; }, 255,
         Cp932(Msg::TagStructureBad), false},
        {"negative SLONG8 image length", [](BigFile& f) { *f.Find(257) = {257, 17, 1, ~std::uint64_t{0}}; }, 255,
         Cp932(Msg::TagStructureBad), false},
        {"strip offset past 32 bits", [](BigFile& f) { f.Find(273)->field = Past32Bits + 16; }, 255,
         Cp932(Msg::TagStructureBad), false},
        {"strip byte count past 32 bits", [](BigFile& f) { f.Find(279)->field = Past32Bits + 8; }, 255,
         Cp932(Msg::TagStructureBad), false},
        {"strip offset count above 2^32", [](BigFile& f) { f.Find(273)->count = Past32Bits + 1; }, 255,
         Cp932(Msg::StripTableUnreachable)},
        {"strip offsets outside the file",
         [](BigFile& f) {
             f.Find(278)->field = 1;
             *f.Find(273) = {273, 16, 2, 0x7FFFFFF0};
             *f.Find(279) = {279, 3, 2, 4 | 4 << 16};
         },
         255, Cp932(Msg::StripTableUnreachable)},
        {"strip byte counts past 32 bits",
         [](BigFile& f) {
             Bytes offsets, counts;
             f.builder.Put64(offsets, 16), f.builder.Put64(offsets, 20);
             f.builder.Put64(counts, 4), f.builder.Put64(counts, Past32Bits + 4);
             f.Find(278)->field = 1;
             *f.Find(273) = {273, 16, 2, f.DataAt(offsets)};
             *f.Find(279) = {279, 16, 2, f.DataAt(counts)};
         },
         255, Cp932(Msg::StripTableUnreachable)},
        {"resolutions past 32 bits",
         [](BigFile& f) {
             f.entries.push_back({282, 5, 2, Past32Bits});
             f.entries.push_back({283, 5, 2, Past32Bits});
         },
         255, Cp932(Msg::TagStructureBad), false},
        {"colour map past 32 bits",
         [](BigFile& f) {
             f.Find(262)->field = 3;
             f.entries.push_back({320, 3, 768, Past32Bits + 16});
         },
         255, Cp932(Msg::ColorMapUnreachable)},
    };
}

TEST(ExtendedReading, MalformedBigTiffEndsWithAMessageAndNoRaster) {
    Runner runner;
    for (const MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        BigFile file = GreyBigFile();
        c.damage(file);
        const Outcome run = runner.Run(file.Build(), Modes[0]);
        EXPECT_EQ(run.run.status, c.status);
        EXPECT_NE(run.run.err.find(Library(c.message)), std::string::npos) << run.run.err;
        EXPECT_EQ(run.run.out.find("Tiff Class") != std::string::npos, c.described) << run.run.out;
        EXPECT_FALSE(run.raster.has_value());
    }
}

// ---- Tags whose values lie outside the file, in both readings ----

// An 8-bit palette image, 4 x 2, in one strip. Its colour map's entry comes first,
// its values last in the file; `more` adds entries at the end.
Bytes PaletteFile(const std::function<void(TiffBuilder&)>& more = {}) {
    TiffBuilder b;
    const std::uint32_t at = b.Data(PatternBytes(8, 41));
    std::vector<std::uint32_t> map(768);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint32_t>(i * 85);
    b.Entry(320, 3, map);
    b.Entry(256, 3, {4}).Entry(257, 3, {2}).Entry(258, 3, {8}).Entry(259, 3, {1}).Entry(262, 3, {3});
    b.Entry(273, 4, {at}).Entry(277, 3, {1}).Entry(278, 3, {2}).Entry(279, 4, {8});
    if (more) more(b);
    return b.Build();
}

TEST(BothReadings, ATagFailsOnlyWhereItsValuesAreRead) {
    Runner runner;
    const Bytes whole = PaletteFile();
    // The file ends inside the entries, after the colour map's entry and before its values.
    Bytes cutInEntries = whole;
    const std::size_t directory = whole[4] | whole[5] << 8;
    cutInEntries.resize(directory + 2 + 5 * 12 + 7);
    Bytes cutInMap = whole;
    cutInMap.resize(whole.size() - 100);
    const Bytes damagedText = PaletteFile([](TiffBuilder& b) { b.RawEntry(305, 2, 10, 0xFFFFFFF0); });

    for (const bool classic : {true, false}) {
        SCOPED_TRACE(classic ? "classic" : "extended");
        const Outcome entries = runner.Run(cutInEntries, Modes[0], classic);
        EXPECT_EQ(entries.run.status, 255);
        EXPECT_EQ(entries.run.out, std::string(pixfeed::Banner) + "\n");
        EXPECT_EQ(entries.run.err, Library(Cp932(Msg::TagIdUnreadable)));
        EXPECT_FALSE(entries.raster.has_value());

        const Outcome map = runner.Run(cutInMap, Modes[0], classic);
        EXPECT_EQ(map.run.status, 255);
        EXPECT_EQ(map.run.out,
                  runner.Description(4, 2, "Class P 8 BitsSample") + Cp932(FrontMsg::WorkAreaInitFailed) + "\n\n");
        EXPECT_EQ(map.run.err, Library(Cp932(Msg::ColorMapTruncated)));
        EXPECT_FALSE(map.raster.has_value());

        // A Software text beyond the end that nothing reads refuses nothing.
        const Outcome want = runner.Run(whole, Modes[0], classic);
        ASSERT_EQ(want.run.status, 0);
        ExpectSameRun(runner.Run(damagedText, Modes[0], classic), want);
    }
}

}  // namespace
