// Whole runs of the built program on files written by libtiff (and, where libtiff cannot
// place the data as the FM Towns classes need, by the byte builder). The expected raster
// is worked out here from the pixels that were written.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "front/entry.h"
#include "tests/support/capture.h"
#include "tests/support/tiff_files.h"
#include "tests/support/case_name.h"

namespace {

using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;
using testing_support::TiffBuilder;

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0;
};

enum class ColourForm { Grey, Palette, Rgb };

constexpr std::uint32_t W = 10;
constexpr std::uint32_t H = 6;

struct ImageCase {
    std::string name;
    std::string className;
    std::optional<LibtiffImage> image;   // written by libtiff, or
    Bytes raw;                           // a hand-built file
    std::vector<Pixel> colours;          // what each pixel shows, W x H
    ColourForm colourForm = ColourForm::Rgb;
    Bytes indices;                       // ColourForm::Palette: the stored index of each pixel
    std::vector<Pixel> palette;          // ... and the palette entries that can be non-zero
};

ImageCase Named(const std::string& name, const std::string& className) {
    ImageCase c;
    c.name = name;
    c.className = className;
    return c;
}

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }
Pixel GreyPixel(int v) { return {Byte(v), Byte(v), Byte(v)}; }

// Sample n of a packed row, first sample in the high bits.
int PackedSample(const Bytes& pixels, std::uint32_t rowBytes, std::uint32_t y, std::uint32_t x, int bits) {
    const std::uint32_t bit = x * static_cast<std::uint32_t>(bits);
    const std::uint8_t byte = pixels[y * rowBytes + bit / 8];
    return (byte >> (8 - bits - static_cast<int>(bit % 8))) & ((1 << bits) - 1);
}

LibtiffImage BaseImage(std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric, std::uint32_t seed) {
    LibtiffImage image = testing_support::PatternImage(W, H, bits, samples, photometric, seed);
    image.rowsPerStrip = 4;   // two strips, the last one short
    return image;
}

ImageCase GreyCase(const std::string& name, const std::string& className, std::uint16_t bits,
                   std::uint16_t photometric, std::uint16_t compression, std::uint32_t seed) {
    ImageCase c = Named(name, className);
    LibtiffImage image = BaseImage(bits, 1, photometric, seed);
    image.compression = compression;
    const int top = (1 << bits) - 1;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const int level = PackedSample(image.pixels, image.RowBytes(), y, x, bits) * 255 / top;
            c.colours.push_back(GreyPixel(photometric == 0 ? 255 - level : level));
        }
    c.colourForm = ColourForm::Grey;
    c.image = image;
    return c;
}

ImageCase PaletteCase(const std::string& name, const std::string& className, std::uint16_t bits,
                      std::uint16_t compression, bool bigEndian, std::uint32_t seed) {
    ImageCase c = Named(name, className);
    LibtiffImage image = BaseImage(bits, 1, 3, seed);
    image.compression = compression;
    image.bigEndian = bigEndian;
    const std::size_t entries = std::size_t{1} << bits;
    const Bytes map = PatternBytes(entries * 6, seed + 100);
    for (std::size_t i = 0; i < entries * 3; ++i)
        image.colorMap.push_back(static_cast<std::uint16_t>(map[2 * i] << 8 | map[2 * i + 1]));
    for (std::size_t e = 0; e < entries; ++e)
        c.palette.push_back({Byte(image.colorMap[e] >> 8), Byte(image.colorMap[entries + e] >> 8),
                             Byte(image.colorMap[2 * entries + e] >> 8)});
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const int index = PackedSample(image.pixels, image.RowBytes(), y, x, bits);
            c.indices.push_back(Byte(index));
            c.colours.push_back(c.palette[static_cast<std::size_t>(index)]);
        }
    c.colourForm = ColourForm::Palette;
    c.image = image;
    return c;
}

ImageCase RgbCase(const std::string& name, bool alpha, std::uint16_t compression, std::uint32_t seed) {
    ImageCase c = Named(name, "Class R");
    LibtiffImage image = BaseImage(8, alpha ? 4 : 3, 2, seed);
    image.compression = compression;
    if (alpha) image.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    const std::uint32_t step = alpha ? 4 : 3;
    for (std::uint32_t p = 0; p < W * H; ++p) {
        const std::uint8_t* s = &image.pixels[p * step];
        // Unassociated alpha on white paper, rounded.
        const int a = alpha ? s[3] : 255;
        const auto lay = [a](int v) { return Byte((v * a + 255 * (255 - a) + 127) / 255); };
        c.colours.push_back({lay(s[0]), lay(s[1]), lay(s[2])});
    }
    c.image = image;
    return c;
}

