// The extended reading, run through the built program: BigTIFF, IFD-typed pointers and
// long strip tables give what the classic reading gives for the same pixels stored
// plainly; PIXFEED_FORMATS=classic keeps the classic refusals; malformed files end with
// a message, a failing status and no raster; damaged tags fail only when they are read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/strip/raw_strips.h"
#include "tests/support/jxl_tools.h"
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
// first, so that the description names the fax class as for the file itself. The
// classic reading shows a fax's white runs white whatever its photometric, so
// BlackIsZero rows go in inverted, as WhiteIsZero.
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
        const bool faxInverted = bits == 1 && photometric == PHOTOMETRIC_MINISBLACK;
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                     toRgb ? PHOTOMETRIC_RGB : faxInverted ? PHOTOMETRIC_MINISWHITE : photometric);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // Fax stays fax, which the description names; everything else is stored plainly.
        const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
        TIFFSetField(out, TIFFTAG_COMPRESSION, fax ? COMPRESSION_CCITTFAX3 : COMPRESSION_NONE);
        float resolution = 0;
        if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &resolution)) TIFFSetField(out, TIFFTAG_XRESOLUTION, resolution);
        if (TIFFGetField(in, TIFFTAG_YRESOLUTION, &resolution)) TIFFSetField(out, TIFFTAG_YRESOLUTION, resolution);
        std::uint16_t unit = 0;
        if (TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &unit)) TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, unit);
        std::uint16_t format = 0;
        if (TIFFGetField(in, TIFFTAG_SAMPLEFORMAT, &format)) TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, format);
        std::uint16_t extraCount = 0;
        std::uint16_t* extra = nullptr;
        if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount != 0)
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);
        const tmsize_t size = TIFFStripSize(in);
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(size));
        for (std::uint32_t s = 0; ok && s < TIFFNumberOfStrips(in); ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(in, s, strip.data(), size);
            if (faxInverted)
                for (tmsize_t i = 0; i < got; ++i)
                    strip[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(~strip[static_cast<std::size_t>(i)]);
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
    // Through their own libraries: every one but JPEG XL, which libtiff does not write.
    cases.push_back({"grey ZSTD", SoftImage(37, 29, 1, 1, 14), "-c zstd -r 8", "PackBits"});
    cases.push_back({"RGB ZSTD with the predictor", SoftImage(37, 29, 3, 2, 15), "-c zstd:2 -r 5", "PackBits"});
    cases.push_back({"grey ZSTD, one large strip", SoftImage(400, 300, 1, 1, 16), "-c zstd", "PackBits"});
    cases.push_back({"grey LZMA", SoftImage(37, 29, 1, 1, 17), "-c lzma -r 8", "PackBits"});
    cases.push_back({"RGB LZMA with the predictor", SoftImage(37, 29, 3, 2, 18), "-c lzma:2 -r 5", "PackBits"});
    cases.push_back({"grey LZMA, one large strip", SoftImage(400, 300, 1, 1, 19), "-c lzma", "PackBits"});
    cases.push_back({"RGB WebP", SoftImage(37, 29, 3, 2, 20), "-c webp -r 8", "PackBits"});
    cases.push_back({"RGB lossless WebP", SoftImage(37, 29, 3, 2, 21), "-c webp:p100 -r 8", "PackBits"});
    cases.push_back({"RGB WebP, large strips", SoftImage(300, 200, 3, 2, 22), "-c webp -r 100", "PackBits"});
    cases.push_back({"grey LERC", SoftImage(37, 29, 1, 1, 23), "-c lerc -r 8", "PackBits"});
    cases.push_back({"RGB LERC inside Deflate", SoftImage(37, 29, 3, 2, 24), "-c lerc:0:s1 -r 8", "PackBits"});
    cases.push_back({"RGB lossy LERC inside ZSTD", SoftImage(37, 29, 3, 2, 25), "-c lerc:3:s2 -r 8", "PackBits"});
    {
        LibtiffImage rgba = SoftImage(21, 17, 4, 2, 26);
        rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        cases.push_back({"RGBA lossy WebP", rgba, "-c webp -r 4", "PackBits"});
        cases.push_back({"RGBA lossless WebP", rgba, "-c webp:p100 -r 4", "PackBits"});
        cases.push_back({"RGBA LERC", rgba, "-c lerc -r 4", "PackBits"});
        // Alpha of only 0 and 255 goes into LERC's mask.
        for (std::size_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = (i / 4) % 5 < 2 ? 0 : 255;
        cases.push_back({"RGBA LERC, alpha as a mask", rgba, "-c lerc -r 4", "PackBits"});
    }
    {
        // Floats a little beyond [0, 1] on either side, and signed samples of every width.
        LibtiffImage floats = PatternImage(37, 29, 32, 3, 2, 28);
        const Bytes noise = PatternBytes(floats.pixels.size() / 4, 29);
        for (std::size_t i = 0; i < noise.size(); ++i) {
            const float v = (static_cast<float>(noise[i]) - 12.0f) / 230.0f;
            std::memcpy(floats.pixels.data() + i * 4, &v, 4);
        }
        floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
        cases.push_back({"RGB 32-bit float LERC", floats, "-c lerc -r 8", "PackBits"});
        cases.push_back({"RGB 32-bit float LERC inside Deflate", floats, "-c lerc:0:s1 -r 8", "PackBits"});
        cases.push_back({"RGB 32-bit float LERC inside ZSTD", floats, "-c lerc:0:s2 -r 8", "PackBits"});
        for (const std::uint16_t bits : {8, 16, 32}) {
            LibtiffImage grey = PatternImage(37, 29, bits, 1, 1, 30 + bits);
            grey.sampleFormat = SAMPLEFORMAT_INT;
            static std::vector<std::string> names;   // the cases keep pointers to their names
            names.push_back("grey " + std::to_string(bits) + "-bit signed LERC");
            cases.push_back({names.back().c_str(), grey, "-c lerc -r 8", "PackBits"});
        }
    }
    cases.push_back({"JBIG, WhiteIsZero", Bilevel(83, 41, 0), "-c jbig", "PackBits"});
    cases.push_back({"JBIG, BlackIsZero, FillOrder lsb2msb", Bilevel(83, 41, 1), "-c jbig -f lsb2msb", "PackBits"});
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
            // Alpha and sample formats beyond unsigned integers are read in the extended reading only.
            const bool classic = !front_testing::HasAlpha(c.source) && !c.source.sampleFormat;
            const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), mode, classic);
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

// JPEG XL, which libtiff does not write: strips coded by cjxl in a file libtiff lays
// out, converting as the classic reading converts djxl's rendering of the strips.
TEST(ExtendedReading, JpegXlConvertsAsDjxlRendersItsStrips) {
    if (!testing_support::HaveJxlTools()) GTEST_SKIP() << "cjxl and djxl are not installed";
    Runner runner;
    testing_support::ScratchDir dir;
    struct Case {
        const char* name;
        std::uint16_t samples, photometric;
        const char* options;
        std::uint16_t bits = 8;
    };
    const Case cases[] = {{"grey, lossless", 1, 1, "-d 0"},
                          {"RGB, lossy", 3, 2, "-d 1"},
                          {"RGBA, lossless", 4, 2, "-d 0"},
                          {"16-bit grey, lossless", 1, 1, "-d 0", 16},
                          {"16-bit RGB, lossy", 3, 2, "-d 1", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibtiffImage rendered = c.bits == 8 ? SoftImage(37, 29, c.samples, c.photometric, 27)
                                            : PatternImage(37, 29, c.bits, c.samples, c.photometric, 27);
        if (c.samples == 4) rendered.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        const std::uint32_t rowsPerStrip = 8;
        rendered.rowsPerStrip = rowsPerStrip;
        const std::string coded = dir.File("coded.tif");
        TIFF* out = TIFFOpen(coded.c_str(), "w");
        ASSERT_NE(out, nullptr);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, rendered.width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, rendered.height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(out, TIFFTAG_COMPRESSION, 50002);
        if (c.samples == 4) {
            const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &alpha);
        }
        const std::size_t rowBytes = rendered.RowBytes();
        for (std::uint32_t y = 0, s = 0; y < rendered.height; y += rowsPerStrip, ++s) {
            const std::uint32_t rows = std::min(rowsPerStrip, rendered.height - y);
            const auto first = rendered.pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes);
            const Bytes rows0(first, first + static_cast<std::ptrdiff_t>(rows * rowBytes));
            const testing_support::JxlStrip strip =
                testing_support::CodeWithCjxl(dir.path(), rows0, rendered.width, rows, c.samples, c.options, c.bits);
            ASSERT_EQ(strip.rendered.size(), rows0.size());
            std::copy(strip.rendered.begin(), strip.rendered.end(), first);
            ASSERT_GE(TIFFWriteRawStrip(out, s, const_cast<std::uint8_t*>(strip.coded.data()),
                                        static_cast<tmsize_t>(strip.coded.size())),
                      0);
        }
        TIFFClose(out);
        const Bytes codedFile = testing_support::ReadFileBytes(coded);
        for (const auto& mode : Modes) {
            SCOPED_TRACE(mode[0]);
            // 16-bit samples, like an alpha, are read in the extended reading only.
            const Outcome want = runner.Run(Written(rendered), mode, !front_testing::HasAlpha(rendered) && c.bits == 8);
            ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
            ExpectSameRun(runner.Run(codedFile, mode), want);
        }
        const Outcome refused = runner.Run(codedFile, Modes[0], true);
        EXPECT_EQ(refused.run.status, 255);
        EXPECT_EQ(refused.run.err, CompressionRefusal("PackBits"));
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

// libtiff's own files: Group 4, Deflate whose last strip holds more than its rows, LZW
// as written before TIFF 6.0, which the classic reading decodes to other pixels, and
// lossless WebP with an alpha of only 255.
TEST(ExtendedReading, RealFilesOfTheNewCompressionsConvertAsLibtiffDecodesThem) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the shared libtiff fixtures folder is absent";
    Runner runner;
    testing_support::ScratchDir dir;
    for (const char* name : {"testfax4.tiff", "deflate-last-strip-extra-data.tiff", "quad-lzw-compat.tiff",
                             "webp_lossless_rgba_alpha_fully_opaque.tif"}) {
        SCOPED_TRACE(name);
        const std::string decoded = dir.File("decoded.tif");
        ASSERT_TRUE(StoreAsLibtiffDecodes(*fixtures + "/" + name, decoded));
        // An alpha lies on white paper in the extended reading alone.
        const bool withAlpha = std::string(name).find("rgba") != std::string::npos;
        const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), Modes[0], !withAlpha);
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

// ---- Shapes the other readers render right ----

// The run at one thread and at four gives the same outcome; the one returned.
Outcome RunAtBothThreadCounts(const Bytes& file, const std::vector<std::string>& mode, bool classic = false) {
    testing_support::ScratchDir dir;
    const std::string input = dir.File("in.tif"), output = dir.File("out.mx210k");
    testing_support::WriteFileBytes(input, file);
    std::optional<Outcome> first;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        std::vector<std::string> arguments{mode.front(), input, output};
        arguments.insert(arguments.end(), mode.begin() + 1, mode.end());
        front_testing::RunSettings settings;
        settings.environment.push_back({"PIXFEED_THREADS", threads});
        if (classic) settings.environment.push_back({"PIXFEED_FORMATS", "classic"});
        Outcome outcome;
        outcome.run = front_testing::RunPixfeed(arguments, settings);
        if (testing_support::FileExists(output)) {
            outcome.raster = testing_support::ReadFileBytes(output);
            std::remove(output.c_str());
        }
        if (!first) {
            first = outcome;
        } else {
            EXPECT_EQ(outcome.run.status, first->run.status);
            EXPECT_EQ(outcome.raster, first->raster);
        }
    }
    return *first;
}

