// The class converters on hand-built handles: bit and nibble orders, the predictor, the
// alpha blend, the colour classes, and rows whose geometry does not fit the class.
#include <gtest/gtest.h>

#include "convert/select.h"
#include "tests/convert/hand_built.h"

namespace {

using namespace imgwork;
using convert_test::Bytes;
using convert_test::ExtraSamplesRecord;
using convert_test::Grey;
using convert_test::HandBuilt;
using convert_test::PaletteEntry;
using convert_test::Rgb;
using convert_test::RunConverter;
using convert_test::Towns16Palette;
using convert_test::Towns256Entry;

struct RowCase {
    const char* name;
    std::int16_t imageClass;
    std::uint16_t bits;
    std::uint16_t samples;
    std::uint16_t width;
    Bytes row;
    std::vector<Rgb> expected;
    std::uint16_t fillOrder = 1;
    bool predictor = false;
    std::vector<std::uint32_t> extraSamples = {};  // the ExtraSamples tag; empty: none
    std::uint16_t mask = 0;
    std::uint16_t photometric = 1;
    std::int16_t byteOrder = 0;
};

const Rgb White{255, 255, 255}, Black{0, 0, 0};

const RowCase RowCases[] = {
    // Packed pixels and both bit orders.
    {"bilevel 0xA0, fill order 1", 1, 1, 1, 3, {0xA0}, {White, Black, White}},
    {"bilevel 0xA0, fill order 2", 1, 1, 1, 3, {0xA0}, {Black, Black, Black}, 2},
    {"bilevel raw", 1, 1, 1, 3, {0xA0}, {Grey(1), Grey(0), Grey(1)}, 1, false, {}, 25},
    {"bilevel WhiteIsZero", 1, 1, 1, 3, {0xA0}, {Black, White, Black}, 1, false, {}, 0, 0},
    {"bilevel across bytes, fill order 2", 1, 1, 1, 10, {0x01, 0x02},
     {White, Black, Black, Black, Black, Black, Black, Black, Black, White}, 2},
    {"palette 1", 6, 1, 1, 2, {0x40}, {PaletteEntry(0), PaletteEntry(1)}},
    {"2-bit 0x1B, fill order 1", 2, 2, 1, 4, {0x1B}, {Grey(0), Grey(1), Grey(2), Grey(3)}, 1, false, {}, 2},
    {"2-bit 0x1B, fill order 2", 2, 2, 1, 4, {0x1B}, {Grey(3), Grey(2), Grey(1), Grey(0)}, 2, false, {}, 2},
    {"2-bit ramp", 2, 2, 1, 4, {0x1B}, {Black, Grey(85), Grey(170), White}},
    {"palette 2, second byte", 7, 2, 1, 5, {0x00, 0x80}, {PaletteEntry(0), PaletteEntry(0), PaletteEntry(0),
                                                          PaletteEntry(0), PaletteEntry(2)}},
    {"4-bit 0x3A high-first", 3, 4, 1, 2, {0x3A}, {Grey(3), Grey(10)}, 1, false, {}, 8},
    {"4-bit 0x3A low-first", 3, 4, 1, 2, {0x3A}, {Grey(10), Grey(3)}, 2, false, {}, 8},
    {"4-bit ramp", 3, 4, 1, 3, {0x0F, 0x70}, {Black, White, Grey(7 * 17)}},
    {"4-bit predictor", 3, 4, 1, 2, {0x3A}, {Grey(3), Grey(13)}, 1, true, {}, 8},
    // 9 + 10 is 19, and 19 modulo 16 is what a differencing writer stored.
    {"4-bit predictor wraps modulo 16", 3, 4, 1, 2, {0x9A}, {Grey(9), Grey(3)}, 1, true, {}, 8},
    {"4-bit predictor across bytes", 8, 4, 1, 3, {0xF1, 0x20}, {PaletteEntry(15), PaletteEntry(0), PaletteEntry(2)},
     1, true},
    {"4-bit one pixel with predictor", 3, 4, 1, 1, {0x5F}, {Grey(5)}, 1, true, {}, 8},
    {"towns 16", 10, 4, 1, 2, {0xC9}, {Towns16Palette[9], Towns16Palette[12]}, 2},
    {"towns 16 raw", 10, 4, 1, 2, {0xC9}, {Grey(9), Grey(12)}, 2, false, {}, 25},
    // One 8-bit sample.
    {"8-bit grey predictor", 4, 8, 1, 3, {10, 5, 250}, {Grey(10), Grey(15), Grey(9)}, 1, true},
    {"8-bit grey WhiteIsZero", 4, 8, 1, 2, {0, 200}, {White, Grey(55)}, 1, false, {}, 0, 0},
    {"palette 8", 9, 8, 1, 2, {3, 250}, {PaletteEntry(3), PaletteEntry(250)}},
    {"palette 8 raw, predictor", 9, 8, 1, 2, {3, 250}, {Grey(3), Grey(253)}, 1, true, {}, 25},
    {"towns 256", 11, 8, 1, 1, {0xB5}, {{191, 191, 127}}},
    {"grey + extra, no alpha", 4, 8, 2, 2, {200, 77, 30, 0}, {Grey(200), Grey(30)}, 1, false, {0}},
    {"grey + unassociated alpha", 4, 8, 2, 2, {200, 128, 30, 0}, {Grey(100), Grey(0)}, 1, false, {2}},
    {"grey + associated alpha", 4, 8, 2, 2, {255, 255, 30, 0}, {Grey(254), Grey(0)}, 1, false, {1}},
    {"grey + alpha raw", 4, 8, 2, 2, {200, 77, 30, 0}, {Grey(200), Grey(30)}, 1, false, {2}, 16},
    {"grey + alpha, predictor", 4, 8, 2, 2, {100, 255, 100, 129}, {Grey(99), Grey(100)}, 1, true, {2}},
    {"palette + alpha blends the entry", 9, 8, 2, 1, {40, 128}, {{20, 107, 57}}, 1, false, {2}},
    {"grey + two unspecified extras", 4, 8, 3, 2, {9, 1, 2, 8, 3, 4}, {Grey(9), Grey(8)}, 1, false, {0, 0}},
    // RGB.
    {"rgb 8", 5, 8, 3, 2, {1, 2, 3, 250, 128, 0}, {{1, 2, 3}, {250, 128, 0}}},
    {"rgb 8 predictor", 5, 8, 3, 2, {10, 20, 30, 250, 1, 255}, {{10, 20, 30}, {4, 21, 29}}, 1, true},
    {"rgba, alpha 0", 5, 8, 4, 1, {200, 100, 50, 0}, {Black}, 1, false, {2}},
    {"rgba, alpha 128", 5, 8, 4, 1, {200, 100, 50, 128}, {{100, 50, 25}}, 1, false, {2}},
    {"rgba, alpha 255", 5, 8, 4, 1, {255, 255, 255, 255}, {{254, 254, 254}}, 1, false, {2}},
    {"rgba without alpha rule", 5, 8, 4, 1, {200, 100, 50, 0}, {{200, 100, 50}}, 1, false, {0}},
    {"rgba predictor", 5, 8, 4, 2, {200, 100, 50, 255, 0, 0, 0, 129}, {{199, 99, 49}, {100, 50, 25}}, 1, true,
     {2}},
    // 4-bit results are widened as the 4-bit ramp is: 15 8 4 become 255 136 68.
    {"rgb 4 0xF8 0x4F", 5, 4, 4, 1, {0xF8, 0x4F}, {{255, 136, 68}}},
    {"rgb 4 low-first", 5, 4, 4, 1, {0x8F, 0xF4}, {{255, 136, 68}}, 2},
    {"rgb 4 with alpha 8", 5, 4, 4, 1, {0xF8, 0x48}, {{7 * 17, 4 * 17, 2 * 17}}, 1, false, {2}},
    {"rgb 4 with alpha 0", 5, 4, 4, 1, {0xFF, 0xF0}, {Black}, 1, false, {1}},
    // FM Towns 32K words.
    {"towns 32k big-endian", 12, 16, 1, 5, {0x7F, 0xFF, 0x00, 0x1F, 0x03, 0xE0, 0x7C, 0x00, 0x80, 0x00},
     {White, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}, Black}, 1, false, {}, 0, 1, 128},
    {"towns 32k little-endian", 12, 16, 1, 2, {0x7C, 0x00, 0xFF, 0x7F}, {{24, 0, 230}, White}},
    // CMYK.
    {"cmyk", 13, 8, 4, 2, {0, 0, 0, 0, 200, 0, 0, 100}, {White, {0, 155, 155}}},
    {"cmyk predictor", 13, 8, 4, 2, {10, 0, 0, 0, 5, 0, 0, 250}, {{245, 255, 255}, {0, 5, 5}}, 1, true},
};

