#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "tests/tiff/tiff_test_support.h"

namespace {

using imgwork::Msg;
using testing_support::LibtiffImage;
using testing_support::TiffBuilder;
using tiff_test::Bytes;
using tiff_test::Cp932;
using tiff_test::Session;
namespace iw = imgwork;

// Writes a test file at the path; false when it could not be written.
using Writer = std::function<bool(const std::string& path)>;

Writer Libtiff(LibtiffImage image) {
    return [image](const std::string& path) mutable {
        image.pixels = testing_support::PatternBytes(static_cast<std::size_t>(image.RowBytes()) * image.height);
        return testing_support::WriteWithLibtiff(path, image);
    };
}

Writer Built(const TiffBuilder& b) {
    return [b](const std::string& path) {
        testing_support::WriteFileBytes(path, b.Build());
        return true;
    };
}

LibtiffImage Image(std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric) {
    LibtiffImage image;
    image.width = 8;
    image.height = 4;
    image.bitsPerSample = bits;
    image.samplesPerPixel = samples;
    image.photometric = photometric;
    return image;
}

std::vector<std::uint16_t> Ramp(std::size_t n) {
    std::vector<std::uint16_t> map(3 * n);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 257);
    return map;
}

LibtiffImage Palette(std::uint16_t bits) {
    LibtiffImage image = Image(bits, 1, 3);
    image.colorMap = Ramp(std::size_t{1} << bits);
    return image;
}

template <typename F>
LibtiffImage With(LibtiffImage image, F change) {
    change(image);
    return image;
}

// An image made byte by byte, its one strip at stripAt (8 or more), 4 rows of 8 bytes.
TiffBuilder Handmade(std::uint16_t bits, std::uint16_t photometric, std::uint32_t stripAt = 8) {
    TiffBuilder b;
    if (stripAt > 8) b.Data(Bytes(stripAt - 8, 0));
    const std::uint32_t at = b.Data(Bytes(32, 0x55));
    b.Entry(iw::TagImageWidth, iw::TypeShort, {8})
        .Entry(iw::TagImageLength, iw::TypeShort, {4})
        .Entry(iw::TagBitsPerSample, iw::TypeShort, {bits})
        .Entry(iw::TagPhotometric, iw::TypeShort, {photometric})
        .Entry(iw::TagStripOffsets, iw::TypeLong, {at})
        .Entry(iw::TagStripByteCounts, iw::TypeLong, {32});
    return b;
}

TiffBuilder TownsCandidate(std::uint32_t stripAt = 512, std::uint16_t photometric = 1) {
    TiffBuilder b = Handmade(8, photometric, stripAt);
    b.Entry(iw::TagXResolution, iw::TypeRational, {75, 1}).Entry(iw::TagYResolution, iw::TypeRational, {150, 2});
    return b;
}

struct ClassCase {
    const char* name;
    Writer write;
    int imageClass;
    int extraSamples = -1;  // -1: not checked
    std::optional<int> extendedClass = std::nullopt;   // the extended reading's, where it differs
};

