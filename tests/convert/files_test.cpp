// The whole reading path: files that libtiff wrote, and files built byte by byte for the
// classes libtiff does not write, opened, classified and read strip by strip, every row
// converted and compared with the colours of the pixels written.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/convert/hand_built.h"
#include "tests/support/tiff_files.h"
#include "tiff/imgwork.h"

namespace {

using namespace imgwork;
using convert_test::Bytes;
using convert_test::Grey;
using convert_test::RampLevel;
using convert_test::Rgb;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;
using testing_support::ScratchDir;
using testing_support::TiffBuilder;

// Sample k of pixel i of a scanline, bits bits each, first pixel in the high bits.
unsigned SampleAt(const Bytes& line, std::size_t index, unsigned bits) {
    const std::size_t bit = index * bits;
    return (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The colours the written pixels stand for, worked out from the image's own terms.
std::vector<Rgb> ColoursOf(const LibtiffImage& image, const Bytes& line, bool passThrough) {
    std::vector<Rgb> entries;
    const unsigned bits = image.bitsPerSample;
    const unsigned spp = image.samplesPerPixel;
    const bool blends = !image.extraSamples.empty() && image.extraSamples[0] != 0;
    const std::size_t n = std::size_t{1} << bits;
    for (std::uint32_t i = 0; i < image.width; ++i) {
        const auto sample = [&](unsigned k) { return SampleAt(line, std::size_t{i} * spp + k, bits); };
        const unsigned v = sample(0);
        const unsigned alpha = blends ? sample(spp - 1) : 0;
        const auto blend = [&](unsigned c) { return static_cast<std::uint8_t>(blends ? c * alpha / 256 : c); };
        switch (image.photometric) {
        case 0:
        case 1:
            if (passThrough)
                entries.push_back(Grey(static_cast<std::uint8_t>(v)));
            else
                entries.push_back(Grey(blend(RampLevel(v, bits, image.photometric))));
            break;
        case 3:
            if (passThrough)
                entries.push_back(Grey(static_cast<std::uint8_t>(v)));
            else
                entries.push_back({static_cast<std::uint8_t>(image.colorMap[v] >> 8),
                                   static_cast<std::uint8_t>(image.colorMap[n + v] >> 8),
                                   static_cast<std::uint8_t>(image.colorMap[2 * n + v] >> 8)});
            break;
        case 2:
            entries.push_back({blend(v), blend(sample(1)), blend(sample(2))});
            break;
        case 5: {
            const auto ink = [&](unsigned c) { return static_cast<std::uint8_t>(255 - std::min(c + sample(3), 255u)); };
            entries.push_back({ink(v), ink(sample(1)), ink(sample(2))});
            break;
        }
        default:
            ADD_FAILURE() << "no colours for photometric " << image.photometric;
        }
    }
    return entries;
}

// Opens the file and converts every row the way the driver does.
// No rows come back when the file has no converter.
std::vector<std::vector<Rgb>> ConvertFile(const std::string& path, std::uint16_t mask, int expectedClass,
                                          std::uint16_t& passThrough, bool& converts,
                                          imgwork::Reading reading = imgwork::Reading::Extended) {
    std::vector<std::vector<Rgb>> rows;
    ImgContext ctx;
    ctx.reading = reading;
    TiffHandle handle = TiffOpen(ctx, path.c_str(), 1);
    if (!handle) {
        ADD_FAILURE() << "TiffOpen failed";
        return rows;
    }
    TIFFIMG& h = *handle;
    EXPECT_EQ(DetectClass(h), expectedClass);
    SetOutputMask(ctx, mask);
    const RowConverter converter = SelectConverter(h);
    converts = converter != nullptr;
    if (converter == nullptr || PrepareStrips(h) != 0) {
        if (converter != nullptr) ADD_FAILURE() << "PrepareStrips failed";
        TiffClose(std::move(handle));
        return rows;
    }
    passThrough = PassThroughOf(h);
    ZeroBlock memory = AllocateStripMemory(h);
    ZeroBlock out = AllocateOutputRow(h);
    const std::uint32_t length = h.imageLength;
    for (std::uint32_t strip = 0; strip < h.stripsPerImage && rows.size() < length; ++strip) {
        if (ReadStrip(h, static_cast<std::uint16_t>(strip), memory) != 0) {
            ADD_FAILURE() << "ReadStrip " << strip;
            break;
        }
        for (std::uint32_t i = 0; i < h.rowsPerStrip && rows.size() < length; ++i) {
            const std::uint8_t* row = FetchRow(h, i, memory);
            if (row == nullptr) {
                ADD_FAILURE() << "FetchRow " << i;
                break;
            }
            converter(h, row, out.data());
            std::vector<Rgb> entries;
            for (std::size_t x = 0; x < h.imageWidth; ++x)
                entries.push_back({out.data()[3 * x], out.data()[3 * x + 1], out.data()[3 * x + 2]});
            rows.push_back(std::move(entries));
        }
    }
    ReleaseStripMemory(h, memory);
    TiffClose(std::move(handle));
    return rows;
}

std::vector<std::uint16_t> PaletteMap(unsigned bits) {
    const std::size_t n = std::size_t{1} << bits;
    std::vector<std::uint16_t> map(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        map[i] = static_cast<std::uint16_t>(i * 0x1234 + 0x00FF);
        map[n + i] = static_cast<std::uint16_t>(0xFFFF - i * 0x0F0F);
        map[2 * n + i] = static_cast<std::uint16_t>((i * 0x9E37) ^ 0x5A00);
    }
    return map;
}

struct FileCase {
    const char* name;
    int imageClass;
    std::uint16_t bits, samples, photometric;
    std::uint16_t mask = 0;
    std::uint16_t compression = 1;
    std::uint16_t predictor = 0;
    std::uint16_t fillOrder = 1;
    std::vector<std::uint16_t> extraSamples = {};
    std::uint16_t passThrough = 0;
};

const FileCase FileCases[] = {
    {"bilevel BlackIsZero", 1, 1, 1, 1},
    {"bilevel WhiteIsZero, PackBits", 1, 1, 1, 0, 0, 32773},
    {"bilevel, fill order 2", 1, 1, 1, 1, 0, 1, 0, 2},
    {"bilevel raw", 1, 1, 1, 0, 25, 1, 0, 1, {}, 1},
    {"grey 2", 2, 2, 1, 1},
    {"grey 2 WhiteIsZero, LZW", 2, 2, 1, 0, 25, 5},
    {"grey 4", 3, 4, 1, 1},
    {"grey 4 raw, PackBits", 3, 4, 1, 0, 25, 32773, 0, 1, {}, 8},
    {"grey 8", 4, 8, 1, 1},
    {"grey 8 WhiteIsZero, LZW with predictor", 4, 8, 1, 0, 0, 5, 2},
    {"grey 8 raw", 4, 8, 1, 1, 25, 1, 0, 1, {}, 16},
    {"grey 8 with alpha", 4, 8, 2, 1, 0, 5, 2, 1, {2}},
    {"rgb 8", 5, 8, 3, 2},
    {"rgb 8, LZW with predictor", 5, 8, 3, 2, 25, 5, 2},
    {"rgba 8 unassociated", 5, 8, 4, 2, 0, 1, 0, 1, {2}},
    {"rgba 8 associated, LZW with predictor", 5, 8, 4, 2, 0, 5, 2, 1, {1}},
    {"palette 1", 6, 1, 1, 3},
    {"palette 2", 7, 2, 1, 3},
    {"palette 4", 8, 4, 1, 3},
    {"palette 4 raw", 8, 4, 1, 3, 25, 1, 0, 1, {}, 8},
    {"palette 8, PackBits", 9, 8, 1, 3, 0, 32773},
    {"palette 8 raw", 9, 8, 1, 3, 25, 1, 0, 1, {}, 16},
    {"cmyk", 13, 8, 4, 5},
    {"cmyk, LZW with predictor", 13, 8, 4, 5, 0, 5, 2},
};

TEST(ConvertedFiles, MatchThePixelsLibtiffWrote) {
    ScratchDir dir;
    for (const FileCase& c : FileCases) {
        SCOPED_TRACE(c.name);
        LibtiffImage image;
        image.width = 37;
        image.height = 11;
        image.rowsPerStrip = 4;
        image.bitsPerSample = c.bits;
        image.samplesPerPixel = c.samples;
        image.photometric = c.photometric;
        image.compression = c.compression;
        image.predictor = c.predictor;
        image.fillOrder = c.fillOrder;
        image.extraSamples = c.extraSamples;
        image.xResolution = 72.0;
        image.yResolution = 72.0;
        if (c.photometric == 3) image.colorMap = PaletteMap(c.bits);
        image.pixels = PatternBytes(std::size_t{image.RowBytes()} * image.height, c.imageClass * 31 + c.mask);
        const std::string path = dir.File("image.tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
        const std::vector<Bytes> lines = testing_support::ReadRowsWithLibtiff(path);
        ASSERT_EQ(lines.size(), image.height);

        std::uint16_t passThrough = 99;
        bool converts = false;
        const auto rows = ConvertFile(path, c.mask, c.imageClass, passThrough, converts);
        ASSERT_EQ(rows.size(), image.height);
        EXPECT_EQ(passThrough, c.passThrough);
        for (std::size_t y = 0; y < rows.size(); ++y)
            ASSERT_EQ(rows[y], ColoursOf(image, lines[y], c.passThrough != 0)) << "row " << y;
    }
}

// A one-strip uncompressed file of the given pixels, the strip at offset stripAt.
struct BuiltFile {
    bool bigEndian = false;
    std::uint32_t width = 3, height = 2;
    std::vector<std::uint32_t> bits;
    std::uint16_t photometric = 1;
    std::uint16_t fillOrder = 1;
    std::vector<std::uint32_t> extraSamples;
    std::uint16_t extraSamplesType = TypeShort;
    bool towns256Marks = false;  // 75 by 75 dpi and NewSubfileType 0
    std::optional<std::uint32_t> maxSampleValue;
    std::uint32_t stripAt = 8;
    Bytes pixels;

    Bytes Build() const {
        TiffBuilder b(bigEndian);
        if (stripAt > 8) b.Data(Bytes(stripAt - 8, 0));
        const std::uint32_t offset = b.Data(pixels);
        if (towns256Marks) b.Entry(TagNewSubfileType, TypeLong, {0});
        b.Entry(TagImageWidth, TypeShort, {width})
            .Entry(TagImageLength, TypeShort, {height})
            .Entry(TagBitsPerSample, TypeShort, bits)
            .Entry(TagCompression, TypeShort, {1})
            .Entry(TagPhotometric, TypeShort, {photometric});
        if (fillOrder != 1) b.Entry(TagFillOrder, TypeShort, {fillOrder});
        b.Entry(TagStripOffsets, TypeLong, {offset})
            .Entry(TagSamplesPerPixel, TypeShort, {static_cast<std::uint32_t>(bits.size())})
            .Entry(TagRowsPerStrip, TypeShort, {height})
            .Entry(TagStripByteCounts, TypeLong, {static_cast<std::uint32_t>(pixels.size())});
        if (maxSampleValue) b.Entry(TagMaxSampleValue, TypeShort, {*maxSampleValue});
        if (towns256Marks) b.Entry(TagXResolution, TypeRational, {75, 1}).Entry(TagYResolution, TypeRational, {75, 1});
        if (!extraSamples.empty()) b.Entry(TagExtraSamples, extraSamplesType, extraSamples);
        return b.Build();
    }
};

struct BuiltCase {
    const char* name;
    int imageClass;
    BuiltFile file;
    std::uint16_t mask;
    std::uint16_t passThrough;
    std::function<Rgb(const BuiltFile&, std::uint32_t x, std::uint32_t y)> colourAt;  // empty: no converter
    // Read as the classic reading reads it where the extended reading picks the samples it
    // converts (see the sample forms' tests), or applies FillOrder 2 as the nibble order
    // where the extended reading reverses the stored bytes' bits instead.
    imgwork::Reading reading = imgwork::Reading::Extended;
};

std::uint8_t FiveBits(unsigned v) { return static_cast<std::uint8_t>(255 * (v & 31) / 31); }

// Pixel x of row y of a packed 4-bit file whose first pixel is in the low nibble.
unsigned LowFirstNibble(const BuiltFile& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t byte = f.pixels[y * ((f.width + 1) / 2) + x / 2];
    return x % 2 == 0 ? byte & 15 : byte >> 4;
}

Rgb Towns32kColour(const BuiltFile& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &f.pixels[(y * f.width + x) * 2];
    const unsigned word = f.bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    return {FiveBits(word >> 5), FiveBits(word >> 10), FiveBits(word)};
}

// 4-bit RGBA, two bytes per pixel, blended with its alpha nibble when blends.
Rgb Rgb4Colour(const BuiltFile& f, std::uint32_t x, std::uint32_t y, bool blends) {
    const std::uint8_t* p = &f.pixels[(y * f.width + x) * 2];
    const bool low = f.fillOrder == 2;
    const auto first = [&](std::uint8_t b) { return low ? b & 15u : b >> 4u; };
    const auto second = [&](std::uint8_t b) { return low ? b >> 4u : b & 15u; };
    const unsigned a = second(p[1]);
    const auto out = [&](unsigned c) { return static_cast<std::uint8_t>(17 * (blends ? c * a / 16 : c)); };
    return {out(first(p[0])), out(second(p[0])), out(first(p[1]))};
}

std::vector<BuiltCase> BuiltCases() {
    const auto file = [](std::uint32_t width, std::vector<std::uint32_t> bits, std::uint16_t photometric,
                         std::size_t pixelBytes, std::uint32_t seed) {
        BuiltFile f;
        f.width = width;
        f.bits = std::move(bits);
        f.photometric = photometric;
        f.pixels = PatternBytes(pixelBytes, seed);
        return f;
    };
    BuiltFile towns16 = file(5, {4}, 1, 9, 3);
    towns16.height = 3;
    towns16.fillOrder = 2;
    BuiltFile towns256 = file(4, {8}, 1, 8, 4);
    towns256.towns256Marks = true;
    towns256.stripAt = 512;
    BuiltFile towns32k = file(3, {16}, 1, 12, 5);
    towns32k.maxSampleValue = 32767;
    BuiltFile towns32kBig = towns32k;
    towns32kBig.bigEndian = true;
    BuiltFile rgb4 = file(3, {4, 4, 4, 4}, 2, 12, 6);
    rgb4.extraSamples = {2};
    BuiltFile rgb4Low = rgb4;
    rgb4Low.fillOrder = 2;
    BuiltFile rgb4Plain = rgb4;
    rgb4Plain.extraSamples.clear();
    const BuiltFile rgb4Three = file(3, {4, 4, 4}, 2, 6, 7);
    BuiltFile rgbaMixed = file(2, {8, 8, 8, 8, 8}, 2, 20, 8);
    rgbaMixed.extraSamples = {0, 2};
    BuiltFile rgbaByteTag = file(2, {8, 8, 8, 8}, 2, 16, 9);
    rgbaByteTag.extraSamples = {2};
    rgbaByteTag.extraSamplesType = TypeByte;

    const auto towns16Colour = [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) {
        return convert_test::Towns16Palette[LowFirstNibble(f, x, y)];
    };
    return {
        {"towns 16", 10, towns16, 0, 0, towns16Colour},
        {"towns 16 raw", 10, towns16, 25, 8,
         [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) {
             return Grey(static_cast<std::uint8_t>(LowFirstNibble(f, x, y)));
         }},
        {"towns 256", 11, towns256, 0, 0,
         [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) {
             return convert_test::Towns256Entry(f.pixels[y * f.width + x]);
         }},
        {"towns 256 raw", 11, towns256, 25, 16,
         [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) { return Grey(f.pixels[y * f.width + x]); }},
        {"towns 32k little-endian", 12, towns32k, 25, 0, Towns32kColour},
        {"towns 32k big-endian", 12, towns32kBig, 0, 0, Towns32kColour},
        {"rgb 4 with alpha", 5, rgb4, 0, 0,
         [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) { return Rgb4Colour(f, x, y, true); }},
        {"rgb 4 with alpha, fill order 2", 5, rgb4Low, 0, 0,
         [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) { return Rgb4Colour(f, x, y, true); },
         imgwork::Reading::Classic},
        {"rgb 4 without ExtraSamples", 5, rgb4Plain, 0, 0,
         [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) { return Rgb4Colour(f, x, y, false); }},
        {"rgb 4 with three samples", 5, rgb4Three, 0, 0, {}, imgwork::Reading::Classic},
        {"extra samples of two meanings", 5, rgbaMixed, 0, 0, {}, imgwork::Reading::Classic},
        // A BYTE entry has no values to tell an alpha by: the fourth sample is skipped.
        {"rgba with ExtraSamples of type BYTE", 5, rgbaByteTag, 0, 0,
         [](const BuiltFile& f, std::uint32_t x, std::uint32_t y) {
             const std::uint8_t* p = &f.pixels[(y * f.width + x) * 4];
             return Rgb{p[0], p[1], p[2]};
         }},
    };
}

TEST(ConvertedFiles, MatchThePixelsOfBuiltFiles) {
    ScratchDir dir;
    for (const BuiltCase& c : BuiltCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("built.tif");
        testing_support::WriteFileBytes(path, c.file.Build());
        std::uint16_t passThrough = 99;
        bool converts = false;
        const auto rows = ConvertFile(path, c.mask, c.imageClass, passThrough, converts, c.reading);
        ASSERT_EQ(converts, static_cast<bool>(c.colourAt));
        if (!converts) continue;
        EXPECT_EQ(passThrough, c.passThrough);
        ASSERT_EQ(rows.size(), c.file.height);
        for (std::uint32_t y = 0; y < c.file.height; ++y) {
            std::vector<Rgb> expected;
            for (std::uint32_t x = 0; x < c.file.width; ++x) expected.push_back(c.colourAt(c.file, x, y));
            ASSERT_EQ(rows[y], expected) << "row " << y;
        }
    }
}

}  // namespace
