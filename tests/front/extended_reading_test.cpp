// The extended reading, run through the built program: BigTIFF, IFD-typed pointers and
// long strip tables give what the classic reading gives for the same pixels stored
// plainly; PIXFEED_FORMATS=classic keeps the classic refusals; malformed files end with
// a message, a failing status and no raster; damaged tags fail only when they are read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/strip/raw_strips.h"
#include "tests/support/program_runs.h"
#include "tests/support/tiff_files.h"

namespace {

using imgwork::Charset;
using imgwork::Msg;
using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;
using testing_support::PatternImage;
using testing_support::HaveTiffcp;
using testing_support::Tiffcp;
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
                const Outcome want = runner.Run(Written(plain), mode, !front_testing::HasAlpha(plain));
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


// ---- The decoders of the extended reading, end to end ----

// The pixels libtiff decodes from a file, stored again with the file's tags as the
// classic reading reads them: 8-bit samples uncompressed (JPEG's YCbCr as libtiff
// delivers it in RGB), bilevel rows in one-dimensional Group 3 most significant bit
// first, so that the description names the fax class as for the file itself.
bool StoreAsLibtiffDecodes(const std::string& from, const std::string& to) {
    TIFF* in = TIFFOpen(from.c_str(), "r");
    if (in == nullptr) return false;
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, compression = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    const bool toRgb = compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR;
    if (toRgb) TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFF* out = TIFFOpen(to.c_str(), "w");
    bool ok = out != nullptr;
    if (ok) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, toRgb ? PHOTOMETRIC_RGB : photometric);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(out, TIFFTAG_COMPRESSION, bits == 1 ? COMPRESSION_CCITTFAX3 : COMPRESSION_NONE);
        float resolution = 0;
        if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &resolution)) TIFFSetField(out, TIFFTAG_XRESOLUTION, resolution);
        if (TIFFGetField(in, TIFFTAG_YRESOLUTION, &resolution)) TIFFSetField(out, TIFFTAG_YRESOLUTION, resolution);
        std::uint16_t unit = 0;
        if (TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &unit)) TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, unit);
        std::uint16_t extraCount = 0;
        std::uint16_t* extra = nullptr;
        if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount != 0)
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);
        const tmsize_t size = TIFFStripSize(in);
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(size));
        for (std::uint32_t s = 0; ok && s < TIFFNumberOfStrips(in); ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(in, s, strip.data(), size);
            ok = got >= 0 && TIFFWriteEncodedStrip(out, s, strip.data(), got) >= 0;
        }
        TIFFClose(out);
    }
    TIFFClose(in);
    return ok;
}

// YCbCr JPEG without subsampling, which tiffcp does not write.
bool WriteJpegWithoutSubsampling(const std::string& path, const LibtiffImage& rgb, std::uint32_t rowsPerStrip) {
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (out == nullptr) return false;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, rgb.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, rgb.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    bool ok = true;
    for (std::uint32_t y = 0; ok && y < rgb.height; ++y)
        ok = TIFFWriteScanline(out, const_cast<std::uint8_t*>(rgb.pixels.data() + std::size_t{y} * rgb.RowBytes()), y) >= 0;
    TIFFClose(out);
    return ok;
}

// Smooth gradients with a noisy band: JPEG's blocks and Deflate's matches both meet
// real work.
LibtiffImage SoftImage(std::uint32_t width, std::uint32_t height, std::uint16_t samples, std::uint16_t photometric,
                       std::uint32_t seed) {
    LibtiffImage image = PatternImage(width, height, 8, samples, photometric, seed);
    const Bytes noise = PatternBytes(image.pixels.size(), seed);
    const std::size_t rowBytes = image.RowBytes();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const std::size_t at = y * rowBytes + i;
            image.pixels[at] = y % 9 == 4 ? noise[at] : static_cast<std::uint8_t>(i * 5 / samples + y * 3 + i % samples * 40);
        }
    image.xResolution = image.yResolution = 72.0;
    return image;
}