ImageCase Towns32kCase(bool bigEndian) {
    ImageCase c = Named(bigEndian ? "Towns 32K big-endian" : "Towns 32K", "Class Towns 32K Color");
    LibtiffImage image = BaseImage(16, 1, 1, 7);
    image.maxSampleValue = 32767;
    image.bigEndian = bigEndian;
    // libtiff takes the samples as host numbers and stores them in the file's order.
    for (std::uint32_t p = 0; p < W * H; ++p) {
        const std::uint16_t v = static_cast<std::uint16_t>(image.pixels[2 * p] | image.pixels[2 * p + 1] << 8);
        auto level = [](int five) { return Byte(255 * five / 31); };
        c.colours.push_back({level((v >> 5) & 31), level((v >> 10) & 31), level(v & 31)});
    }
    c.image = image;
    return c;
}

ImageCase CmykCase() {
    ImageCase c = Named("CMYK", "Class S");
    LibtiffImage image = BaseImage(8, 4, 5, 8);
    image.compression = COMPRESSION_PACKBITS;
    for (std::uint32_t p = 0; p < W * H; ++p) {
        const std::uint8_t* s = &image.pixels[p * 4];
        auto ink = [&](int colour) { return Byte(255 - std::min(colour + s[3], 255)); };
        c.colours.push_back({ink(s[0]), ink(s[1]), ink(s[2])});
    }
    c.image = image;
    return c;
}

// The FM Towns 16-colour image: 4-bit BlackIsZero with FillOrder 2, the first pixel of a
// byte in its low half.
ImageCase Towns16Case() {
    ImageCase c = Named("Towns 16", "Class Towns  16 Color");
    const Bytes data = PatternBytes(W / 2 * H, 9);
    TiffBuilder b;
    const std::uint32_t at = b.Data(data);
    b.Entry(256, 3, {W}).Entry(257, 3, {H}).Entry(258, 3, {4}).Entry(259, 3, {1}).Entry(262, 3, {1});
    b.Entry(266, 3, {2}).Entry(273, 4, {at}).Entry(277, 3, {1}).Entry(278, 3, {H});
    b.Entry(279, 4, {static_cast<std::uint32_t>(data.size())});
    c.raw = b.Build();
    for (int i = 0; i < 16; ++i) {
        const int on = i & 8 ? 255 : 127;
        c.palette.push_back({Byte(i & 2 ? on : 0), Byte(i & 4 ? on : 0), Byte(i & 1 ? on : 0)});
    }
    c.palette[8] = GreyPixel(175);
    c.palette[9] = GreyPixel(79);
    for (std::uint8_t byte : data)
        for (int index : {byte & 15, byte >> 4}) {
            c.indices.push_back(Byte(index));
            c.colours.push_back(c.palette[static_cast<std::size_t>(index)]);
        }
    c.colourForm = ColourForm::Palette;
    return c;
}

// The FM Towns 256-colour image: 8-bit BlackIsZero at 75 by 75 dpi, NewSubfileType 0, its
// one strip at offset 512; indices GGGRRRBB.
ImageCase Towns256Case() {
    ImageCase c = Named("Towns 256", "Class Towns 256 Color");
    const Bytes data = PatternBytes(W * H, 10);
    TiffBuilder b;
    b.Data(Bytes(504, 0));
    const std::uint32_t at = b.Data(data);
    EXPECT_EQ(at, 512u);
    b.Entry(254, 4, {0}).Entry(256, 3, {W}).Entry(257, 3, {H}).Entry(258, 3, {8}).Entry(259, 3, {1});
    b.Entry(262, 3, {1}).Entry(273, 4, {at}).Entry(277, 3, {1}).Entry(278, 3, {H});
    b.Entry(279, 4, {static_cast<std::uint32_t>(data.size())}).Entry(282, 5, {75, 1}).Entry(283, 5, {75, 1});
    c.raw = b.Build();
    auto level3 = [](int k) { return Byte(k == 0 ? 0 : 32 * k + 31); };
    auto level2 = [](int k) { return Byte(k == 0 ? 0 : 64 * k + 63); };
    for (int i = 0; i < 256; ++i) c.palette.push_back({level3((i >> 2) & 7), level3(i >> 5), level2(i & 3)});
    for (std::uint8_t index : data) {
        c.indices.push_back(index);
        c.colours.push_back(c.palette[index]);
    }
    c.colourForm = ColourForm::Palette;
    return c;
}

