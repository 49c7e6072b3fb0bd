// Undoing the predictor: the running sums per byte lane, modulo 256, for every pixel
// size and for rows that end inside, at and past the blocks taken at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "strip/predictor.h"
#include "convert/row_kit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Predictor, RunningSumsMatchThePlainSumsForEveryPixelSizeAndLength) {
    Bytes in(131);
    std::uint32_t seed = 88172645u;
    for (std::uint8_t& b : in) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        b = static_cast<std::uint8_t>(seed);
    }
    for (std::size_t stride = 1; stride <= 9; ++stride)
        for (std::size_t bytes = 0; bytes <= in.size() - 1; ++bytes) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << ", " << bytes << " bytes");
            Bytes expected(bytes);
            for (std::size_t j = 0; j < bytes; ++j)
                expected[j] = static_cast<std::uint8_t>((j >= stride ? expected[j - stride] : 0) + in[j]);
            // A guard byte past the row must stay.
            Bytes out(bytes + 1, 0xEE);
            imgwork::AddRunningSums(in.data(), out.data(), bytes, stride);
            ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes)), expected);
            ASSERT_EQ(out[bytes], 0xEE);
            // And in place, as a row read from the file is undone.
            Bytes inPlace(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(bytes));
            imgwork::AddRunningSums(inPlace.data(), inPlace.data(), bytes, stride);
            ASSERT_EQ(inPlace, expected);
        }
}

TEST(Predictor, WrapsEachLaneModulo256) {
    const Bytes in = {10, 200, 5, 100, 250, 100};
    Bytes out(in.size());
    imgwork::AddRunningSums(in.data(), out.data(), in.size(), 2);
    EXPECT_EQ(out, (Bytes{10, 200, 15, 44, 9, 144}));
}

TEST(Predictor, WalksGoOnAcrossTheirStretchesForEveryPixelStep) {
    // Steps that leave bytes unused, rows longer than one stretch, and a pixel wider
    // than a stretch; the last pixel ends with its used samples, as a short row does.
    for (const std::uint32_t step : {2u, 5u, 1100u}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const std::uint32_t count = step > 1000 ? 3 : 700;
        Bytes row(std::size_t{count - 1} * step + 2);
        for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<std::uint8_t>(j * 37 + (j >> 3));
        Bytes expected(3 * std::size_t{count});
        std::uint8_t a = 0, b = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            a = static_cast<std::uint8_t>(a + row[std::size_t{i} * step]);
            b = static_cast<std::uint8_t>(b + row[std::size_t{i} * step + 1]);
            expected[3 * i] = a;
            expected[3 * i + 1] = b;
        }
        Bytes out(3 * std::size_t{count});
        imgwork::convert::WalkPixels<2, true>(row.data(), count, step, out.data(),
                                              [](std::uint8_t* entry, const std::array<std::uint8_t, 2>& s) {
                                                  entry[0] = s[0];
                                                  entry[1] = s[1];
                                              });
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
