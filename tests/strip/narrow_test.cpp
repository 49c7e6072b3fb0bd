// Wide samples narrowed to 8 bits and the predictor undone at their full width.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "strip/narrow.h"

namespace {

using imgwork::NarrowValue;
using imgwork::SampleNarrower;
using imgwork::UndoPredictor;
using imgwork::UndoPredictorNarrowed;
using Bytes = std::vector<std::uint8_t>;

TEST(Narrow, RoundsToTheNearestEightBitValue) {
    const struct {
        std::uint32_t v;
        unsigned bits;
        std::uint8_t want;
    } cases[] = {
        {0, 16, 0},       {65535, 16, 255},  {128, 16, 0},   {129, 16, 1},  // 128.5 / 257 lies between
        {32767, 16, 127}, {32768, 16, 128},  {4095, 12, 255}, {8, 12, 0},   {9, 12, 1},
        {511, 9, 255},    {1, 9, 0},         {2, 9, 1},       {0xFFFFFFFF, 32, 255},
        {0x80000000, 32, 128}, {0x7FFFFFFF, 32, 127}, {0xFFFFFF, 24, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " of " + std::to_string(c.bits) + " bits");
        EXPECT_EQ(NarrowValue(c.v, c.bits), c.want);
    }
}

// Every 16-bit value, in either byte order and either step, narrows as the formula says.
TEST(Narrow, SixteenBitSamplesNarrowByTheFormula) {
    for (const bool bigEndian : {false, true}) {
        SampleNarrower narrower;
        ASSERT_TRUE(narrower.Setup(16, bigEndian));
        Bytes row;
        for (std::uint32_t v = 0; v < 65536; ++v) {
            row.push_back(static_cast<std::uint8_t>(bigEndian ? v >> 8 : v));
            row.push_back(static_cast<std::uint8_t>(bigEndian ? v : v >> 8));
        }
        for (const std::size_t step : {std::size_t{1}, std::size_t{3}}) {
            Bytes out(65536 * step);
            narrower.Run(row.data(), 65536, out.data(), step);
            for (std::uint32_t v = 0; v < 65536; ++v)
                if (out[v * step] != NarrowValue(v, 16)) FAIL() << v << (bigEndian ? " big-endian" : " little-endian");
        }
    }
}

// The same differences give the same sums in either byte order, carried across the
// byte boundary and wrapping at 16 bits.
TEST(Narrow, UndoesThePredictorAtTheSamplesWidth) {
    const std::vector<std::uint16_t> differences = {0x00FF, 0x0001, 0xFFFF, 0x1234, 0x0002, 0xF000};
    const std::vector<std::uint16_t> sums = {0x00FF, 0x0001, 0x00FE, 0x1235, 0x0100, 0x0235};  // two samples a pixel
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        Bytes row;
        for (std::uint16_t d : differences) {
            row.push_back(static_cast<std::uint8_t>(bigEndian ? d >> 8 : d));
            row.push_back(static_cast<std::uint8_t>(bigEndian ? d : d >> 8));
        }
        ASSERT_TRUE(UndoPredictor(row.data(), 3, 2, 16, bigEndian));
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const unsigned got = bigEndian ? row[2 * i] << 8 | row[2 * i + 1] : row[2 * i + 1] << 8 | row[2 * i];
            EXPECT_EQ(got, sums[i]) << i;
        }
    }
    Bytes twelve(6);
    EXPECT_FALSE(UndoPredictor(twelve.data(), 4, 1, 12, false));
}

// Rows of every length up to a few blocks of sixteen bytes, so that the sums carry
// from block to block and the bytes past the last block are summed too, against the
// sums taken one sample at a time, and, for 16 bits, each sum narrowed beside them.
// Five samples a pixel take the plain loop.
TEST(Narrow, UndoesThePredictorOverRowsOfAnyLength) {
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<std::uint8_t>(seed >> 16); };
    for (const unsigned bits : {8u, 16u}) {
        const unsigned bytes = bits / 8;
        for (const bool bigEndian : {false, true}) {
            for (unsigned samples = 1; samples <= 5; ++samples) {
                for (std::size_t pixels = 0; pixels <= 40; ++pixels) {
                    SCOPED_TRACE(std::to_string(bits) + " bits " + (bigEndian ? "big" : "little") + "-endian, " +
                                 std::to_string(samples) + " samples, " + std::to_string(pixels) + " pixels");
                    Bytes row(pixels * samples * bytes + 3);  // bytes past the row stay as they are
                    for (std::uint8_t& b : row) b = next();
                    Bytes want = row;
                    const std::size_t stride = std::size_t{samples} * bytes;
                    for (std::size_t i = stride; i < pixels * stride; i += bytes) {
                        if (bytes == 1) {
                            want[i] = static_cast<std::uint8_t>(want[i] + want[i - stride]);
                            continue;
                        }
                        const std::size_t hi = bigEndian ? 0 : 1;
                        const unsigned sum = (want[i + hi] << 8 | want[i + 1 - hi]) +
                                             (want[i - stride + hi] << 8 | want[i - stride + 1 - hi]);
                        want[i + hi] = static_cast<std::uint8_t>(sum >> 8);
                        want[i + 1 - hi] = static_cast<std::uint8_t>(sum);
                    }
                    Bytes copy = row;
                    ASSERT_TRUE(UndoPredictor(row.data(), pixels, samples, bits, bigEndian));
                    EXPECT_EQ(row, want);
                    // Narrowed as they are summed: the same sums, and each narrowed as the formula says.
                    Bytes narrowed(pixels * samples + 1, 0xAA);
                    if (!UndoPredictorNarrowed(copy.data(), pixels, samples, bits, bigEndian, narrowed.data())) {
                        EXPECT_TRUE(bits != 16 || samples > 4);
                        continue;
                    }
                    EXPECT_EQ(copy, want);
                    Bytes wantNarrowed(pixels * samples + 1, 0xAA);
                    for (std::size_t j = 0; j < pixels * samples; ++j) {
                        const std::size_t hi = bigEndian ? 0 : 1;
                        wantNarrowed[j] = NarrowValue(want[2 * j + hi] << 8 | want[2 * j + 1 - hi], 16);
                    }
                    EXPECT_EQ(narrowed, wantNarrowed);
                }
            }
        }
    }
}

TEST(Narrow, ReadsOddWidthsAsABitStreamAndWritesEveryStepBytes) {
    // 12-bit samples 0xFFF, 0x000, 0x800, 0x7FF, first bit highest.
    const Bytes row = {0xFF, 0xF0, 0x00, 0x80, 0x07, 0xFF};
    SampleNarrower narrower;
    ASSERT_TRUE(narrower.Setup(12, true));
    Bytes out(8, 0xAA);
    narrower.Run(row.data(), 4, out.data(), 2);
    EXPECT_EQ(out, (Bytes{255, 0xAA, 0, 0xAA, 128, 0xAA, 127, 0xAA}));
}

}  // namespace