TEST(Converters, TurnRowsIntoEntries) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        HandBuilt h(c.imageClass, c.bits, c.samples, c.width);
        h.image.photometric = c.photometric;
        h.image.fillOrder = c.fillOrder;
        h.image.lzwPredictor = c.predictor ? 1 : 0;
        h.image.byteOrder = c.byteOrder;
        h.ctx.outputMask = c.mask;
        const auto record = ExtraSamplesRecord(c.extraSamples);
        const RowConverter converter = convert::SelectConverterWith(h.image, c.extraSamples.empty() ? nullptr : record.get());
        ASSERT_NE(converter, nullptr);
        h.PrepareAsLibrary(static_cast<std::uint16_t>(c.extraSamples.size()));
        ASSERT_EQ(h.image.stripInfo->rowBytes, c.row.size());
        EXPECT_EQ(RunConverter(converter, h.image, c.row), c.expected);
    }
}

TEST(Converters, ReadCcittRowsFirstBitHighestWhateverTheFillOrder) {
    // The CCITT decoders write rows first bit highest; other rows keep the file's order.
    const struct {
        const char* name;
        std::uint16_t compression;
        std::size_t whitePixel;
    } cases[] = {{"uncompressed", 1, 7}, {"PackBits", 32773, 7}, {"CCITT RLE", 2, 0}, {"Group 3", 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandBuilt h(1, 1, 1, 8);
        h.image.fillOrder = 2;
        h.image.compression = c.compression;
        const RowConverter converter = convert::SelectConverterWith(h.image, nullptr);
        h.PrepareAsLibrary();
        const std::vector<Rgb> entries = RunConverter(converter, h.image, {0x80});
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], i == c.whitePixel ? White : Black) << i;
        EXPECT_EQ(h.image.fillOrder, 2);
    }
}