// The runs of `file` are those of `want`'s, in both modes and at both thread counts.
void ExpectConvertsAs(const Bytes& file, const Bytes& want, bool classic = false, bool wantClassic = true) {
    Runner runner;
    for (const auto& mode : Modes) {
        SCOPED_TRACE(mode[0]);
        const Outcome expected = runner.Run(want, mode, wantClassic);
        ASSERT_EQ(expected.run.status, 0) << expected.run.out << expected.run.err;
        const Outcome got = RunAtBothThreadCounts(file, mode, classic);
        EXPECT_EQ(got.run.status, 0) << got.run.out << got.run.err;
        EXPECT_EQ(got.raster, expected.raster);
    }
}

void ExpectStripRefused(const Bytes& file, bool classic) {
    for (const auto& mode : Modes) {
        SCOPED_TRACE(mode[0]);
        const Outcome got = RunAtBothThreadCounts(file, mode, classic);
        EXPECT_EQ(got.run.status, 255);
        EXPECT_FALSE(got.raster.has_value());
        EXPECT_NE(got.run.out.find(" strip)\n"), std::string::npos) << got.run.out;
    }
}

// A little-endian file's directory entry, found by its tag.
std::size_t EntryAt(const Bytes& file, std::uint16_t tag) {
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
    const std::size_t ifd = u16(4) | u16(6) << 16;
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i)
        if (u16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}