TEST(DetectClass, SortsImagesIntoTheirClasses) {
    const std::vector<ClassCase> cases = {
        {"bilevel WhiteIsZero", Libtiff(Image(1, 1, 0)), 1, 0},
        {"bilevel BlackIsZero", Libtiff(Image(1, 1, 1)), 1},
        {"bilevel Modified Huffman", Libtiff(With(Image(1, 1, 0), [](auto& i) { i.compression = 2; })), 1},
        {"bilevel Group 3 one-dimensional", Libtiff(With(Image(1, 1, 0), [](auto& i) { i.compression = 3; })), 1},
        {"palette 1 bit", Libtiff(Palette(1)), 6},
        {"grey 2 bits", Libtiff(Image(2, 1, 1)), 2},
        {"palette 2 bits", Libtiff(Palette(2)), 7},
        {"grey 4 bits", Libtiff(Image(4, 1, 1)), 3},
        {"grey 4 bits FillOrder 2", Libtiff(With(Image(4, 1, 1), [](auto& i) { i.fillOrder = 2; })), 10},
        {"WhiteIsZero 4 bits FillOrder 2", Libtiff(With(Image(4, 1, 0), [](auto& i) { i.fillOrder = 2; })), 3},
        {"palette 4 bits", Libtiff(Palette(4)), 8},
        {"grey 8 bits at 72 dpi", Libtiff(With(Image(8, 1, 1), [](auto& i) { i.xResolution = i.yResolution = 72.0; })), 4, 0},
        {"grey 8 bits without resolution", Libtiff(Image(8, 1, 1)), 4},
        {"grey 8 bits with alpha", Libtiff(With(Image(8, 2, 1), [](auto& i) { i.extraSamples = {2}; })), 4, 1},
        {"grey 8 bits, two samples, no ExtraSamples", Built(Handmade(8, 1).Entry(iw::TagSamplesPerPixel, iw::TypeShort, {2})), 4, 1},
        {"grey 8 bits LZW with predictor", Libtiff(With(Image(8, 1, 1), [](auto& i) { i.compression = 5; i.predictor = 2; })), 4},
        {"palette 8 bits", Libtiff(Palette(8)), 9},
        {"palette 8 bits without ColorMap, with resolutions", Built(TownsCandidate(8, 3)), 4},
        {"palette 8 bits without ColorMap or resolutions", Built(Handmade(8, 3)), 4},
        {"RGB 8 bits", Libtiff(Image(8, 3, 2)), 5, 0},
        {"RGB with two samples has no extra samples",
         Built(Handmade(8, 2).Entry(iw::TagSamplesPerPixel, iw::TypeShort, {2})), 5, 0},
        // Its one sample is its colour: read as grey, not as triples it does not have.
        {"RGB with one sample has no extra samples", Built(Handmade(8, 2)), 4, 0},
        {"RGB 8 bits PackBits", Libtiff(With(Image(8, 3, 2), [](auto& i) { i.compression = 32773; })), 5},
        {"RGBA", Libtiff(With(Image(8, 4, 2), [](auto& i) { i.extraSamples = {2}; })), 5, 1},
        {"RGB 4 bits", Libtiff(Image(4, 3, 2)), 5},
        {"RGB 2 bits counts as 2-bit grey", Built(Handmade(2, 2).Entry(iw::TagSamplesPerPixel, iw::TypeShort, {3})), 2, -1, 5},
        {"Towns 32K", Libtiff(With(Image(16, 1, 1), [](auto& i) { i.maxSampleValue = 32767; })), 12},
        {"CMYK", Libtiff(Image(8, 4, 5)), 13},
        {"YCbCr", Built(Handmade(8, 6).Entry(iw::TagSamplesPerPixel, iw::TypeShort, {3})), 14, -1, 5},
        {"CIE L*a*b*", Libtiff(Image(8, 3, 8)), 15, -1, 5},
        {"CIE L*a*b* 16 bits", Libtiff(Image(16, 3, 8)), 15, -1, 5},
        {"Towns 256", Built(TownsCandidate().Entry(iw::TagNewSubfileType, iw::TypeLong, {0})), 11},
        {"Towns 256 by SubfileType", Built(TownsCandidate().Entry(iw::TagSubfileType, iw::TypeShort, {1})), 11},
        {"75 dpi without subfile marks", Built(TownsCandidate()), 4},
        {"75 dpi, NewSubfileType 1", Built(TownsCandidate().Entry(iw::TagNewSubfileType, iw::TypeLong, {1})), 4},
        {"75 dpi, strip at 8", Built(TownsCandidate(8).Entry(iw::TagNewSubfileType, iw::TypeLong, {0})), 4},
        {"75 dpi WhiteIsZero", Built(TownsCandidate(512, 0).Entry(iw::TagNewSubfileType, iw::TypeLong, {0})), 4},
        {"75 dpi, two strips from 512",
         Built(Handmade(8, 1, 512)
                   .Entry(iw::TagXResolution, iw::TypeRational, {75, 1})
                   .Entry(iw::TagYResolution, iw::TypeRational, {75, 1})
                   .Entry(iw::TagNewSubfileType, iw::TypeLong, {0})
                   .Entry(iw::TagRowsPerStrip, iw::TypeShort, {2})
                   .Entry(iw::TagStripOffsets, iw::TypeShort, {512, 528})),  // the pair stays: several strips
         4},
    };
    for (const ClassCase& c : cases) {
        // The extended reading's class where it differs; the classic reading keeps its own.
        for (const iw::Reading reading : {iw::Reading::Extended, iw::Reading::Classic}) {
            if (reading == iw::Reading::Classic && !c.extendedClass) continue;
            SCOPED_TRACE(std::string(c.name) + (reading == iw::Reading::Classic ? ", classic" : ""));
            const int imageClass = reading == iw::Reading::Extended && c.extendedClass ? *c.extendedClass : c.imageClass;
            Session s;
            s.ctx.reading = reading;
            const std::string path = s.scratch.File("class.tif");
            ASSERT_TRUE(c.write(path));
            iw::TiffHandle h = s.Open(path);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(iw::DetectClass(*h), imageClass);
            EXPECT_EQ(h->imageClass, imageClass);
            EXPECT_TRUE(s.messages.empty());
            if (c.extraSamples >= 0) {
                EXPECT_EQ(h->stripInfo->extraSamples, c.extraSamples);
            }
        }
    }
}