// The same pixels stored with another compression.
ImageCase Compressed(ImageCase c, const std::string& name, std::uint16_t compression, std::uint16_t predictor = 0) {
    c.name = name;
    c.image->compression = compression;
    c.image->predictor = predictor;
    if (compression == COMPRESSION_CCITTFAX3) c.className += "(Class F)";
    return c;
}

std::vector<ImageCase> AllCases() {
    return {
        GreyCase("B WhiteIsZero PackBits", "Class B", 1, 0, COMPRESSION_PACKBITS, 1),
        GreyCase("B BlackIsZero", "Class B", 1, 1, COMPRESSION_NONE, 2),
        GreyCase("G2", "Class G 2 BitsSample", 2, 1, COMPRESSION_NONE, 3),
        GreyCase("G4 WhiteIsZero PackBits", "Class G 4 BitsSample", 4, 0, COMPRESSION_PACKBITS, 4),
        GreyCase("G8", "Class G 8 BitsSample", 8, 1, COMPRESSION_NONE, 5),
        GreyCase("G8 WhiteIsZero", "Class G 8 BitsSample", 8, 0, COMPRESSION_PACKBITS, 6),
        RgbCase("R", false, COMPRESSION_NONE, 11),
        RgbCase("R with alpha PackBits", true, COMPRESSION_PACKBITS, 12),
        PaletteCase("P1", "Class P 1 BitsSample", 1, COMPRESSION_NONE, false, 13),
        PaletteCase("P2", "Class P 2 BitsSample", 2, COMPRESSION_PACKBITS, true, 14),
        PaletteCase("P4 PackBits", "Class P 4 BitsSample", 4, COMPRESSION_PACKBITS, false, 15),
        PaletteCase("P8 big-endian", "Class P 8 BitsSample", 8, COMPRESSION_NONE, true, 16),
        Towns16Case(),
        Towns256Case(),
        Towns32kCase(false),
        Towns32kCase(true),
        CmykCase(),
        Compressed(GreyCase("", "Class B", 1, 0, 1, 17), "B Group 3", COMPRESSION_CCITTFAX3),
        Compressed(GreyCase("", "Class B", 1, 0, 1, 18), "B Modified Huffman", COMPRESSION_CCITTRLE),
        Compressed(GreyCase("", "Class G 8 BitsSample", 8, 1, 1, 19), "G8 LZW", COMPRESSION_LZW),
        Compressed(RgbCase("", false, 1, 20), "R LZW with predictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL),
        Compressed(PaletteCase("", "Class P 4 BitsSample", 4, 1, true, 21), "P4 LZW big-endian", COMPRESSION_LZW),
    };
}

// ---- The expected raster ----

Bytes Header(std::uint32_t width, std::uint32_t height, int depth) {
    return {'M', 'X', '2', '1', '0', 'K', Byte(width & 0xFF), Byte(width >> 8), Byte(height & 0xFF),
            Byte(height >> 8), Byte(depth), 0};
}

// Grey through the luminance weights, each table entry formed in extended precision.
int GreyOf(const Pixel& p) {
    auto entry = [](int v, double w) { return static_cast<int>(2.0L * v * w + 0.5L); };
    return (entry(p.r, 0.299) + entry(p.g, 0.587) + entry(p.b, 0.114)) >> 1;
}

Bytes RgbRows(const std::vector<Pixel>& pixels) {
    Bytes out;
    for (const Pixel& p : pixels) out.insert(out.end(), {p.r, p.g, p.b});
    return out;
}

Bytes GreyRows(const std::vector<Pixel>& pixels) {
    Bytes out;
    for (const Pixel& p : pixels) out.push_back(Byte(GreyOf(p)));
    return out;
}

// Area averages for steps whose halves are exact: source column i falls on
// floor(i w / W + 1/2), lowered into the box; what lands past the output is dropped.
std::vector<Pixel> Scaled(const std::vector<Pixel>& source, std::uint32_t width, std::uint32_t height,
                          std::uint32_t w, std::uint32_t h, std::uint32_t boxWidth, std::uint32_t boxHeight) {
    auto place = [](std::uint32_t i, std::uint32_t out, std::uint32_t in, std::uint32_t box) {
        const std::uint32_t at = (2 * i * out + in) / (2 * in);
        return std::min(at, box - 1);
    };
    struct Sum {
        std::uint32_t r = 0, g = 0, b = 0, n = 0;
    };
    std::vector<Sum> sums(w * h);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t row = place(y, h, height, boxHeight);
        if (row >= h) continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t column = place(x, w, width, boxWidth);
            if (column >= w) continue;
            Sum& s = sums[row * w + column];
            const Pixel& p = source[y * width + x];
            s.r += p.r;
            s.g += p.g;
            s.b += p.b;
            ++s.n;
        }
    }
    std::vector<Pixel> out;
    for (std::uint32_t row = 0; row < h; ++row)
        for (std::uint32_t k = 0; k < w; ++k) {
            const Sum* s = &sums[row * w + k];
            if (s->n == 0) s = k > 0 && k + 1 < w && sums[row * w + k - 1].n > 0 ? &sums[row * w + k - 1] : nullptr;
            out.push_back(s == nullptr ? Pixel{} : Pixel{Byte(s->r / s->n), Byte(s->g / s->n), Byte(s->b / s->n)});
        }
    return out;
}