void PutLong(Bytes& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t ValueOf(const Bytes& file, std::size_t entry) {
    const bool shortType = file[entry + 2] == 3;
    const std::uint32_t low = file[entry + 8] | file[entry + 9] << 8;
    return shortType ? low : low | file[entry + 10] << 16 | static_cast<std::uint32_t>(file[entry + 11]) << 24;
}
// The one strip of a file libtiff wrote, and the file with another one put in its place
// (at the end, its entries set to it; both are LONG in libtiff's files).
Bytes StripOf(const Bytes& file) {
    const std::uint32_t at = ValueOf(file, EntryAt(file, 273)), size = ValueOf(file, EntryAt(file, 279));
    return Bytes(file.begin() + at, file.begin() + at + size);
}
Bytes WithStrip(Bytes file, const Bytes& strip) {
    const std::size_t offsets = EntryAt(file, 273), counts = EntryAt(file, 279);
    EXPECT_EQ(file[offsets + 2], 4);
    EXPECT_EQ(file[counts + 2], 4);
    PutLong(file, offsets + 8, static_cast<std::uint32_t>(file.size()));
    PutLong(file, counts + 8, static_cast<std::uint32_t>(strip.size()));
    file.insert(file.end(), strip.begin(), strip.end());
    return file;
}
// A JPEG stream with a marker segment put right after its SOI.
Bytes WithSegment(const Bytes& jpeg, const Bytes& segment) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}
Bytes LibtiffDecoding(const std::string& path) {
    testing_support::ScratchDir dir;
    const std::string decoded = dir.File("decoded.tif");
    EXPECT_TRUE(StoreAsLibtiffDecodes(path, decoded));
    return testing_support::ReadFileBytes(decoded);
}
Bytes Coded(const testing_support::ScratchDir& dir, const LibtiffImage& source, const std::string& tiffcp) {
    const std::string plain = dir.File("plain.tif"), coded = dir.File("coded.tif");
    EXPECT_TRUE(testing_support::WriteWithLibtiff(plain, source));
    EXPECT_TRUE(Tiffcp(tiffcp, plain, coded));
    return testing_support::ReadFileBytes(coded);
}
Bytes Stored(const testing_support::ScratchDir& dir, const Bytes& file) {
    const std::string path = dir.File("stored.tif");
    testing_support::WriteFileBytes(path, file);
    return LibtiffDecoding(path);
}
// A tiled file's pixels as libtiff decodes them, in one plain strip.
Bytes StoredTiles(const testing_support::ScratchDir& dir, const Bytes& file) {
    const std::string path = dir.File("tiles.tif");
    testing_support::WriteFileBytes(path, file);
    const LibtiffImage decoded = testing_support::ReadWithLibtiff(path);
    EXPECT_FALSE(decoded.pixels.empty());
    return Written(decoded);
}

