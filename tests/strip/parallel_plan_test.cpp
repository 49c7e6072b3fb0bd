// When the default takes worker threads: only where the decoding they take off the
// reader outweighs what they cost, judged on files libtiff wrote.
#include "strip/parallel_plan.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "codec/codec.h"
#include "strip/decoder_state.h"
#include "tests/strip/strip_fixture.h"
#include "tests/support/tiff_files.h"

namespace {

struct PlanCase {
    const char* name;
    std::uint16_t compression;
    std::uint32_t width, height;
    bool pays;
};

TEST(ParallelPlan, TakesWorkersWhereTheDecodingOutweighsThem) {
    const PlanCase cases[] = {
        // Copying rows is cheaper than converting them: a worker would only wait.
        {"uncompressed", COMPRESSION_NONE, 2000, 1500, false},
        // Too little to decode for a thread's start.
        {"small LZW", COMPRESSION_LZW, 200, 100, false},
        // Noise costs Deflate far more than its rows cost the reader.
        {"Deflate noise", COMPRESSION_ADOBE_DEFLATE, 1000, 1000, true},
    };
    testing_support::ScratchDir dir;
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LibtiffImage image = testing_support::PatternImage(c.width, c.height, 8, 3, PHOTOMETRIC_RGB);
        image.compression = c.compression;
        image.rowsPerStrip = 8;
        const std::string path = dir.File("plan.tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
        strip_test::Library lib;
        imgwork::TiffHandle handle = imgwork::TiffOpen(lib.ctx, path.c_str(), 1);
        ASSERT_TRUE(handle);
        ASSERT_GT(imgwork::DetectClass(*handle), 0);
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
        const imgwork::DecodingCost cost = imgwork::CostOf(*handle, imgwork::CodecOf(*handle), false);
        const unsigned batch = imgwork::BatchOf(std::uint64_t{c.width} * 3 * 8, false);
        const unsigned workers = imgwork::WorkersThatPay(cost, handle->stripsPerImage, batch, 14);
        EXPECT_EQ(workers > 0, c.pays) << workers;
        // Never more than the cores left, and none when none is left.
        EXPECT_LE(imgwork::WorkersThatPay(cost, handle->stripsPerImage, batch, 2), 2u);
        EXPECT_EQ(imgwork::WorkersThatPay(cost, handle->stripsPerImage, batch, 0), 0u);
        imgwork::TiffClose(std::move(handle));
    }
}

// The model itself, on the costs of 8000 x 6000 pictures: a plan it takes keeps the
// wall under one thread's and the CPU within one and a half times one thread's.
TEST(ParallelPlan, WorkersKeepTheCpuBounded) {
    struct ModelCase {
        const char* name;
        imgwork::DecodingCost cost;
        std::uint64_t pieces;
        unsigned batch;
        bool pays;
    };
    const ModelCase cases[] = {
        // Decoding no dearer than the rows' hand-over to the reader.
        {"cheap decoding", {36e6, 50e6, 36e6, 0.05}, 6000, 4, false},
        // Decoding that slows every thread beside it: a few workers, not all.
        {"costly decoding, slowing side by side", {250e6, 50e6, 36e6, 0.12}, 6000, 4, true},
        {"costly decoding", {330e6, 50e6, 36e6, 0.05}, 6000, 4, true},
        // A decoding that one worker only keeps pace with, and two cost too much CPU for.
        {"as fast as the reader", {73e6, 50e6, 36e6, 0.12}, 375, 1, false},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned workers = imgwork::WorkersThatPay(c.cost, c.pieces, c.batch, 14);
        EXPECT_EQ(workers > 0, c.pays) << workers;
        const imgwork::PlanCost alone = imgwork::CostWith(c.cost, c.pieces, c.batch, 0);
        EXPECT_DOUBLE_EQ(alone.wall, c.cost.decode + c.cost.convert);
        if (workers == 0) continue;
        const imgwork::PlanCost plan = imgwork::CostWith(c.cost, c.pieces, c.batch, workers);
        EXPECT_LT(plan.wall, alone.wall);
        EXPECT_LE(plan.cpu, 1.5 * alone.cpu);
        EXPECT_LT(workers, 14u);
    }
}

}  // namespace