Bytes ColourRaster(const ImageCase& c) {
    Bytes out;
    switch (c.colourForm) {
        case ColourForm::Rgb:
            out = Header(W, H, 24);
            for (std::uint8_t v : RgbRows(c.colours)) out.push_back(v);
            return out;
        case ColourForm::Grey:
            out = Header(W, H, 8);
            for (const Pixel& p : c.colours) out.push_back(p.r);
            return out;
        case ColourForm::Palette:
            out = Header(W, H, 0);
            for (std::size_t e = 0; e < 256; ++e) {
                const Pixel p = e < c.palette.size() ? c.palette[e] : Pixel{};
                out.insert(out.end(), {p.r, p.g, p.b});
            }
            out.insert(out.end(), c.indices.begin(), c.indices.end());
            return out;
    }
    return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Runs ----

struct Mode {
    std::string name;
    std::string modeWord;
    std::vector<std::string> extras;
    std::optional<std::pair<double, double>> resolutions;   // libtiff files only
    std::optional<std::pair<std::uint32_t, std::uint32_t>> outputSize;   // when scaling
    std::function<Bytes(const ImageCase&)> expected;
};

std::vector<Mode> Modes() {
    constexpr std::uint32_t Free = 30000;
    return {
        {"colour", "MX210KC", {}, std::nullopt, std::nullopt, ColourRaster},
        {"L", "MX210KC", {"L"}, std::nullopt, std::nullopt,
         [](const ImageCase& c) { return Concat(Header(W, H, 24), RgbRows(c.colours)); }},
        {"grey", "MX210KM", {}, std::nullopt, std::nullopt,
         [](const ImageCase& c) { return Concat(Header(W, H, 8), GreyRows(c.colours)); }},
        {"colour box", "MX210KC", {"5", "3"}, std::nullopt, std::make_pair(5u, 3u),
         [](const ImageCase& c) { return Concat(Header(5, 3, 24), RgbRows(Scaled(c.colours, W, H, 5, 3, 5, 3))); }},
        {"grey box with L", "MX210KM", {"L", "5", "3"}, std::nullopt, std::make_pair(5u, 3u),
         [](const ImageCase& c) { return Concat(Header(5, 3, 8), GreyRows(Scaled(c.colours, W, H, 5, 3, 5, 3))); }},
        {"colour 2:1", "MX210KC", {}, std::make_pair(200.0, 100.0), std::make_pair(5u, H),
         [](const ImageCase& c) { return Concat(Header(5, H, 24), RgbRows(Scaled(c.colours, W, H, 5, H, Free, Free))); }},
        {"grey 1:2", "MX210KM", {}, std::make_pair(100.0, 200.0), std::make_pair(2 * W, H),
         [](const ImageCase& c) {
             return Concat(Header(2 * W, H, 8), GreyRows(Scaled(c.colours, W, H, 2 * W, H, Free, Free)));
         }},
        {"colour 2:1 with a width", "MX210KC", {"640"}, std::make_pair(200.0, 100.0), std::make_pair(5u, H),
         [](const ImageCase& c) { return Concat(Header(5, H, 24), RgbRows(Scaled(c.colours, W, H, 5, H, 640, Free))); }},
    };
}

std::string Description(const std::string& path, const std::string& className) {
    return std::string(pixfeed::Banner) + "\nInput file       : " + path + "\nImage size       : " + std::to_string(W) +
           " x " + std::to_string(H) + "\nTiff Class       : " + className + "\n";
}

class Conversion : public testing::TestWithParam<ImageCase> {};

TEST_P(Conversion, WritesTheExpectedRasterInEveryMode) {
    const ImageCase& c = GetParam();
    for (const Mode& mode : Modes()) {
        if (mode.resolutions && !c.image) continue;
        SCOPED_TRACE(mode.name);
        testing_support::ScratchDir dir;
        const std::string input = dir.File("in.tif");
        const std::string output = dir.File("out.mx210k");
        if (c.image) {
            LibtiffImage image = *c.image;
            if (mode.resolutions) {
                image.xResolution = mode.resolutions->first;
                image.yResolution = mode.resolutions->second;
            }
            ASSERT_TRUE(testing_support::WriteWithLibtiff(input, image));
        } else {
            testing_support::WriteFileBytes(input, c.raw);
        }
        std::vector<std::string> arguments{mode.modeWord, input, output};
        arguments.insert(arguments.end(), mode.extras.begin(), mode.extras.end());
        const front_testing::RunResult run = front_testing::RunPixfeed(arguments);

        std::string expectedOut = Description(input, c.className);
        if (mode.outputSize)
            expectedOut += "Output Image size: " + std::to_string(mode.outputSize->first) + " x " +
                           std::to_string(mode.outputSize->second) + "\n";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expectedOut + "\n");
        EXPECT_EQ(run.err, ".\b ");   // six rows: the small indicator
        EXPECT_EQ(testing_support::ReadFileBytes(output), mode.expected(c));
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, Conversion, testing::ValuesIn(AllCases()),
                         testing_support::NameOfCase());

}  // namespace