// libtiff stores every JPEG tile whole, also those the image's right and bottom edges cut.
TEST(ExtendedReading, JpegTilesCutByTheImagesEdgesConvert) {
    if (!HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    testing_support::ScratchDir dir;
    for (const auto& [width, height] : {std::pair{264u, 264u}, {300u, 225u}, {300u, 300u}}) {
        for (const std::uint16_t samples : {1, 3}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", samples " << samples);
            const LibtiffImage source = SoftImage(width, height, samples, samples == 1 ? 1 : 2, 21);
            const Bytes coded = Coded(dir, source, "-c jpeg -t -w 256 -l 256");
            ExpectConvertsAs(coded, StoredTiles(dir, coded));
        }
    }
}

// A stream libjpeg cannot decode (lossless, SOF3) gives no rows: the strip is not read.
TEST(ExtendedReading, AJpegStreamThatGivesNoRowIsNoStripRead) {
    if (!HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    testing_support::ScratchDir dir;
    const Bytes coded = Coded(dir, SoftImage(40, 24, 3, 2, 22), "-c jpeg");
    Bytes strip = StripOf(coded);
    const auto sof = std::find_if(strip.begin(), strip.end() - 1, [&](const std::uint8_t& b) {
        return b == 0xFF && (&b)[1] == 0xC0;
    });
    ASSERT_NE(sof, strip.end() - 1);
    sof[1] = 0xC3;
    ExpectStripRefused(WithStrip(coded, strip), false);
    // Cut before its frame, it gives none either.
    ExpectStripRefused(WithStrip(coded, Bytes(strip.begin(), strip.begin() + 2)), false);
}

// An old-style JPEG file that says RGB but whose stream is JFIF holds YCbCr.
TEST(ExtendedReading, OldStyleJfifStreamIsYcbcrWhateverPhotometricSays) {
    if (!HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    testing_support::ScratchDir dir;
    const LibtiffImage rgb = SoftImage(37, 29, 3, 2, 23);
    const Bytes coded = Coded(dir, rgb, "-c jpeg");
    Bytes stream;
    {
        TIFF* tif = TIFFOpen(dir.File("coded.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint32_t count = 0;
        void* tables = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables));
        const auto* t = static_cast<const std::uint8_t*>(tables);
        stream.assign(t, t + count - 2);
        TIFFClose(tif);
        const Bytes strip = StripOf(coded);
        stream.insert(stream.end(), strip.begin() + 2, strip.end());
    }
    // APP0 "JFIF", version 1.1, no units, 1 by 1, no thumbnail.
    const Bytes jfif = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0, 0};
    auto oldStyle = [&](const Bytes& jpeg, std::uint32_t photometric) {
        TiffBuilder b;
        const std::uint32_t at = b.Data(jpeg);
        b.Entry(256, 3, {rgb.width}).Entry(257, 3, {rgb.height}).Entry(258, 3, {8, 8, 8}).Entry(259, 3, {6});
        b.Entry(262, 3, {photometric}).Entry(273, 4, {at}).Entry(277, 3, {3}).Entry(278, 3, {rgb.height});
        b.Entry(279, 4, {static_cast<std::uint32_t>(jpeg.size())}).Entry(282, 5, {72, 1}).Entry(283, 5, {72, 1});
        b.Entry(296, 3, {2}).Entry(513, 4, {at}).Entry(514, 4, {static_cast<std::uint32_t>(jpeg.size())});
        return b.Build();
    };
    ExpectConvertsAs(oldStyle(WithSegment(stream, jfif), 2), oldStyle(stream, 6), false, false);
}

// Photoshop's CMYK JPEG carries Adobe's marker; libtiff hands its samples out as stored.
TEST(ExtendedReading, AdobeCmykJpegConvertsAsLibtiffDecodesIt) {
    if (!HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    testing_support::ScratchDir dir;
    const Bytes coded = Coded(dir, SoftImage(19, 17, 4, 5, 24), "-c jpeg");
    // APP14 "Adobe", version 100, flags 0 0, transform 0.
    const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, 0};
    const Bytes marked = WithStrip(coded, WithSegment(StripOf(coded), adobe));
    ExpectConvertsAs(marked, Stored(dir, marked));
}

// Tiles listed under StripOffsets and StripByteCounts, which libtiff reads as tiles.
TEST(ExtendedReading, TilesListedAsStripsConvertAsTiles) {
    testing_support::ScratchDir dir;
    for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
        SCOPED_TRACE(compression);
        LibtiffImage tiled = PatternImage(40, 37, 8, 3, 2, 25);
        tiled.compression = compression;
        tiled.tileWidth = tiled.tileLength = 16;
        Bytes file = Written(tiled);
        file[EntryAt(file, 324)] = 273 & 0xFF;
        file[EntryAt(file, 325)] = 279 & 0xFF;
        ExpectConvertsAs(file, StoredTiles(dir, file));
    }
}