std::string CompressionRefusal(const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, Cp932(Msg::CompressionUnsupported).c_str(), name);
    return text;
}

struct RefusalCase {
    const char* name;
    Writer write;
    std::vector<std::string> messages;
    std::optional<int> extendedClass = std::nullopt;   // the class the extended reading gives it
};

TEST(DetectClass, RefusesWhatItCannotRead) {
    // " Group 3 Faxで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません" as code page 932 bytes.
    const std::string group3 =
        " Group 3 Fax\x82\xc5\x88\xb3\x8fk\x82\xb3\x82\xea\x82\xbd\xcc\xa7\xb2\xd9\x82\xcc\x82\xbd\x82\xdf\x81"
        "A\x8c\xbb\xca\xde\xb0\xbc\xde\xae\xdd\x82\xc5\x82\xcd\x88\xb5\x82\xa6\x82\xdc\x82\xb9\x82\xf1";
    // "この形式のTIFFには対応していません"
    const std::string layout =
        "\x82\xb1\x82\xcc\x8c`\x8e\xae\x82\xccTIFF\x82\xc9\x82\xcd\x91\xce\x89\x9e\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1";
    auto compressed = [](std::uint16_t compression) {
        return Built(Handmade(1, 0).Entry(iw::TagCompression, iw::TypeShort, {compression}));
    };
    const std::vector<RefusalCase> cases = {
        {"Group 3 two-dimensional",
         Libtiff(With(Image(1, 1, 0), [](auto& i) { i.compression = 3; i.t4Options = 1; })), {group3}, iw::ClassBilevel},
        {"Group 3 uncompressed mode",
         Built(Handmade(1, 0).Entry(iw::TagCompression, iw::TypeShort, {3}).Entry(iw::TagT4Options, iw::TypeLong, {2})),
         {group3}},
        {"Group 4", Libtiff(With(Image(1, 1, 0), [](auto& i) { i.compression = 4; })), {CompressionRefusal("Group 4 Fax")}, iw::ClassBilevel},
        {"Deflate", Libtiff(With(Image(8, 1, 1), [](auto& i) { i.compression = 8; })), {CompressionRefusal("CCITT 1D/Word")}, iw::ClassGrey8},
        {"old Deflate", Libtiff(With(Image(8, 1, 1), [](auto& i) { i.compression = 32946; })), {CompressionRefusal("PackBits")}, iw::ClassGrey8},
        {"old JPEG", compressed(6), {CompressionRefusal("JPEG")}},
        {"RGB planar", Libtiff(With(Image(8, 3, 2), [](auto& i) { i.planar = 2; })), {layout}, iw::ClassRgb},
        {"tiled",
         Built(TiffBuilder()
                   .Entry(iw::TagImageWidth, iw::TypeShort, {16})
                   .Entry(iw::TagImageLength, iw::TypeShort, {16})
                   .Entry(iw::TagBitsPerSample, iw::TypeShort, {8})
                   .Entry(iw::TagPhotometric, iw::TypeShort, {1})
                   .Entry(322, iw::TypeShort, {16})
                   .Entry(323, iw::TypeShort, {16})
                   .Entry(324, iw::TypeLong, {8})
                   .Entry(325, iw::TypeLong, {256})),
         {layout},
         iw::ClassGrey8},
        {"strip offsets without values",
         Built(TiffBuilder()
                   .Entry(iw::TagImageWidth, iw::TypeShort, {8})
                   .Entry(iw::TagImageLength, iw::TypeShort, {4})
                   .Entry(iw::TagBitsPerSample, iw::TypeShort, {8})
                   .RawEntry(iw::TagStripOffsets, iw::TypeLong, 0, 8)),
         {layout}},
        {"16-bit grey, MaxSampleValue 65535", Libtiff(With(Image(16, 1, 1), [](auto& i) { i.maxSampleValue = 65535; })), {},
         iw::ClassGrey8},
        {"RGB 16 bits", Libtiff(Image(16, 3, 2)), {}, iw::ClassRgb},
        {"1 bit with the LZW predictor",
         Built(Handmade(1, 1).Entry(iw::TagCompression, iw::TypeShort, {5}).Entry(iw::TagPredictor, iw::TypeShort, {2})), {}},
        {"2 bits with the LZW predictor",
         Built(Handmade(2, 1).Entry(iw::TagCompression, iw::TypeShort, {5}).Entry(iw::TagPredictor, iw::TypeShort, {2})), {}},
        {"1-bit transparency mask", Built(Handmade(1, 4)), {}},
        {"RGBA 4 bits LZW with the predictor",
         Built(Handmade(4, 2)
                   .Entry(iw::TagSamplesPerPixel, iw::TypeShort, {4})
                   .Entry(iw::TagExtraSamples, iw::TypeShort, {2})
                   .Entry(iw::TagCompression, iw::TypeShort, {5})
                   .Entry(iw::TagPredictor, iw::TypeShort, {2})),
         {}},
        // Samples per pixel are completed only after the planar check.
        {"planar without SamplesPerPixel", Built(Handmade(8, 1).Entry(iw::TagPlanarConfig, iw::TypeShort, {2})), {layout}},
        {"one sample, planar, no strip table",
         Built(Handmade(8, 1).Entry(iw::TagPlanarConfig, iw::TypeShort, {2}).Entry(iw::TagSamplesPerPixel, iw::TypeShort, {1})),
         {}},
    };
    // The classic reading's refusals; the extended one reads the layouts and compressions
    // that have an extended class.
    for (const RefusalCase& c : cases) {
        for (const iw::Reading reading : {iw::Reading::Classic, iw::Reading::Extended}) {
            const bool takes = reading == iw::Reading::Extended && c.extendedClass;
            SCOPED_TRACE(std::string(c.name) + (reading == iw::Reading::Classic ? ", classic" : ", extended"));
            Session s;
            s.ctx.reading = reading;
            const std::string path = s.scratch.File("refused.tif");
            ASSERT_TRUE(c.write(path));
            iw::TiffHandle h = s.Open(path);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(iw::DetectClass(*h), takes ? *c.extendedClass : -1);
            EXPECT_EQ(h->imageClass, takes ? *c.extendedClass : 0);
            EXPECT_EQ(s.messages, takes ? std::vector<std::string>{} : c.messages);
        }
    }
}