TEST(Converters, ExpandEveryBilevelByteInBothBitOrders) {
    // All 256 byte values, then a part byte; through the colour table and raw, where the
    // 1-bit palette's entries differ in every component.
    struct Case {
        std::int16_t imageClass;
        std::uint16_t mask;
        std::uint16_t fillOrder;
        Rgb zero, one;
    };
    const Case cases[] = {{1, 0, 1, Black, White},
                          {1, 0, 2, Black, White},
                          {1, 25, 1, Grey(0), Grey(1)},
                          {1, 25, 2, Grey(0), Grey(1)},
                          {6, 0, 1, PaletteEntry(0), PaletteEntry(1)},
                          {6, 0, 2, PaletteEntry(0), PaletteEntry(1)}};
    Bytes row(257);
    for (unsigned b = 0; b < 256; ++b) row[b] = static_cast<std::uint8_t>(b);
    row[256] = 0xA5;
    const std::uint16_t width = 256 * 8 + 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.imageClass << " mask " << c.mask << " fill order " << c.fillOrder);
        HandBuilt h(c.imageClass, 1, 1, width);
        h.image.fillOrder = c.fillOrder;
        h.ctx.outputMask = c.mask;
        const RowConverter converter = convert::SelectConverterWith(h.image, nullptr);
        ASSERT_NE(converter, nullptr);
        h.PrepareAsLibrary();
        const std::vector<Rgb> entries = RunConverter(converter, h.image, row);
        ASSERT_EQ(entries.size(), width);
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = c.fillOrder == 1 ? 7 - i % 8 : i % 8;
            ASSERT_EQ(entries[i], ((row[i / 8] >> shift) & 1) != 0 ? c.one : c.zero) << i;
        }
    }
}

TEST(Converters, CoverEveryValueOfTheirTables) {
    // Every 8-bit value of a palette and of the towns 256 image looks up its own entry.
    for (std::int16_t imageClass : {9, 11}) {
        HandBuilt h(imageClass, 8, 1, 256);
        const RowConverter converter = convert::SelectConverterWith(h.image, nullptr);
        h.PrepareAsLibrary();
        Bytes row(256);
        for (unsigned i = 0; i < 256; ++i) row[i] = static_cast<std::uint8_t>(i);
        const std::vector<Rgb> entries = RunConverter(converter, h.image, row);
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(entries[i], imageClass == 9 ? PaletteEntry(i) : Towns256Entry(i)) << i;
    }
}

// Geometries the class does not lead one to expect: the converter reads only the
// row's bytes, writes W entries, and leaves zero entries where the row holds no pixel.
struct MisfitCase {
    const char* name;
    std::int16_t imageClass;
    std::uint16_t bits;
    std::uint16_t samples;
    std::uint16_t width;
    std::uint32_t rowBytes, bytesPerPixel;
    std::uint16_t extraSamples;
    std::vector<std::uint32_t> extraTag;
    Bytes row;
    std::vector<Rgb> expected;
    bool predictor = false;
};

