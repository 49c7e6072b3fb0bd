// Index rows: a class handed out unconverted gives, byte for byte, the value its
// converter repeats in each entry, whatever the bit order, predictor or row geometry.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/select.h"
#include "tests/convert/hand_built.h"

namespace {

using namespace imgwork;
using convert_test::Bytes;
using convert_test::HandBuilt;

struct IndexCase {
    const char* name;
    std::int16_t imageClass;
    std::uint16_t bits;
    std::uint16_t samples;
    std::uint16_t width;
    std::uint16_t fillOrder;
    std::uint16_t compression;
    bool predictor;
    std::uint16_t extraSamples;   // with samples 2: the value then an extra sample
    std::int64_t rowBytes;        // -1: the class's own geometry
};

const IndexCase IndexCases[] = {
    {"bilevel, whole bytes", 1, 1, 1, 24, 1, CompressionNone, false, 0, -1},
    {"bilevel, a part byte", 1, 1, 1, 21, 1, CompressionNone, false, 0, -1},
    {"bilevel, fill order 2", 6, 1, 1, 19, 2, CompressionPackBits, false, 0, -1},
    {"bilevel from CCITT keeps its high-first bits", 1, 1, 1, 19, 2, CompressionGroup3, false, 0, -1},
    {"1-bit palette from Group 4 keeps its high-first bits", 6, 1, 1, 19, 2, CompressionGroup4, false, 0, -1},
    {"bilevel row short of W", 1, 1, 1, 30, 1, CompressionNone, false, 0, 2},
    {"2-bit, fill order 2", 7, 2, 1, 13, 2, CompressionNone, false, 0, -1},
    {"4-bit palette", 8, 4, 1, 11, 1, CompressionNone, false, 0, -1},
    {"4-bit palette, fill order 2, predictor", 8, 4, 1, 11, 2, CompressionLzw, true, 0, -1},
    {"towns 16 is low-first", 10, 4, 1, 9, 1, CompressionNone, false, 0, -1},
    {"8-bit grey", 4, 8, 1, 37, 1, CompressionNone, false, 0, -1},
    {"8-bit grey, predictor", 4, 8, 1, 37, 1, CompressionLzw, true, 0, -1},
    {"8-bit palette with an extra sample", 9, 8, 2, 17, 1, CompressionNone, false, 1, -1},
    {"8-bit grey with an extra sample, predictor", 4, 8, 2, 17, 1, CompressionLzw, true, 1, -1},
    {"8-bit row short of W", 9, 8, 1, 10, 1, CompressionNone, false, 0, 6},
    {"width 0", 9, 8, 1, 0, 1, CompressionNone, false, 0, -1},
};

TEST(IndexRows, GiveTheValueTheConverterRepeats) {
    for (const IndexCase& c : IndexCases) {
        SCOPED_TRACE(c.name);
        HandBuilt h(c.imageClass, c.bits, c.samples, c.width);
        h.image.fillOrder = c.fillOrder;
        h.image.compression = c.compression;
        h.image.lzwPredictor = c.predictor ? 1 : 0;
        h.ctx.outputMask = 0xFFFF;
        const RowConverter converter = convert::SelectConverterWith(h.image, nullptr);
        ASSERT_NE(converter, nullptr);
        ASSERT_NE(PassThroughOf(h.image), 0);
        const IndexRowMaker maker = SelectIndexRows(h.image);
        ASSERT_NE(maker, nullptr);
        h.PrepareAsLibrary(c.extraSamples);
        if (c.rowBytes >= 0) h.SetGeometry(static_cast<std::uint32_t>(c.rowBytes), h.image.stripInfo->bytesPerPixel, c.extraSamples);

        Bytes row(h.image.stripInfo->rowBytes);
        std::uint32_t seed = 2463534242u;
        for (std::uint8_t& b : row) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            b = static_cast<std::uint8_t>(seed);
        }
        Bytes entries(3 * std::size_t{c.width} + 1, 0xEE);
        converter(h.image, row.data(), entries.data());
        // The index row lands in a buffer with a guard byte past its W bytes.
        Bytes out(std::size_t{c.width} + 1, 0xEE);
        const std::uint8_t* bytes = maker(h.image, row.data(), out.data());
        for (std::uint32_t i = 0; i < c.width; ++i) ASSERT_EQ(bytes[i], entries[3 * i]) << "pixel " << i;
        EXPECT_EQ(out[c.width], 0xEE);
    }
}

TEST(IndexRows, HandAPlainEightBitRowOutAsItIs) {
    HandBuilt h(9, 8, 1, 5);
    h.ctx.outputMask = 0xFFFF;
    ASSERT_NE(convert::SelectConverterWith(h.image, nullptr), nullptr);
    h.PrepareAsLibrary();
    const Bytes row = {1, 2, 3, 4, 5};
    Bytes out(5);
    EXPECT_EQ(SelectIndexRows(h.image)(h.image, row.data(), out.data()), row.data());
}

TEST(IndexRows, AreNoneForAConvertedClass) {
    for (const std::uint16_t mask : {0, 25}) {
        HandBuilt h(2, 2, 1, 4);   // 25 has no bit for 2-bit grey
        h.ctx.outputMask = mask;
        ASSERT_NE(convert::SelectConverterWith(h.image, nullptr), nullptr);
        EXPECT_EQ(SelectIndexRows(h.image), nullptr);
    }
}

}  // namespace