// A compression neither reading reads is named truly by the extended reading and by
// the classic table's ranges in the classic one; one the extended reading reads
// (extended null) is still refused by the classic one.
TEST(DetectClass, NamesARefusedCompressionByItsReading) {
    struct Case {
        std::uint16_t code;
        const char* extended;
        const char* classic;
    };
    const Case cases[] = {
        {9, "JBIG B&W", "CCITT 1D/Word"},      {10, "JBIG Color", "CCITT 1D/Word"}, {11, "UnKnown", "CCITT 1D/Word"},
        {32766, "NeXT", "CCITT 1D/Word"},      {32771, "CCITT 1D/Word", "CCITT 1D/Word"},
        {32772, "UnKnown", "PackBits"},        {32809, "ThunderScan", "PackBits"}, {32895, "IT8CTPAD", "PackBits"},
        {32896, "IT8LW", "PackBits"},          {32897, "IT8MP", "PackBits"},       {32898, "IT8BL", "PackBits"},
        {32908, "PixarFilm", "PackBits"},      {32909, "PixarLog", "PackBits"},    {32947, "DCS", "PackBits"},
        {34661, nullptr, "PackBits"},           {34676, "SGILog", "PackBits"},      {34677, "SGILog24", "PackBits"},
        {34712, "JPEG 2000", "PackBits"},      {34887, nullptr, "PackBits"},        {34925, nullptr, "PackBits"},
        {50000, nullptr, "PackBits"},           {50001, nullptr, "PackBits"},        {50002, nullptr, "PackBits"},
        {65535, "UnKnown", "PackBits"},
    };
    for (const Case& c : cases) {
        for (const iw::Reading reading : {iw::Reading::Extended, iw::Reading::Classic}) {
            const bool extended = reading == iw::Reading::Extended;
            if (extended && c.extended == nullptr) continue;
            SCOPED_TRACE(std::to_string(c.code) + (extended ? " extended" : " classic"));
            Session s;
            s.ctx.reading = reading;
            iw::TiffHandle h = s.Open(s.Write(Handmade(1, 0).Entry(iw::TagCompression, iw::TypeShort, {c.code}).Build()));
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(iw::DetectClass(*h), -1);
            EXPECT_EQ(s.messages, std::vector<std::string>{CompressionRefusal(extended ? c.extended : c.classic)});
            EXPECT_EQ(s.ctx.status, iw::Status::classRefused);
        }
    }
}