// Group 3 with fill bits: an EOL before the first row's own carries no row; bytes that
// hold no EOL at all give none, and the strip is not read.
TEST(BothReadings, Group3WithALeadingEolConvertsAndOneWithoutRowsFails) {
    LibtiffImage fax = Bilevel(83, 41, 0);
    fax.compression = COMPRESSION_CCITTFAX3;
    fax.t4Options = GROUP3OPT_FILLBITS;
    const Bytes page = Written(fax);
    Bytes leading = {0x00, 0x01};
    const Bytes strip = StripOf(page);
    leading.insert(leading.end(), strip.begin(), strip.end());
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "extended");
        ExpectConvertsAs(WithStrip(page, leading), page, classic, classic);
        ExpectStripRefused(WithStrip(page, Bytes(40, 0x81)), classic);
    }
}

// A ColorMap written in 8-bit values is taken as such; one too short is refused.
TEST(BothReadings, EightBitColourMapsAndShortOnes) {
    LibtiffImage palette = PatternImage(30, 9, 8, 1, 3, 26);
    for (unsigned k = 0; k < 3 * 256; ++k) palette.colorMap.push_back(static_cast<std::uint16_t>((k * 7) % 256));
    LibtiffImage wide = palette;
    for (std::uint16_t& v : wide.colorMap) v = static_cast<std::uint16_t>(v * 257);
    ExpectConvertsAs(Written(palette), Written(wide), false, true);

    Bytes shortMap = Written(wide);
    PutLong(shortMap, EntryAt(shortMap, 320) + 4, 195);
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "extended");
        const Outcome got = RunAtBothThreadCounts(shortMap, Modes[0], classic);
        front_testing::ExpectRefused(got, 255, Cp932(Msg::ColorMapTruncated));
    }
}