LibtiffImage Bilevel(std::uint32_t width, std::uint32_t height, std::uint16_t photometric) {
    LibtiffImage image = PatternImage(width, height, 1, 1, photometric, 3);
    // Runs of many lengths, rows alike and unlike the row above.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool black = ((x / (1 + y % 7)) + y / 5) % 3 == 0 || (x * x + y) % 97 < 3;
            if (black) image.pixels[y * image.RowBytes() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            else image.pixels[y * image.RowBytes() + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
        }
    return image;
}

struct DecoderCase {
    const char* name;
    LibtiffImage source;     // written uncompressed by libtiff
    std::string tiffcp;      // how tiffcp compresses it ("" when the source is written compressed)
    const char* classicName; // what the classic reading calls the compression it refuses
};

std::vector<DecoderCase> DecoderCases() {
    std::vector<DecoderCase> cases;
    cases.push_back({"grey Deflate", SoftImage(37, 29, 1, 1, 1), "-c zip -r 8", "CCITT 1D/Word"});
    cases.push_back({"RGB Deflate with the predictor", SoftImage(37, 29, 3, 2, 2), "-c zip:2 -r 5", "CCITT 1D/Word"});
    {
        LibtiffImage rgba = SoftImage(21, 17, 4, 2, 4);
        rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        cases.push_back({"RGBA Deflate with the predictor", rgba, "-c zip:2 -r 3", "CCITT 1D/Word"});
    }
    {
        // One strip read in blocks, decoded through the temporary file.
        cases.push_back({"grey Deflate, one large strip", SoftImage(400, 300, 1, 1, 5), "-c zip", "CCITT 1D/Word"});
    }
    {
        LibtiffImage old = SoftImage(23, 11, 1, 1, 6);
        old.compression = COMPRESSION_DEFLATE;   // 32946
        old.rowsPerStrip = 4;
        cases.push_back({"grey old-style Deflate", old, "", "PackBits"});
    }
    cases.push_back({"YCbCr JPEG, 2 by 2 subsampling", SoftImage(37, 29, 3, 2, 7), "-c jpeg -r 16", "CCITT 1D/Word"});
    cases.push_back({"YCbCr JPEG, 2 by 2, one strip", SoftImage(33, 20, 3, 2, 8), "-c jpeg", "CCITT 1D/Word"});
    cases.push_back({"RGB JPEG", SoftImage(37, 29, 3, 2, 9), "-c jpeg:r -r 8", "CCITT 1D/Word"});
    cases.push_back({"grey JPEG", SoftImage(37, 29, 1, 1, 10), "-c jpeg -r 8", "CCITT 1D/Word"});
    cases.push_back({"CMYK JPEG", SoftImage(19, 17, 4, 5, 11), "-c jpeg -r 8", "CCITT 1D/Word"});
    for (const std::uint16_t photometric : {0, 1}) {
        const std::string sense = photometric == 0 ? ", WhiteIsZero" : ", BlackIsZero";
        for (const char* fill : {"msb2lsb", "lsb2msb"}) {
            const std::string order = std::string(", FillOrder ") + fill;
            const std::string f = std::string(" -f ") + fill;
            static std::vector<std::string> names;   // the cases keep pointers to their names
            names.push_back("Group 4" + sense + order);
            cases.push_back({names.back().c_str(), Bilevel(83, 41, photometric), "-c g4 -r 16" + f, "Group 4 Fax"});
            names.push_back("Group 3 2-D" + sense + order);
            cases.push_back({names.back().c_str(), Bilevel(83, 41, photometric), "-c g3:2d -r 16" + f, "Group 3 Fax"});
            names.push_back("Group 3 2-D with fill bits" + sense + order);
            cases.push_back(
                {names.back().c_str(), Bilevel(83, 41, photometric), "-c g3:2d:fill" + f, "Group 3 Fax"});
        }
    }
    return cases;
}

std::string CompressionRefusal(const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, Cp932(Msg::CompressionUnsupported).c_str(), name);
    return Library(text);
}

// Each compressed file converts as the classic reading converts libtiff's decoding of
// it; the classic reading refuses it under its classic name.
TEST(ExtendedReading, NewDecodersConvertAsTheClassicReadingOfLibtiffsPixels) {
    if (!HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    Runner runner;
    testing_support::ScratchDir dir;
    for (const DecoderCase& c : DecoderCases()) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir.File("plain.tif"), coded = dir.File("coded.tif"), decoded = dir.File("decoded.tif");
        if (c.tiffcp.empty()) {
            ASSERT_TRUE(testing_support::WriteWithLibtiff(coded, c.source));
        } else {
            ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, c.source));
            ASSERT_TRUE(Tiffcp(c.tiffcp, plain, coded));
        }
        ASSERT_TRUE(StoreAsLibtiffDecodes(coded, decoded));
        const Bytes codedFile = testing_support::ReadFileBytes(coded);
        for (const auto& mode : Modes) {
            SCOPED_TRACE(mode[0]);
            const Outcome want =
                runner.Run(testing_support::ReadFileBytes(decoded), mode, !front_testing::HasAlpha(c.source));
            ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
            ExpectSameRun(runner.Run(codedFile, mode), want);
        }
        const Outcome refused = runner.Run(codedFile, Modes[0], true);
        EXPECT_EQ(refused.run.status, 255);
        EXPECT_EQ(refused.run.out, std::string(pixfeed::Banner) + "\n");
        EXPECT_EQ(refused.run.err, CompressionRefusal(c.classicName));
        EXPECT_FALSE(refused.raster.has_value());
    }
}

