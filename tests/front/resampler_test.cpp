#include "front/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

// The averages as the resampler has always made them, kept here as the reference: every
// source pixel added to its output column's 64-bit sums and count, an output row divided
// when its last source row is in, empty columns from their left neighbour. Only the
// two maps come from the resampler.
Bytes ReferenceScaled(const pixfeed::Resampler& r, std::int32_t width, std::int32_t height,
                      const std::vector<Bytes>& rows, const std::vector<std::int32_t>& pixelCounts, bool grey) {
    const pixfeed::GreyTables tables = pixfeed::BuildGreyTables();
    const std::int32_t w = r.OutputWidth();
    struct Sum {
        std::uint64_t s[3] = {0, 0, 0};
        std::uint64_t count = 0;
    };
    std::vector<Sum> sums(static_cast<std::size_t>(w) + 1);
    Bytes file;
    for (std::int32_t j = 0; j < height; ++j) {
        const std::int32_t pixels = std::min(pixelCounts[static_cast<std::size_t>(j)], width);
        for (std::int32_t i = 0; i < pixels; ++i) {
            Sum& e = sums[static_cast<std::size_t>(r.columnMap()[static_cast<std::size_t>(i)])];
            for (int c = 0; c < 3; ++c) e.s[c] += rows[static_cast<std::size_t>(j)][3 * static_cast<std::size_t>(i) + c];
            ++e.count;
        }
        const std::int32_t row = r.rowMap()[static_cast<std::size_t>(j)];
        if (row == r.rowMap()[static_cast<std::size_t>(j) + 1]) continue;
        if (row != r.OutputHeight()) {
            for (std::int32_t k = 0; k < w; ++k) {
                const Sum* e = &sums[static_cast<std::size_t>(k)];
                if (e->count == 0 && k > 0 && k < w - 1) e = &sums[static_cast<std::size_t>(k) - 1];
                std::uint8_t rgb[3] = {};
                if (e->count != 0)
                    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>(e->s[c] / e->count, 255));
                if (grey)
                    file.push_back(static_cast<std::uint8_t>(tables.Grey(rgb[0], rgb[1], rgb[2])));
                else
                    file.insert(file.end(), rgb, rgb + 3);
            }
        }
        std::fill(sums.begin(), sums.end(), Sum{});
    }
    return file;
}

// What the rows hold: what each image class hands the resampler after conversion.
enum class RowKind { Rgb, Grey, Palette, White };

