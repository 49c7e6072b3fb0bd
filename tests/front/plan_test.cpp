#include "front/driver.h"

#include <gtest/gtest.h>

#include "front/resampler.h"

namespace {

using pixfeed::OutputPlan;
using pixfeed::WriterKind;

struct PlanCase {
    const char* name;
    bool colour;
    bool forceRgb;
    std::int16_t requestWidth, requestHeight;
    int imageClass;
    std::uint16_t photometric;
    bool square;
    OutputPlan expected;
};

TEST(PlanOutput, ChoosesMaskDepthWriterAndScaling) {
    constexpr std::int32_t Free = pixfeed::ScaleLimit;
    const OutputPlan rgb{-1, 24, WriterKind::Rgb, false, 0, 0};
    const OutputPlan greyIndex{-1, 8, WriterKind::Index, false, 0, 0};
    const OutputPlan rawGrey{25, 8, WriterKind::Index, false, 0, 0};
    const OutputPlan palette{25, 0, WriterKind::Index, false, 0, 0};
    const OutputPlan smallPalette{27, 0, WriterKind::Index, false, 0, 0};
    const OutputPlan grey{-1, 8, WriterKind::Grey, false, 0, 0};
    const OutputPlan forced{0, 24, WriterKind::Rgb, false, 0, 0};
    const PlanCase cases[] = {
        {"colour B", true, false, 0, 0, 1, 1, true, greyIndex},
        {"colour G2", true, false, 0, 0, 2, 1, true, greyIndex},
        {"colour G4", true, false, 0, 0, 3, 0, true, greyIndex},
        {"colour G8 BlackIsZero", true, false, 0, 0, 4, 1, true, rawGrey},
        {"colour G8 WhiteIsZero goes through its table", true, false, 0, 0, 4, 0, true, greyIndex},
        {"colour R", true, false, 0, 0, 5, 2, true, rgb},
        {"colour P1 passes its indices", true, false, 0, 0, 6, 3, true, smallPalette},
        {"colour P2 passes its indices", true, false, 0, 0, 7, 3, true, smallPalette},
        {"colour P4", true, false, 0, 0, 8, 3, true, palette},
        {"colour P8", true, false, 0, 0, 9, 3, true, palette},
        {"colour Towns 16", true, false, 0, 0, 10, 1, true, palette},
        {"colour Towns 256", true, false, 0, 0, 11, 1, true, palette},
        {"colour Towns 32K", true, false, 0, 0, 12, 1, true, rgb},
        {"colour S", true, false, 0, 0, 13, 5, true, rgb},
        {"colour Y", true, false, 0, 0, 14, 6, true, rgb},
        {"colour CIELAB", true, false, 0, 0, 15, 8, true, rgb},
        {"colour unknown", true, false, 0, 0, 0, 0, true, rgb},
        {"grey P8", false, false, 0, 0, 9, 3, true, grey},
        {"grey R ignores L", false, true, 0, 0, 5, 2, true, grey},
        {"L on P8", true, true, 0, 0, 9, 3, true, forced},
        {"L on B", true, true, 0, 0, 1, 1, true, forced},
        {"box on P8", true, false, 100, 100, 9, 3, true, {0, 24, WriterKind::ScaledRgb, true, 100, 100}},
        {"box and L", true, true, 256, 256, 9, 3, true, {0, 24, WriterKind::ScaledRgb, true, 256, 256}},
        {"width only does not scale", true, false, 640, 0, 9, 3, true, palette},
        {"height only does not scale", true, false, 0, 480, 5, 2, true, rgb},
        {"unequal resolutions", true, false, 0, 0, 9, 3, false, {0, 24, WriterKind::ScaledRgb, true, Free, Free}},
        {"unequal with a width", true, false, 640, 0, 5, 2, false, {0, 24, WriterKind::ScaledRgb, true, 640, Free}},
        {"grey box", false, false, 50, 60, 4, 1, true, {0, 8, WriterKind::ScaledGrey, true, 50, 60}},
        {"grey unequal", false, false, 0, 0, 1, 0, false, {0, 8, WriterKind::ScaledGrey, true, Free, Free}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        pixfeed::RunOptions options;
        options.colourMode = c.colour;
        options.forceRgb = c.forceRgb;
        options.requestWidth = c.requestWidth;
        options.requestHeight = c.requestHeight;
        const OutputPlan plan = pixfeed::PlanOutput(options, c.imageClass, c.photometric, c.square);
        EXPECT_EQ(plan.mask, c.expected.mask);
        EXPECT_EQ(plan.depth, c.expected.depth);
        EXPECT_EQ(plan.writer, c.expected.writer);
        EXPECT_EQ(plan.scaling, c.expected.scaling);
        if (!plan.scaling) continue;
        EXPECT_EQ(plan.targetWidth, c.expected.targetWidth);
        EXPECT_EQ(plan.targetHeight, c.expected.targetHeight);
    }
}

}  // namespace
