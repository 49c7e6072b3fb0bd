// The scaled writers alone: converted rows of the bench pictures' width through the
// resampler into /dev/null, so that reading and the page cache stay out of the figures.
// Bytes per second are source bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "front/raster.h"
#include "front/resampler.h"

namespace {

struct ScaleBench {
    std::int32_t width;
    double ratio;
    std::int32_t boxWidth, boxHeight;   // 0: no box
    bool grey;
};

// One band of rows of noise, fed again and again: 240 rows is a whole number of output
// rows for every case here.
constexpr std::int32_t BenchRows = 240;

void Scaled(benchmark::State& state, ScaleBench c) {
    std::vector<std::vector<std::uint8_t>> rows(BenchRows, std::vector<std::uint8_t>(3 * static_cast<std::size_t>(c.width)));
    std::uint32_t seed = 1;
    for (auto& row : rows)
        for (std::uint8_t& b : row) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
    // The height of the bench pictures, so that a box sets the same steps as there.
    const std::int32_t height = c.width * 3 / 4;
    pixfeed::Resampler r;
    r.Reset();
    r.SetTarget(c.boxWidth != 0 ? c.boxWidth : pixfeed::ScaleLimit, c.boxHeight != 0 ? c.boxHeight : pixfeed::ScaleLimit);
    if (r.SetupFor(c.width, height, c.ratio) != 0) {
        state.SkipWithError("no setup");
        return;
    }
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    std::vector<std::uint8_t> work(3 * static_cast<std::size_t>(r.OutputWidth()));
    pixfeed::RasterStream out;
    if (!out.Create("/dev/null")) {
        state.SkipWithError("no /dev/null");
        return;
    }
    pixfeed::WriteTarget target{out, work.data(), grey, &r};
    const pixfeed::RowWriter writer = c.grey ? pixfeed::WriteScaledGreyRow : pixfeed::WriteScaledRgbRow;
    std::int32_t j = 0;
    for (auto _ : state) {
        for (std::int32_t i = 0; i < BenchRows; ++i, j = (j + 1) % height)
            benchmark::DoNotOptimize(writer(target, rows[static_cast<std::size_t>(i)].data(), j, c.width));
    }
    state.SetBytesProcessed(state.iterations() * BenchRows * 3 * c.width);
}

}  // namespace

BENCHMARK_CAPTURE(Scaled, aspect_2_to_1, ScaleBench{8000, 2.0, 0, 0, false});
BENCHMARK_CAPTURE(Scaled, aspect_2_to_1_grey, ScaleBench{8000, 2.0, 0, 0, true});
BENCHMARK_CAPTURE(Scaled, aspect_1_to_2, ScaleBench{8000, 0.5, 0, 0, false});
BENCHMARK_CAPTURE(Scaled, aspect_3_to_1, ScaleBench{8000, 3.0, 0, 0, false});
BENCHMARK_CAPTURE(Scaled, aspect_fax_204_98, ScaleBench{8000, 204.0 / 98.0, 0, 0, false});
BENCHMARK_CAPTURE(Scaled, box_2000x1500, ScaleBench{8000, 1.0, 2000, 1500, false});
BENCHMARK_CAPTURE(Scaled, box_2000x1500_grey, ScaleBench{8000, 1.0, 2000, 1500, true});
BENCHMARK_CAPTURE(Scaled, box_4000x3000, ScaleBench{8000, 1.0, 4000, 3000, false});
BENCHMARK_CAPTURE(Scaled, box_3000x3000, ScaleBench{8000, 1.0, 3000, 3000, false});
BENCHMARK_CAPTURE(Scaled, box_100x100, ScaleBench{8000, 1.0, 100, 100, false});

BENCHMARK_MAIN();