// CCITT runs come out as libtiff decodes them: white runs are 0-bits whatever the
// photometric says, and the photometric shows them.
TEST(ExtendedReading, OneDimensionalFaxFollowsThePhotometric) {
    testing_support::ScratchDir dir;
    for (const std::uint16_t compression : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3}) {
        for (const std::uint16_t photometric : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << ", photometric " << photometric);
            LibtiffImage fax = Bilevel(83, 41, photometric);
            fax.compression = compression;
            fax.rowsPerStrip = 16;
            const std::string path = dir.File("fax.tif");
            ASSERT_TRUE(testing_support::WriteWithLibtiff(path, fax));
            ExpectConvertsAs(testing_support::ReadFileBytes(path), LibtiffDecoding(path));
        }
    }
}

// Without Photometric, one sample is grey (min-is-black) and three are RGB; a fax stays
// min-is-white.
TEST(ExtendedReading, AMissingPhotometricIsGuessedFromTheSamples) {
    if (std::system("command -v tiffset >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffset is not installed";
    testing_support::ScratchDir dir;
    LibtiffImage fax = Bilevel(83, 41, 0);
    fax.compression = COMPRESSION_CCITTFAX4;
    for (const LibtiffImage& image : {PatternImage(21, 7, 8, 1, 1, 27), PatternImage(21, 7, 8, 3, 2, 27),
                                      PatternImage(21, 7, 1, 1, 1, 27), fax}) {
        SCOPED_TRACE(testing::Message() << image.samplesPerPixel << " x " << image.bitsPerSample << " bits");
        const std::string path = dir.File("untagged.tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
        ASSERT_EQ(std::system(("tiffset -u 262 " + path).c_str()), 0);
        const bool classicReads = image.compression == COMPRESSION_NONE;
        ExpectConvertsAs(testing_support::ReadFileBytes(path), Written(image), false, classicReads);
    }
}

// FillOrder 2: the bits of every stored byte are turned round before decoding, as
// libtiff reads them, whatever the compression, depth and layout.
TEST(ExtendedReading, FillOrder2BytesAreReversedBeforeDecoding) {
    struct Case {
        const char* name;
        LibtiffImage image;
    };
    auto image = [](std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                    std::uint16_t photometric, std::uint16_t compression) {
        LibtiffImage i = bits == 8 ? SoftImage(width, height, samples, photometric, 28)
                                   : PatternImage(width, height, bits, samples, photometric, 28);
        i.compression = compression;
        i.rowsPerStrip = 7;
        return i;
    };
    std::vector<Case> cases = {
        {"grey 8 PackBits", image(33, 20, 8, 1, 1, COMPRESSION_PACKBITS)},
        {"RGB LZW", image(33, 20, 8, 3, 2, COMPRESSION_LZW)},
        {"grey 8 Deflate", image(33, 20, 8, 1, 1, COMPRESSION_ADOBE_DEFLATE)},
        {"grey 2", image(33, 20, 2, 1, 1, COMPRESSION_NONE)},
        {"grey 4 WhiteIsZero", image(33, 20, 4, 1, 0, COMPRESSION_NONE)},
        {"grey 16", image(33, 20, 16, 1, 1, COMPRESSION_NONE)},
        {"bilevel PackBits", image(83, 20, 1, 1, 0, COMPRESSION_PACKBITS)},
        {"grey 8 uncompressed, one strip", image(33, 20, 8, 1, 1, COMPRESSION_NONE)},
        {"grey 8 LZW, one strip through the temporary file", image(400, 300, 8, 1, 1, COMPRESSION_LZW)},
        {"RGB LZW tiles", image(40, 37, 8, 3, 2, COMPRESSION_LZW)},
        {"grey 8 PackBits, one strip read in blocks", PatternImage(400, 300, 8, 1, 1, 29)},
    };
    cases[10].image.compression = COMPRESSION_PACKBITS;
    cases[7].image.rowsPerStrip = 0;
    cases[8].image.rowsPerStrip = 0;
    cases[9].image.tileWidth = cases[9].image.tileLength = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibtiffImage reversed = c.image;
        reversed.fillOrder = 2;
        ExpectConvertsAs(Written(reversed), Written(c.image), false, false);
    }
}

}  // namespace