namespace {

// An 8-bit grey image of 4 x rows, built by hand so that any resolution can be stated.
Bytes GreyFile(std::uint32_t rows, std::optional<std::pair<std::uint32_t, std::uint32_t>> resolutionNumerators) {
    TiffBuilder b;
    const Bytes data = PatternBytes(4 * rows, 21);
    const std::uint32_t at = b.Data(data.empty() ? Bytes{0} : data);
    b.Entry(256, 3, {4}).Entry(257, 3, {rows}).Entry(258, 3, {8}).Entry(259, 3, {1}).Entry(262, 3, {1});
    b.Entry(273, 4, {at}).Entry(277, 3, {1}).Entry(278, 3, {rows}).Entry(279, 4, {4 * rows});
    if (resolutionNumerators)
        b.Entry(282, 5, {resolutionNumerators->first, 1}).Entry(283, 5, {resolutionNumerators->second, 1});
    return b.Build();
}

TEST(EdgeRuns, ZeroRowsAndZeroResolutions) {
    struct Case {
        const char* name;
        std::uint32_t rows;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> resolutions;
        std::vector<std::string> extras;
        std::string outputSizeLine;
        Bytes header;
    };
    const Case cases[] = {
        // No rows: the header alone, and a success.
        {"no rows", 0, std::nullopt, {}, "", Header(4, 0, 8)},
        {"no rows in a box", 0, std::nullopt, {"2", "2"}, "Output Image size: 2 x 0\n", Header(2, 0, 24)},
        // A zero numerator says nothing about the pixels' shape: no scaling.
        {"zero x resolution", 2, std::make_pair(0u, 100u), {}, "", Header(4, 2, 8)},
        {"zero y resolution", 2, std::make_pair(100u, 0u), {}, "", Header(4, 2, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir dir;
        const std::string input = dir.File("in.tif");
        const std::string output = dir.File("out");
        testing_support::WriteFileBytes(input, GreyFile(c.rows, c.resolutions));
        std::vector<std::string> arguments{"MX210KC", input, output};
        arguments.insert(arguments.end(), c.extras.begin(), c.extras.end());
        const front_testing::RunResult run = front_testing::RunPixfeed(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(pixfeed::Banner) + "\nInput file       : " + input + "\nImage size       : 4 x " +
                               std::to_string(c.rows) + "\nTiff Class       : Class G 8 BitsSample\n" +
                               c.outputSizeLine + "\n");
        Bytes expected = c.header;
        const Bytes pixels = PatternBytes(4 * c.rows, 21);
        expected.insert(expected.end(), pixels.begin(), pixels.end());
        EXPECT_EQ(testing_support::ReadFileBytes(output), expected);
    }
}

}  // namespace