const MisfitCase MisfitCases[] = {
    // One byte per pixel, whatever the extra samples: no alpha to blend.
    {"towns 256 with an alpha", 11, 8, 2, 3, 3, 1, 1, {2}, {0xB5, 0, 0xFF},
     {{191, 191, 127}, Black, White}},
    {"grey with an alpha but one byte per pixel", 4, 8, 1, 2, 2, 1, 1, {2}, {7, 9}, {Grey(7), Grey(9)}},
    {"rgb with a stray extra count", 5, 8, 3, 2, 6, 3, 1, {2}, {1, 2, 3, 4, 5, 6}, {{1, 2, 3}, {4, 5, 6}}},
    {"rgb with fewer than three samples", 5, 8, 1, 3, 3, 1, 0, {}, {1, 2, 3}, {{1, 2, 3}, Black, Black}},
    {"rgba row short by a byte", 5, 8, 4, 2, 7, 4, 1, {2}, {1, 2, 3, 255, 5, 6, 7}, {{0, 1, 2}, Black}},
    {"cmy without black", 13, 8, 3, 2, 6, 3, 0, {}, {0, 55, 255, 10, 0, 0}, {{255, 200, 0}, {245, 255, 255}}},
    {"cmyk with an alpha", 13, 8, 5, 2, 10, 5, 1, {2}, {0, 0, 0, 100, 9, 5, 0, 0, 0, 9},
     {{155, 155, 155}, {250, 255, 255}}},
    {"cmyk predictor skips the alpha", 13, 8, 5, 2, 10, 5, 1, {2}, {0, 0, 0, 100, 9, 5, 0, 0, 0, 9},
     {{155, 155, 155}, {150, 155, 155}}, true},
    {"cmyk with two samples", 13, 8, 2, 2, 4, 2, 0, {}, {1, 2, 3, 4}, {Black, Black}},
    {"bilevel row short of W", 1, 1, 1, 10, 1, 1, 0, {}, {0xFF}, {White, White, White, White, White, White, White,
                                                                   White, Black, Black}},
    {"4-bit row short of W", 3, 4, 1, 3, 1, 1, 0, {}, {0xF0}, {White, White, Black}, true},
    {"8-bit row short of W", 4, 8, 1, 3, 2, 1, 0, {}, {4, 5}, {Grey(4), Grey(5), Black}},
    {"towns 32k odd row", 12, 16, 1, 2, 3, 2, 0, {}, {0xFF, 0x7F, 0x7F}, {White, Black}},
    {"rgb 4 odd row", 5, 4, 4, 2, 3, 2, 0, {}, {0xFF, 0xF0, 0xFF}, {White, Black}},
    {"no strip bytes", 9, 8, 1, 2, 0, 1, 0, {}, {}, {Black, Black}},
    {"width 0", 5, 8, 3, 0, 3, 3, 0, {}, {1, 2, 3}, {}},
};

TEST(Converters, StayInsideRowsThatDoNotFitTheirClass) {
    for (const MisfitCase& c : MisfitCases) {
        SCOPED_TRACE(c.name);
        HandBuilt h(c.imageClass, c.bits, c.samples, c.width);
        h.image.lzwPredictor = c.predictor ? 1 : 0;
        const auto record = ExtraSamplesRecord(c.extraTag);
        const RowConverter converter = convert::SelectConverterWith(h.image, c.extraTag.empty() ? nullptr : record.get());
        ASSERT_NE(converter, nullptr);
        h.PrepareAsLibrary();
        h.SetGeometry(c.rowBytes, c.bytesPerPixel, c.extraSamples);
        ASSERT_EQ(c.row.size(), c.rowBytes);
        EXPECT_EQ(RunConverter(converter, h.image, c.row), c.expected);
    }
}

TEST(Converters, NeverIndexAMissingOrShortTable) {
    struct Missing {
        std::int16_t imageClass;
        std::uint16_t bits, samples;
        Bytes row;
    };
    const Missing cases[] = {{1, 1, 1, {0xFF}}, {2, 2, 1, {0xFF}}, {8, 4, 1, {0xFF}}, {9, 8, 1, {0xFF}},
                             {5, 8, 3, {9, 9, 9}}, {5, 4, 4, {0xFF, 0xFF}}, {13, 8, 4, {1, 2, 3, 4}}};
    for (const Missing& c : cases) {
        SCOPED_TRACE(c.imageClass);
        const std::uint16_t width = c.bits == 1 ? 8 : c.bits == 2 ? 4 : c.bits == 4 && c.samples == 1 ? 2 : 1;
        for (bool empty : {true, false}) {
            HandBuilt h(c.imageClass, c.bits, c.samples, width);
            const RowConverter converter = convert::SelectConverterWith(h.image, nullptr);
            h.PrepareAsLibrary();
            h.image.invertTable.reset();
            h.SetClut(empty ? std::vector<Rgb>{} : std::vector<Rgb>(h.image.clutRed.size() - 1, White));
            EXPECT_EQ(RunConverter(converter, h.image, c.row), std::vector<Rgb>(width, Black));
        }
    }
}

}  // namespace