TEST(ExtendedReading, YcbcrJpegWithoutSubsamplingConverts) {
    Runner runner;
    testing_support::ScratchDir dir;
    const std::string coded = dir.File("coded.tif"), decoded = dir.File("decoded.tif");
    ASSERT_TRUE(WriteJpegWithoutSubsampling(coded, SoftImage(37, 29, 3, 2, 12), 8));
    ASSERT_TRUE(StoreAsLibtiffDecodes(coded, decoded));
    for (const auto& mode : Modes) {
        const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), mode, true);
        ASSERT_EQ(want.run.status, 0);
        ExpectSameRun(runner.Run(testing_support::ReadFileBytes(coded), mode), want);
    }
}

// libtiff's own files: Group 4, Deflate whose last strip holds more than its rows, and
// LZW as written before TIFF 6.0, which the classic reading decodes to other pixels.
TEST(ExtendedReading, RealFilesOfTheNewCompressionsConvertAsLibtiffDecodesThem) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the shared libtiff fixtures folder is absent";
    Runner runner;
    testing_support::ScratchDir dir;
    for (const char* name : {"testfax4.tiff", "deflate-last-strip-extra-data.tiff", "quad-lzw-compat.tiff"}) {
        SCOPED_TRACE(name);
        const std::string decoded = dir.File("decoded.tif");
        ASSERT_TRUE(StoreAsLibtiffDecodes(*fixtures + "/" + name, decoded));
        const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), Modes[0], true);
        ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
        const Bytes file = testing_support::ReadFileBytes(*fixtures + "/" + name);
        ExpectSameRun(runner.Run(file, Modes[0]), want);
        if (std::string(name) == "quad-lzw-compat.tiff") {
            const Outcome classic = runner.Run(file, Modes[0], true);
            ASSERT_TRUE(classic.raster.has_value());
            EXPECT_NE(*classic.raster, *want.raster);
        }
    }
}

// An old-style JPEG file whose JPEGInterchangeFormat points at a whole JPEG stream: the
// tables and the one strip of a JPEG file libtiff wrote, joined into one stream.
TEST(ExtendedReading, OldStyleJpegConvertsFromItsWholeStream) {
    if (!HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    Runner runner;
    testing_support::ScratchDir dir;
    const std::string plain = dir.File("plain.tif"), coded = dir.File("coded.tif"), decoded = dir.File("decoded.tif");
    const LibtiffImage rgb = SoftImage(37, 29, 3, 2, 13);
    ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, rgb));
    ASSERT_TRUE(Tiffcp("-c jpeg", plain, coded));
    ASSERT_TRUE(StoreAsLibtiffDecodes(coded, decoded));
    Bytes stream;
    {
        TIFF* tif = TIFFOpen(coded.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint32_t count = 0;
        void* tables = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables));
        ASSERT_GT(count, 4u);
        const auto* t = static_cast<const std::uint8_t*>(tables);
        stream.assign(t, t + count - 2);   // without its end marker
        Bytes strip(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
        TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
        TIFFClose(tif);
        stream.insert(stream.end(), strip.begin() + 2, strip.end());   // without its start marker
    }
    auto oldStyle = [&](const Bytes& jpeg) {
        TiffBuilder b;
        const std::uint32_t at = b.Data(jpeg);
        b.Entry(256, 3, {rgb.width}).Entry(257, 3, {rgb.height}).Entry(258, 3, {8, 8, 8}).Entry(259, 3, {6});
        b.Entry(262, 3, {6}).Entry(273, 4, {at}).Entry(277, 3, {3}).Entry(278, 3, {rgb.height});
        b.Entry(279, 4, {static_cast<std::uint32_t>(jpeg.size())}).Entry(282, 5, {72, 1}).Entry(283, 5, {72, 1});
        b.Entry(296, 3, {2}).Entry(513, 4, {at}).Entry(514, 4, {static_cast<std::uint32_t>(jpeg.size())});
        return b.Build();
    };
    for (const auto& mode : Modes) {
        const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), mode, true);
        ASSERT_EQ(want.run.status, 0);
        ExpectSameRun(runner.Run(oldStyle(stream), mode), want);
    }
    // Tables and a frame header without a scan are no image; neither is the classic reading's.
    const std::size_t scan = [&] {
        for (std::size_t i = 0; i + 1 < stream.size(); ++i)
            if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return i;
        return stream.size();
    }();
    ASSERT_LT(scan, stream.size());
    Bytes headerOnly(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(scan));
    headerOnly.push_back(0xFF);
    headerOnly.push_back(0xD9);
    for (const auto& [file, classic] : {std::pair{oldStyle(headerOnly), false}, std::pair{oldStyle(stream), true}}) {
        const Outcome refused = runner.Run(file, Modes[0], classic);
        EXPECT_EQ(refused.run.status, 255);
        EXPECT_EQ(refused.run.err, CompressionRefusal("JPEG"));
        EXPECT_FALSE(refused.raster.has_value());
    }
}

}  // namespace