std::vector<Bytes> MakeRows(RowKind kind, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::uint32_t state = seed;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    std::uint8_t palette[256][3];
    for (auto& entry : palette)
        for (std::uint8_t& b : entry) b = next();
    std::vector<Bytes> rows;
    for (std::int32_t j = 0; j < height; ++j) {
        Bytes row(3 * static_cast<std::size_t>(width));
        for (std::size_t i = 0; i < row.size(); i += 3) {
            switch (kind) {
                case RowKind::Rgb:
                    row[i] = next();
                    row[i + 1] = next();
                    row[i + 2] = next();
                    break;
                case RowKind::Grey: row[i] = row[i + 1] = row[i + 2] = next(); break;
                case RowKind::Palette: std::copy_n(palette[next()], 3, row.begin() + static_cast<std::ptrdiff_t>(i)); break;
                case RowKind::White: row[i] = row[i + 1] = row[i + 2] = 255; break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

struct ScaleCase {
    std::int32_t width, height;
    double ratio;
    std::int32_t boxWidth, boxHeight;
    RowKind kind;
};

std::string Describe(const ScaleCase& c) {
    return (testing::Message() << c.width << "x" << c.height << " ratio " << c.ratio << " box " << c.boxWidth << "x"
                               << c.boxHeight << " kind " << static_cast<int>(c.kind))
        .GetString();
}

// Every case through both writers, with and without the vector loops, against the
// reference; the rows as given, or cut short to pixelCounts.
void ExpectReferenceBytes(const ScaleCase& c, const std::vector<std::int32_t>& pixelCounts = {}) {
    SCOPED_TRACE(Describe(c));
    const std::vector<Bytes> rows = MakeRows(c.kind, c.width, c.height, static_cast<std::uint32_t>(c.width * 31 + c.height));
    const std::vector<std::int32_t> counts =
        pixelCounts.empty() ? std::vector<std::int32_t>(static_cast<std::size_t>(c.height), c.width) : pixelCounts;
    pixfeed::Resampler model;
    model.Reset();
    model.SetTarget(c.boxWidth, c.boxHeight);
    ASSERT_EQ(model.SetupFor(c.width, c.height, c.ratio), 0);
    const Bytes rgb = ReferenceScaled(model, c.width, c.height, rows, counts, false);
    const Bytes grey = ReferenceScaled(model, c.width, c.height, rows, counts, true);
    ASSERT_EQ(rgb.size(), 3 * static_cast<std::size_t>(model.OutputWidth()) * static_cast<std::size_t>(model.OutputHeight()));
    for (const bool vector : {true, false}) {
        for (const bool asGrey : {false, true}) {
            testing_support::ScratchDir dir;
            pixfeed::Resampler r;
            r.Reset();
            r.UseVectorUnits(vector);
            r.SetTarget(c.boxWidth, c.boxHeight);
            ASSERT_EQ(r.SetupFor(c.width, c.height, c.ratio), 0);
            const pixfeed::GreyTables tables = pixfeed::BuildGreyTables();
            // Stale bytes in the work row must not show.
            Bytes work(3 * static_cast<std::size_t>(r.OutputWidth()) + 1, 0x5A);
            pixfeed::RasterStream stream;
            ASSERT_TRUE(stream.Create(dir.File("out")));
            pixfeed::WriteTarget target{stream, work.data(), tables, &r};
            const pixfeed::RowWriter writer = asGrey ? pixfeed::WriteScaledGreyRow : pixfeed::WriteScaledRgbRow;
            for (std::int32_t j = 0; j < c.height; ++j)
                ASSERT_GE(writer(target, rows[static_cast<std::size_t>(j)].data(), j, counts[static_cast<std::size_t>(j)]),
                          r.OutputWidth());
            ASSERT_TRUE(stream.Commit());
            EXPECT_EQ(testing_support::ReadFileBytes(dir.File("out")), asGrey ? grey : rgb)
                << (asGrey ? "grey" : "rgb") << (vector ? ", vector loops" : ", plain loops");
        }
    }
}

TEST(ScaledWriters, AspectRatiosMatchTheReferenceAtEveryWidth) {
    using pixfeed::ScaleLimit;
    // Whole-number ratios both ways, and the fractional ones of real files (204 x 98,
    // 204 x 196 dpi); widths around the 16- and 32-pixel blocks of the vector loops.
    const double ratios[] = {2.0, 0.5, 3.0, 1.0 / 3.0, 4.0, 0.25, 5.0, 1.0 / 7.0, 1.5, 204.0 / 98.0, 98.0 / 204.0,
                             204.0 / 196.0, 0.7, 1000.0};
    const std::int32_t widths[] = {1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 32, 33, 34, 35, 47, 48, 49, 63, 64, 65, 66, 67,
                                   95, 96, 97, 98, 99, 100, 101, 191, 193, 257, 1001};
    for (const double ratio : ratios)
        for (const std::int32_t width : widths)
            ExpectReferenceBytes({width, 3, ratio, ScaleLimit, ScaleLimit, width % 2 != 0 ? RowKind::Rgb : RowKind::White});
}

TEST(ScaledWriters, WholeRatiosOfWidthsTheyDoNotDivideMatchTheReference) {
    using pixfeed::ScaleLimit;
    // Stretches of whole runs with an odd column between them, in rows alone and in
    // output rows of several source rows.
    for (const std::int32_t width : {8000, 8001, 8002, 7999})
        for (const double ratio : {2.0, 3.0, 4.0, 5.0}) ExpectReferenceBytes({width, 2, ratio, ScaleLimit, ScaleLimit, RowKind::Rgb});
    ExpectReferenceBytes({8000, 12, 1.0, 2667, 4, RowKind::White});
    ExpectReferenceBytes({8001, 12, 1.0, 2000, 3, RowKind::Rgb});
}

TEST(ScaledWriters, BoxesMatchTheReference) {
    using pixfeed::ScaleLimit;
    const ScaleCase cases[] = {
        // Whole-number factors: 2 x 2, 4 x 4 (the box bench), 3 x 3, with odd edges.
        {800, 600, 1.0, 400, 300, RowKind::Rgb},   {800, 600, 1.0, 200, 150, RowKind::Rgb},
        {803, 601, 1.0, 200, 150, RowKind::Grey},  {900, 90, 1.0, 300, 300, RowKind::Palette},
        {800, 40, 1.0, 200, 10, RowKind::White},
        // Fractional factors, as 8000 into 3000.
        {800, 300, 1.0, 300, 300, RowKind::Rgb},   {401, 299, 1.0, 77, 200, RowKind::Grey},
        {500, 40, 1.0, 250, 20, RowKind::Palette}, {1000, 500, 1.0, 100, 100, RowKind::Rgb},
        // A box and an aspect ratio together, narrowing and widening.
        {300, 300, 2.0, 50, 50, RowKind::Rgb},     {600, 120, 0.5, 400, 400, RowKind::Rgb},
        {200, 90, 0.5, 300, 60, RowKind::Palette}, {240, 60, 1.0 / 3.0, 500, 500, RowKind::Grey},
        {204, 98, 204.0 / 98.0, 60, 60, RowKind::Rgb},
        // A box larger than the picture in one direction, one pixel, one row or column.
        {640, 480, 1.0, 320, 320, RowKind::Rgb},   {100, 120, 1.0, 1, 1, RowKind::White},
        {1000, 1, 1.0, 100, 100, RowKind::Rgb},    {1, 1000, 1.0, 100, 100, RowKind::Rgb},
        {7, 3, 1.0, 2, 2, RowKind::Rgb},
        // Output rows of more source rows than 16-bit lanes take (257), and of exactly
        // that many.
        {40, 600, 1.0, 1, 1, RowKind::White},      {30, 1000, 1.0, 3, 3, RowKind::Rgb},
        {12, 514, 1.0, 30, 2, RowKind::White},     {12, 771, 1.0, 30, 3, RowKind::Grey},
        // Blocks of more than 257 pixels, whose sums no longer fit 16 bits: 20 x 20, and
        // runs of 19 and 20.
        {2000, 400, 1.0, 100, 20, RowKind::White}, {2100, 420, 1.0, 110, 22, RowKind::White},
        // Rows alone at whole and fractional ratios, with few rows.
        {1000, 7, 2.0, ScaleLimit, ScaleLimit, RowKind::Rgb}, {999, 5, 3.0, ScaleLimit, ScaleLimit, RowKind::Rgb},
        {1001, 4, 4.0, ScaleLimit, ScaleLimit, RowKind::Rgb}, {803, 3, 5.0, ScaleLimit, ScaleLimit, RowKind::Rgb},
        {640, 4, 1.5, ScaleLimit, ScaleLimit, RowKind::Rgb},  {37, 6, 0.5, ScaleLimit, ScaleLimit, RowKind::Rgb},
        {20, 3, 1.0 / 3.0, ScaleLimit, ScaleLimit, RowKind::Rgb}, {5, 2, 2.0, ScaleLimit, ScaleLimit, RowKind::Rgb},
        {3, 2, 2.0, ScaleLimit, ScaleLimit, RowKind::Rgb},
        // Just under the size limit.
        {29999, 2, 2.0, ScaleLimit, ScaleLimit, RowKind::Rgb}, {14999, 2, 0.5, ScaleLimit, ScaleLimit, RowKind::Rgb},
        {29999, 3, 1.0, 7500, 7500, RowKind::Rgb},
    };
    for (const ScaleCase& c : cases) ExpectReferenceBytes(c);
}

TEST(ScaledWriters, RowsCutShortMatchTheReference) {
    // Fewer pixels than the width in some rows: those rows count their own pixels.
    ExpectReferenceBytes({64, 8, 2.0, pixfeed::ScaleLimit, pixfeed::ScaleLimit, RowKind::Rgb}, {64, 30, 64, 0, 1, 64, 63, 64});
    ExpectReferenceBytes({64, 8, 1.0, 16, 2, RowKind::Rgb}, {64, 64, 10, 64, 0, 64, 64, 33});
    ExpectReferenceBytes({20, 6, 0.5, pixfeed::ScaleLimit, pixfeed::ScaleLimit, RowKind::Rgb}, {20, 5, 0, 20, 19, 20});
    // A whole output row of empty rows is black.
    ExpectReferenceBytes({16, 4, 1.0, 8, 2, RowKind::White}, {0, 0, 16, 16});
}

TEST(Resampler, FindsTheWholeNumberRatios) {
    using pixfeed::ColumnPattern;
    using pixfeed::ScaleLimit;
    const struct {
        std::int32_t width;
        double ratio;
        std::int32_t boxWidth;
        ColumnPattern pattern;
        std::int32_t run;
    } cases[] = {
        {8000, 2.0, ScaleLimit, ColumnPattern::Uniform, 2}, {8000, 1.0, 2000, ColumnPattern::Uniform, 4},
        {999, 3.0, ScaleLimit, ColumnPattern::Uniform, 3},  {1000, 0.5, ScaleLimit, ColumnPattern::Spread, 2},
        {1000, 0.25, ScaleLimit, ColumnPattern::Spread, 4}, {2, 1.0 / 3.0, ScaleLimit, ColumnPattern::Spread, 3},
        {8000, 1.0, 3000, ColumnPattern::Mixed, 0},         {1728, 204.0 / 98.0, ScaleLimit, ColumnPattern::Mixed, 0},
        // A width the ratio does not divide: one column in the middle takes a run less.
        {8000, 3.0, ScaleLimit, ColumnPattern::Uniform, 3}, {8002, 4.0, ScaleLimit, ColumnPattern::Uniform, 4},
        {7999, 2.0, ScaleLimit, ColumnPattern::Uniform, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " ratio " << c.ratio << " box " << c.boxWidth);
        pixfeed::Resampler r;
        r.Reset();
        r.SetTarget(c.boxWidth, ScaleLimit);
        ASSERT_EQ(r.SetupFor(c.width, 10, c.ratio), 0);
        EXPECT_EQ(r.pattern(), c.pattern);
        EXPECT_EQ(r.patternRun(), c.run);
    }
}

// (sum x multiplier) >> shift never falls as the sum grows, so it equals sum / count for
// every sum from q x count to q x count + count - 1 once it does at both ends: checking
// the two ends for every quotient covers every sum up to the bound.
void ExpectExactUpTo(const pixfeed::ByteAverage& a, std::uint64_t count, std::uint64_t maxSum) {
    for (std::uint64_t q = 0; q <= maxSum / count; ++q) {
        const std::uint64_t low = q * count;
        const std::uint64_t high = std::min(low + count - 1, maxSum);
        ASSERT_EQ(a.Of(low), q) << low << "/" << count;
        ASSERT_EQ(a.Of(high), q) << high << "/" << count;
    }
}

TEST(ByteAverage, DividesExactlyAsIntegerDivision) {
    // Averages of up to 2^23 bytes: every count to 20000, then counts near powers of
    // two and odd ones, up to the largest that multiplies and past it.
    for (std::uint64_t count = 1; count <= 20000; ++count) ExpectExactUpTo(pixfeed::ByteAverage::For(count), count, 255 * count);
    for (const std::uint64_t count : {32767ull, 32768ull, 65535ull, 65536ull, 65537ull, 1000003ull, 4194303ull,
                                      (1ull << 23) - 1, 1ull << 23, 8421504ull, 8421505ull, 29999ull * 600}) {
        const pixfeed::ByteAverage a = pixfeed::ByteAverage::For(count);
        ExpectExactUpTo(a, count, 255 * count);
    }
    // By the rows of an output row, with sums of up to 255 x rows x the longest run.
    for (std::uint64_t rows = 1; rows <= 257; ++rows)
        for (const std::uint64_t run : {1ull, 2ull, 3ull, 4ull, 5ull, 8ull, 16ull, 17ull})
            ExpectExactUpTo(pixfeed::ByteAverage::For(rows, 255 * rows * run), rows, 255 * rows * run);
    for (const auto& [rows, run] : {std::pair{257ull, 30000ull}, {2ull, 30000ull}, {100ull, 1000ull}, {3ull, 2807ull}})
        ExpectExactUpTo(pixfeed::ByteAverage::For(rows, 255 * rows * run), rows, 255 * rows * run);
}

TEST(ByteAverage, MultipliesBelowTwoToTheThirtyOneAndDividesAbove) {
    for (const std::uint64_t count : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{255}, std::uint64_t{65535},
                                      std::uint64_t{8421504}}) {
        const std::uint64_t top = (std::uint64_t{1} << 31) - 1;
        const pixfeed::ByteAverage a = pixfeed::ByteAverage::For(count, top);
        EXPECT_NE(a.multiplier, 0u) << count;
        for (const std::uint64_t sum : {std::uint64_t{0}, count - 1, count, top, top - count})
            EXPECT_EQ(a.Of(sum), sum / count) << sum << "/" << count;
        const pixfeed::ByteAverage divides = pixfeed::ByteAverage::For(count, top + 1);
        EXPECT_EQ(divides.multiplier, 0u) << count;
        EXPECT_EQ(divides.Of(std::uint64_t{1} << 40), (std::uint64_t{1} << 40) / count);
    }
    EXPECT_EQ(pixfeed::ByteAverage::For(8421505).multiplier, 0u);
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
