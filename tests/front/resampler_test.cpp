#include "front/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/support/tiff_files.h"

namespace {

using testing_support::Bytes;

struct SetupCase {
    const char* name;
    std::int32_t width, height;
    double ratio;
    std::int32_t boxWidth, boxHeight;
    int result;
    std::int32_t outWidth, outHeight;
    // Source index, then the output column (or row) it falls on.
    std::vector<std::pair<std::int32_t, std::int32_t>> columns;
    std::vector<std::pair<std::int32_t, std::int32_t>> rows;
};

TEST(Resampler, SetsUpTheWorkedExamples) {
    using pixfeed::ScaleLimit;
    const SetupCase cases[] = {
        // The box width is met exactly, so the last half step folds into column 99;
        // rows 495 to 499 fall past the last output row.
        {"1000x500 into 100x100", 1000, 500, 1.0, 100, 100, 0, 100, 50,
         {{0, 0}, {4, 0}, {5, 1}, {14, 1}, {15, 2}, {984, 98}, {985, 99}, {999, 99}},
         {{0, 0}, {4, 0}, {5, 1}, {484, 48}, {485, 49}, {494, 49}, {495, 50}, {499, 50}, {500, 100}}},
        {"640x480 into 320x320", 640, 480, 1.0, 320, 320, 0, 320, 240, {{0, 0}, {638, 319}, {639, 319}},
         {{0, 0}, {478, 239}, {479, 240}, {480, 320}}},
        // Aspect only: column 0 takes source column 0 alone, the last source column
        // falls on the extra entry.
        {"1000x10 at 2:1", 1000, 10, 2.0, ScaleLimit, ScaleLimit, 0, 500, 10,
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {998, 499}, {999, 500}}, {{0, 0}, {9, 9}, {10, ScaleLimit}}},
        {"4x2 at 1:2", 4, 2, 0.5, ScaleLimit, ScaleLimit, 0, 8, 2, {{0, 0}, {1, 2}, {2, 4}, {3, 6}}, {{0, 0}, {1, 1}}},
        {"100x100 into 1x1", 100, 100, 1.0, 1, 1, 0, 1, 1, {{0, 0}, {99, 0}}, {{0, 0}, {99, 0}, {100, 1}}},
        // The limit is checked before fitting.
        {"30000 wide into 1000x1000", 30000, 10, 1.0, 1000, 1000, -1, 0, 0, {}, {}},
        {"15000 at 1:2", 15000, 10, 0.5, ScaleLimit, ScaleLimit, -1, 0, 0, {}, {}},
        {"30000 high", 10, 30000, 1.0, 100, 100, -1, 0, 0, {}, {}},
        {"29999 wide", 29999, 1, 1.0, ScaleLimit, ScaleLimit, 0, 29999, 1, {{29998, 29998}}, {{0, 0}}},
        // A thin picture would round to no rows at all; it keeps one.
        {"1000x1 into 100x100", 1000, 1, 1.0, 100, 100, 0, 100, 1, {{0, 0}, {999, 99}}, {{0, 0}, {1, 100}}},
        {"1x1000 into 100x100", 1, 1000, 1.0, 100, 100, 0, 1, 100, {{0, 0}}, {{0, 0}, {999, 99}}},
        // A resolution ratio so large that the width rounds to nothing.
        {"10x10 at 1000:1", 10, 10, 1000.0, ScaleLimit, ScaleLimit, 0, 1, 10, {{0, 0}, {4, 0}, {5, 1}, {9, 1}}, {{9, 9}}},
        // Both directions fitted: the height decides.
        {"300x600 into 200x200", 300, 600, 1.0, 200, 200, 0, 100, 200, {{0, 0}, {298, 99}, {299, 100}},
         {{0, 0}, {598, 199}, {599, 199}}},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        pixfeed::Resampler r;
        r.Reset();
        r.SetTarget(c.boxWidth, c.boxHeight);
        ASSERT_EQ(r.SetupFor(c.width, c.height, c.ratio), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(r.OutputWidth(), c.outWidth);
        EXPECT_EQ(r.OutputHeight(), c.outHeight);
        ASSERT_EQ(r.columnMap().size(), static_cast<std::size_t>(c.width));
        ASSERT_EQ(r.rowMap().size(), static_cast<std::size_t>(c.height) + 1);
        for (auto [i, column] : c.columns) EXPECT_EQ(r.columnMap()[static_cast<std::size_t>(i)], column) << "column " << i;
        for (auto [j, row] : c.rows) EXPECT_EQ(r.rowMap()[static_cast<std::size_t>(j)], row) << "row " << j;
    }
}

// Feeds rows through a scaled writer into a scratch file and returns the rows written.
struct ScaledRun {
    Bytes file;
    int shortCalls = 0;
};

ScaledRun RunScaled(pixfeed::RowWriter writer, std::int32_t width, std::int32_t height, double ratio,
                    std::int32_t boxWidth, std::int32_t boxHeight, const std::vector<Bytes>& rows) {
    testing_support::ScratchDir dir;
    pixfeed::Resampler r;
    r.Reset();
    r.SetTarget(boxWidth, boxHeight);
    EXPECT_EQ(r.SetupFor(width, height, ratio), 0);
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    Bytes work(3 * static_cast<std::size_t>(r.OutputWidth()));
    pixfeed::RasterStream stream;
    EXPECT_TRUE(stream.Create(dir.File("out")));
    pixfeed::WriteTarget target{stream, work.data(), grey, &r};
    ScaledRun run;
    for (std::int32_t j = 0; j < height; ++j)
        if (writer(target, rows[static_cast<std::size_t>(j)].data(), j, width) < r.OutputWidth()) ++run.shortCalls;
    stream.Commit();
    stream.Close();
    run.file = testing_support::ReadFileBytes(dir.File("out"));
    return run;
}

Bytes Rgb(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(ScaledWriters, WideningRepeatsTheLeftNeighbourAndLeavesTheLastColumnBlack) {
    // 4x2 at a ratio of 1/2: output 8x2.
    const std::vector<Bytes> rows = {Rgb({10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}),
                                     Rgb({50, 51, 52, 60, 61, 62, 70, 71, 72, 80, 81, 82})};
    const ScaledRun run = RunScaled(pixfeed::WriteScaledRgbRow, 4, 2, 0.5, pixfeed::ScaleLimit, pixfeed::ScaleLimit, rows);
    EXPECT_EQ(run.shortCalls, 0);
    EXPECT_EQ(run.file, Rgb({10, 11, 12, 10, 11, 12, 20, 21, 22, 20, 21, 22, 30, 31, 32, 30, 31, 32, 40, 41, 42, 0, 0, 0,
                             50, 51, 52, 50, 51, 52, 60, 61, 62, 60, 61, 62, 70, 71, 72, 70, 71, 72, 80, 81, 82, 0, 0, 0}));
}

TEST(ScaledWriters, AThirdRatioCopiesOnlyNextToAFilledColumn) {
    // 2x1 at 1/3: output 6 columns, sources on 0 and 3.
    const ScaledRun run = RunScaled(pixfeed::WriteScaledRgbRow, 2, 1, 1.0 / 3.0, pixfeed::ScaleLimit,
                                    pixfeed::ScaleLimit, {Rgb({9, 8, 7, 6, 5, 4})});
    EXPECT_EQ(run.file, Rgb({9, 8, 7, 9, 8, 7, 0, 0, 0, 6, 5, 4, 6, 5, 4, 0, 0, 0}));
}

TEST(ScaledWriters, AveragesAreasAndWriteExactlyTheOutputRows) {
    // 1000x500 into 100x100: pixel value = source column / 4 in red, source row / 2 in green.
    std::vector<Bytes> rows;
    for (int j = 0; j < 500; ++j) {
        Bytes row;
        for (int i = 0; i < 1000; ++i) {
            row.push_back(static_cast<std::uint8_t>(i / 4));
            row.push_back(static_cast<std::uint8_t>(j / 2));
            row.push_back(200);
        }
        rows.push_back(row);
    }
    const ScaledRun run = RunScaled(pixfeed::WriteScaledRgbRow, 1000, 500, 1.0, 100, 100, rows);
    EXPECT_EQ(run.shortCalls, 0);
    ASSERT_EQ(run.file.size(), 100u * 50 * 3);
    auto pixel = [&](int row, int column, int c) { return int(run.file[(static_cast<std::size_t>(row) * 100 + column) * 3 + c]); };
    // Column 0: source columns 0..4 (values 0,0,0,0,1); column 1: 5..14; column 99: 985..999.
    EXPECT_EQ(pixel(0, 0, 0), 1 / 5);
    EXPECT_EQ(pixel(0, 1, 0), (1 + 1 + 1 + 2 + 2 + 2 + 2 + 3 + 3 + 3) / 10);
    int sum = 0;
    for (int i = 985; i <= 999; ++i) sum += i / 4;
    EXPECT_EQ(pixel(0, 99, 0), sum / 15);
    // Row 0: source rows 0..4; row 49: 485..494.
    EXPECT_EQ(pixel(0, 0, 1), (0 + 0 + 1 + 1 + 2) / 5);
    sum = 0;
    for (int j = 485; j <= 494; ++j) sum += j / 2;
    EXPECT_EQ(pixel(49, 0, 1), sum / 10);
    EXPECT_EQ(pixel(49, 50, 2), 200);
}

TEST(ScaledWriters, GreyWriterGreysTheAverages) {
    // 100x100 white into 1x1, and the same grey through the tables.
    std::vector<Bytes> rows(100, Bytes(300, 255));
    const ScaledRun white = RunScaled(pixfeed::WriteScaledGreyRow, 100, 100, 1.0, 1, 1, rows);
    EXPECT_EQ(white.file, Bytes{254});
    // 2x1 at 1:2 in grey: red, its copy, green, black.
    const ScaledRun grey = RunScaled(pixfeed::WriteScaledGreyRow, 2, 1, 0.5, pixfeed::ScaleLimit, pixfeed::ScaleLimit,
                                     {Rgb({255, 0, 0, 0, 255, 0})});
    EXPECT_EQ(grey.file, (Bytes{76, 76, 149, 0}));
}

TEST(ScaledWriters, ShortWriteShowsBelowTheOutputWidth) {
    pixfeed::Resampler r;
    r.Reset();
    r.SetTarget(1, 1);
    ASSERT_EQ(r.SetupFor(2, 2, 1.0), 0);
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    Bytes work(3);
    pixfeed::RasterStream full(0);  // unbuffered, so the first row's write fails at once
    ASSERT_TRUE(full.Create("/dev/full"));
    full.Commit();
    pixfeed::WriteTarget target{full, work.data(), grey, &r};
    const Bytes row(6, 1);
    EXPECT_EQ(pixfeed::WriteScaledRgbRow(target, row.data(), 0, 2), 1);  // only accumulated
    EXPECT_EQ(pixfeed::WriteScaledRgbRow(target, row.data(), 1, 2), 0);
}

TEST(Resampler, SumsDoNotOverflowThirtyTwoBits) {
    // 29999 x 600 white pixels on one output pixel: more than 16,843,009 of them.
    pixfeed::Resampler r;
    r.Reset();
    r.SetTarget(1, 1);
    ASSERT_EQ(r.SetupFor(29999, 600, 1.0), 0);
    const Bytes row(3 * 29999, 255);
    for (int j = 0; j < 600; ++j) r.Accumulate(29999, row.data());
    std::uint8_t rgb[3] = {};
    r.OutputPixel(0, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
}

// The area averages worked out pixel by pixel from the two maps alone, as a plain model.
Bytes ModelScaled(const pixfeed::Resampler& r, std::int32_t width, std::int32_t height, const std::vector<Bytes>& rows,
                  bool grey) {
    const pixfeed::GreyTables tables = pixfeed::BuildGreyTables();
    const std::int32_t w = r.OutputWidth();
    Bytes file;
    std::vector<std::uint64_t> sums(4 * (static_cast<std::size_t>(w) + 1));
    for (std::int32_t j = 0; j < height; ++j) {
        for (std::int32_t i = 0; i < width; ++i) {
            const auto k = static_cast<std::size_t>(r.columnMap()[static_cast<std::size_t>(i)]);
            for (int c = 0; c < 3; ++c) sums[4 * k + c] += rows[static_cast<std::size_t>(j)][3 * static_cast<std::size_t>(i) + c];
            ++sums[4 * k + 3];
        }
        const std::int32_t row = r.rowMap()[static_cast<std::size_t>(j)];
        if (row == r.rowMap()[static_cast<std::size_t>(j) + 1]) continue;
        if (row != r.OutputHeight()) {
            for (std::int32_t k = 0; k < w; ++k) {
                std::size_t e = static_cast<std::size_t>(k);
                if (sums[4 * e + 3] == 0 && k > 0 && k < w - 1) --e;
                std::uint8_t rgb[3] = {};
                if (sums[4 * e + 3] != 0)
                    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(sums[4 * e + c] / sums[4 * e + 3]);
                if (grey)
                    file.push_back(static_cast<std::uint8_t>(tables.Grey(rgb[0], rgb[1], rgb[2])));
                else
                    file.insert(file.end(), rgb, rgb + 3);
            }
        }
        std::fill(sums.begin(), sums.end(), 0);
    }
    return file;
}

TEST(ScaledWriters, EveryRatioAndBoxMatchesThePixelByPixelModel) {
    struct Case {
        std::int32_t width, height;
        double ratio;
        std::int32_t boxWidth, boxHeight;
    };
    using pixfeed::ScaleLimit;
    // Whole-number ratios (each source row an output row), fractional and widening ones,
    // and boxes that merge rows.
    const Case cases[] = {
        {1000, 7, 2.0, ScaleLimit, ScaleLimit}, {999, 5, 3.0, ScaleLimit, ScaleLimit}, {1001, 4, 4.0, ScaleLimit, ScaleLimit},
        {803, 3, 5.0, ScaleLimit, ScaleLimit},  {640, 4, 1.5, ScaleLimit, ScaleLimit}, {37, 6, 0.5, ScaleLimit, ScaleLimit},
        {20, 3, 1.0 / 3.0, ScaleLimit, ScaleLimit}, {5, 2, 2.0, ScaleLimit, ScaleLimit}, {3, 2, 2.0, ScaleLimit, ScaleLimit},
        {400, 300, 1.0, 100, 100}, {401, 299, 1.0, 77, 200}, {300, 300, 2.0, 50, 50}, {100, 120, 1.0, 1, 1},
        {500, 40, 1.0, 250, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ratio " << c.ratio << " box " << c.boxWidth);
        std::vector<Bytes> rows;
        std::uint32_t seed = 12345;
        for (std::int32_t j = 0; j < c.height; ++j) {
            Bytes row(3 * static_cast<std::size_t>(c.width));
            for (std::uint8_t& b : row) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<std::uint8_t>(seed >> 24);
            }
            if (j == 0) std::fill(row.begin(), row.end(), 255);  // the largest sums
            rows.push_back(row);
        }
        pixfeed::Resampler model;
        model.SetTarget(c.boxWidth, c.boxHeight);
        ASSERT_EQ(model.SetupFor(c.width, c.height, c.ratio), 0);
        for (const bool grey : {false, true}) {
            const ScaledRun run = RunScaled(grey ? pixfeed::WriteScaledGreyRow : pixfeed::WriteScaledRgbRow, c.width,
                                            c.height, c.ratio, c.boxWidth, c.boxHeight, rows);
            EXPECT_EQ(run.shortCalls, 0);
            EXPECT_EQ(run.file, ModelScaled(model, c.width, c.height, rows, grey)) << (grey ? "grey" : "rgb");
        }
    }
}

TEST(ByteAverage, DividesExactlyAsIntegerDivision) {
    // Every sum of every count up to 300; near every multiple for larger counts, up to
    // the largest that multiplies and the first that divides.
    for (std::uint64_t count = 1; count <= 300; ++count) {
        const pixfeed::ByteAverage a = pixfeed::ByteAverage::For(count);
        for (std::uint64_t sum = 0; sum <= 255 * count; ++sum) ASSERT_EQ(a.Of(sum), sum / count) << sum << "/" << count;
    }
    for (const std::uint64_t count : {301ull, 4095ull, 65536ull, 1000003ull, (1ull << 23) - 1, 1ull << 23, 29999ull * 600}) {
        const pixfeed::ByteAverage a = pixfeed::ByteAverage::For(count);
        for (std::uint64_t q = 0; q <= 255; ++q)
            for (const std::uint64_t sum : {q * count, q * count + count - 1, q * count + count / 2}) {
                if (sum > 255 * count) continue;
                ASSERT_EQ(a.Of(sum), sum / count) << sum << "/" << count;
            }
    }
}

TEST(Resampler, ResetAndReleaseEmptyTheState) {
    pixfeed::Resampler r;
    r.Reset();
    r.SetTarget(10, 10);
    ASSERT_EQ(r.SetupFor(100, 100, 1.0), 0);
    r.Release();
    EXPECT_EQ(r.OutputWidth(), 0);
    EXPECT_EQ(r.columnMap().size(), 0u);
    EXPECT_EQ(r.rowMap().size(), 0u);
}

}  // namespace