TEST(DetectClass, WorksOutTheStripLayout) {
    struct Case {
        const char* name;
        std::function<void(TiffBuilder&)> add;
        std::uint32_t rowsPerStrip;
        std::uint16_t stripsPerImage;
        std::uint16_t directRead;
    };
    auto offsets = [](std::uint32_t n) {
        std::vector<std::uint32_t> v(n);
        for (std::uint32_t i = 0; i < n; ++i) v[i] = 8 + 80 * i;
        return v;
    };
    const std::vector<Case> cases = {
        {"RowsPerStrip 8, 13 strips",
         [&](TiffBuilder& b) { b.Entry(278, 3, {8}).Entry(284, 3, {1}).Entry(273, 4, offsets(13)); }, 8, 13, 0},
        {"stated RowsPerStrip is kept", [&](TiffBuilder& b) { b.Entry(278, 3, {25}).Entry(284, 3, {1}).Entry(273, 4, offsets(4)); },
         25, 4, 0},
        {"no RowsPerStrip, chunky, 4 strips", [&](TiffBuilder& b) { b.Entry(284, 3, {1}).Entry(273, 4, offsets(4)); }, 25, 4, 0},
        {"no RowsPerStrip, no PlanarConfiguration, 4 strips", [&](TiffBuilder& b) { b.Entry(273, 4, offsets(4)); }, 100, 1, 1},
        {"no RowsPerStrip, more strips than rows", [&](TiffBuilder& b) { b.Entry(284, 3, {1}).Entry(273, 4, offsets(200)); }, 1,
         100, 0},
        {"one strip", [](TiffBuilder& b) { b.Entry(273, 4, {8}); }, 100, 1, 1},
        {"RowsPerStrip above the length", [](TiffBuilder& b) { b.Entry(278, 4, {1000}).Entry(273, 4, {8}); }, 1000, 1, 1},
        {"RowsPerStrip below the length, one offset", [](TiffBuilder& b) { b.Entry(278, 3, {10}).Entry(273, 4, {8}); }, 100, 1, 1},
        {"RowsPerStrip 0", [](TiffBuilder& b) { b.Entry(278, 3, {0}).Entry(273, 4, {8}); }, 100, 1, 1},
        {"PackBits", [](TiffBuilder& b) { b.Entry(273, 4, {8}).Entry(259, 3, {32773}); }, 100, 1, 0},
        {"photometric 14", [](TiffBuilder& b) { b.Entry(273, 4, {8}).Entry(262, 3, {14}); }, 100, 1, 0},
        {"SHORT pair of strips", [](TiffBuilder& b) { b.Entry(278, 3, {50}).Entry(273, 3, {8, 808}).Entry(279, 3, {800, 800}); },
         50, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        b.Entry(256, 3, {8}).Entry(257, 3, {100}).Entry(258, 3, {8}).Entry(262, 3, {1});
        c.add(b);
        Session s;
        iw::TiffHandle h = s.OpenBytes(b.Build());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(iw::DetectClass(*h), 4);
        EXPECT_EQ(h->rowsPerStrip, c.rowsPerStrip);
        EXPECT_EQ(h->stripsPerImage, c.stripsPerImage);
        EXPECT_EQ(h->stripInfo->directRead, c.directRead);
    }
}

TEST(DetectClass, KeepsBothHalvesOfShortStripPairs) {
    for (bool macBinary : {false, true}) {
        SCOPED_TRACE(macBinary);
        TiffBuilder b;
        b.Data(Bytes(100, 0x11));
        b.Entry(256, 3, {10}).Entry(257, 3, {10}).Entry(258, 3, {8}).Entry(262, 3, {1}).Entry(278, 3, {5});
        b.Entry(273, 3, {8, 70}).Entry(279, 3, {50, 38});
        Session s;
        iw::TiffHandle h = s.OpenBytes(macBinary ? b.BuildMacBinary() : b.Build());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(iw::DetectClass(*h), 4);
        EXPECT_EQ(h->stripsPerImage, 2);
        EXPECT_EQ(h->stripOffset, 8u + (macBinary ? 128 : 0));
        EXPECT_EQ(h->stripByteCount, 0u);
        const iw::IfdEntry* offsets = iw::FindTag(*h, iw::TagStripOffsets);
        const iw::IfdEntry* counts = iw::FindTag(*h, iw::TagStripByteCounts);
        ASSERT_NE(offsets, nullptr);
        ASSERT_NE(counts, nullptr);
        EXPECT_EQ(offsets->inlineValues, 1);
        EXPECT_EQ(offsets->count, 2u);
        EXPECT_EQ(offsets->value, 8u | 70u << 16);
        EXPECT_EQ(counts->inlineValues, 1);
        EXPECT_EQ(counts->value, 50u | 38u << 16);
    }
}

TEST(DetectClass, SamplesAndBitsFromEntriesThatDidNotFit) {
    // Three SHORT samples per pixel stated as a list, bits as a list that does not fit.
    TiffBuilder b = Handmade(8, 2);
    b.Entry(iw::TagSamplesPerPixel, iw::TypeShort, {3, 3, 3}).Entry(iw::TagBitsPerSample, iw::TypeShort, {8, 8, 8, 8});
    Session s;
    iw::TiffHandle h = s.OpenBytes(b.Build());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(iw::DetectClass(*h), 5);
    // The first BitsPerSample entry (8 in the entry) wins the field; the count of the
    // second decides the samples.
    EXPECT_EQ(h->bitsPerSample, 8);
    EXPECT_EQ(h->samplesPerPixel, 4);
    EXPECT_EQ(h->stripInfo->extraSamples, 1);
    EXPECT_EQ(s.ctx.tagimgCount, 0);
}

TEST(LoadResolution, TakesQuotientsAndNeedsBothTags) {
    struct Case {
        const char* name;
        std::function<void(TiffBuilder&)> add;
        int result;
        double x, y;
    };
    const std::vector<Case> cases = {
        {"rationals", [](TiffBuilder& b) { b.Entry(282, 5, {300, 1}).Entry(283, 5, {1200, 16}); }, 0, 300.0, 75.0},
        {"denominator 0", [](TiffBuilder& b) { b.Entry(282, 5, {300, 0}).Entry(283, 5, {0, 0}); }, 0, 1.0, 1.0},
        {"full 32-bit numbers", [](TiffBuilder& b) { b.Entry(282, 5, {0xFFFFFFFF, 1}).Entry(283, 5, {3, 0xFFFFFFFF}); }, 0,
         4294967295.0, 3.0 / 4294967295.0},
        {"SHORT and LONG", [](TiffBuilder& b) { b.Entry(282, 3, {72}).Entry(283, 4, {96}); }, 0, 72.0, 96.0},
        {"no YResolution", [](TiffBuilder& b) { b.Entry(282, 5, {150, 1}); }, -1, 150.0, 0.0},
        {"no XResolution", [](TiffBuilder& b) { b.Entry(283, 5, {150, 1}); }, -1, 0.0, 0.0},
        {"rational without values", [](TiffBuilder& b) { b.RawEntry(282, 5, 0, 8).Entry(283, 5, {1, 1}); }, -1, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        c.add(b);
        Session s;
        iw::TiffHandle h = s.OpenBytes(b.Build());
        ASSERT_NE(h, nullptr);
        ASSERT_GE(iw::ReadDirectory(*h, 1), 1);
        EXPECT_EQ(iw::LoadResolution(*h), c.result);
        EXPECT_DOUBLE_EQ(h->xResolution, c.x);
        EXPECT_DOUBLE_EQ(h->yResolution, c.y);
        EXPECT_EQ(s.ctx.tagimgCount, 0);
        EXPECT_TRUE(s.messages.empty());
    }
}

TEST(Attributes, PredictorAndT4Options) {
    TiffBuilder b;
    b.Entry(iw::TagPredictor, iw::TypeShort, {2}).Entry(iw::TagT4Options, iw::TypeLong, {0x80000005});
    Session s;
    iw::TiffHandle h = s.OpenBytes(b.Build());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(iw::ReadDirectory(*h, 1), 2);
    EXPECT_EQ(iw::PredictorOf(*h), 2);
    EXPECT_EQ(iw::T4OptionsOf(*h), 0x80000005u);
    h->ifdList.clear();
    EXPECT_EQ(iw::PredictorOf(*h), 1);
    EXPECT_EQ(iw::T4OptionsOf(*h), 0u);
    h->ifdList.push_back(iw::IfdEntry{iw::TagPredictor, iw::TypeShort, 1, 1, 3});
    EXPECT_EQ(iw::PredictorOf(*h), 1);
}

TEST(Attributes, CompressionAndClassNames) {
    const std::pair<std::uint16_t, const char*> compressions[] = {
        {0, "UnKnown"}, {1, "Un"}, {2, "CCITT 1D"}, {3, "Group 3 Fax"}, {4, "Group 4 Fax"}, {5, "LZW"}, {6, "JPEG"},
        {7, "CCITT 1D/Word"}, {32771, "CCITT 1D/Word"}, {32772, "PackBits"}, {32773, "PackBits"}, {65535, "PackBits"},
    };
    iw::TIFFIMG h;
    for (const auto& [value, name] : compressions) {
        h.compression = value;
        EXPECT_STREQ(iw::CompressionName(h), name) << value;
    }
    const char* const names[] = {
        "UnKnown", "Class B", "Class G 2 BitsSample", "Class G 4 BitsSample", "Class G 8 BitsSample", "Class R",
        "Class P 1 BitsSample", "Class P 2 BitsSample", "Class P 4 BitsSample", "Class P 8 BitsSample",
        "Class Towns  16 Color", "Class Towns 256 Color", "Class Towns 32K Color", "Class S", "Class Y",
        "Class R CIELAB.",
    };
    for (int c = 0; c <= 15; ++c) EXPECT_STREQ(iw::ClassName(c), names[c]) << c;
    EXPECT_STREQ(iw::ClassName(16), "UnKnown");
    EXPECT_STREQ(iw::ClassName(-1), "UnKnown");
}

}  // namespace
