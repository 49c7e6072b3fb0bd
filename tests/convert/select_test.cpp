// Converter selection: the class table under the output mask, the extra-samples rule,
// the alpha rule and nibble order left in the context, levelCount and passThrough.
#include <gtest/gtest.h>

#include "convert/colour.h"
#include "convert/eight_bit.h"
#include "convert/packed.h"
#include "convert/select.h"
#include "tests/convert/hand_built.h"

namespace {

using namespace imgwork;
using namespace imgwork::convert;
using convert_test::ExtraSamplesRecord;
using convert_test::HandBuilt;

constexpr auto High = NibbleOrder::HighFirst;
constexpr auto Low = NibbleOrder::LowFirst;
constexpr auto None = AlphaRuleKind::None;
constexpr auto Associated = AlphaRuleKind::Associated;
constexpr auto Unassociated = AlphaRuleKind::Unassociated;

struct SelectCase {
    const char* name;
    std::int16_t imageClass;
    std::uint16_t bits;
    std::uint16_t samples;
    std::uint16_t mask;
    std::uint16_t fillOrder;
    RowConverter expected;
    std::uint16_t passThrough;
};

const SelectCase SelectCases[] = {
    {"bilevel, mask 25", 1, 1, 1, 25, 1, &ConvertBilevelRaw<false>, 1},
    {"bilevel, mask 0", 1, 1, 1, 0, 1, &ConvertBilevelClut<false>, 0},
    {"palette 1, mask 25", 6, 1, 1, 25, 1, &ConvertBilevelRaw<false>, 1},
    {"grey 2, mask 25 has no 2-bit bit", 2, 2, 1, 25, 1, &Convert2BitClut<false>, 0},
    {"palette 2, mask 2", 7, 2, 1, 2, 1, &Convert2BitRaw<false>, 2},
    {"grey 4, fill order 1", 3, 4, 1, 0, 1, &Convert4BitClut<High>, 0},
    {"grey 4, fill order 2", 3, 4, 1, 0, 2, &Convert4BitClut<Low>, 0},
    {"palette 4, mask 25, fill order 2", 8, 4, 1, 25, 2, &Convert4BitRaw<Low>, 8},
    {"towns 16, mask 25", 10, 4, 1, 25, 2, &Convert4BitRaw<Low>, 8},
    {"towns 16 is low-first whatever its fill order", 10, 4, 1, 0, 1, &Convert4BitClut<Low>, 0},
    {"grey 8, mask 16", 4, 8, 1, 16, 1, &Convert8BitRaw, 16},
    {"palette 8, mask 25", 9, 8, 1, 25, 1, &Convert8BitRaw, 16},
    {"palette 8, mask 0", 9, 8, 1, 0, 1, &Convert8BitClut<None>, 0},
    {"towns 256, mask 0", 11, 8, 1, 0, 1, &Convert8BitClut<None>, 0},
    {"rgb 8, mask 25", 5, 8, 3, 25, 1, &ConvertRgb8<None>, 0},
    {"rgb 4, fill order 2", 5, 4, 4, 25, 2, &ConvertRgb4<Low, None>, 0},
    {"rgb 4, fill order 1", 5, 4, 4, 0, 1, &ConvertRgb4<High, None>, 0},
    {"rgb 4 with three samples", 5, 4, 3, 0, 1, nullptr, 0},
    {"towns 32k, mask 25", 12, 16, 1, 25, 1, &ConvertTowns32k, 0},
    {"cmyk, mask 25", 13, 8, 4, 25, 1, &ConvertCmyk, 0},
    {"YCbCr", 14, 8, 3, 0, 1, nullptr, 0},
    {"CIE L*a*b*", 15, 8, 3, 0, 1, nullptr, 0},
    {"undetected", 0, 8, 1, 0, 1, nullptr, 0},
    {"beyond the classes", 16, 8, 1, 0, 1, nullptr, 0},
};

TEST(SelectConverter, FollowsTheClassTableUnderTheOutputMask) {
    for (const SelectCase& c : SelectCases) {
        SCOPED_TRACE(c.name);
        HandBuilt h(c.imageClass, c.bits, c.samples);
        h.ctx.outputMask = c.mask;
        h.image.fillOrder = c.fillOrder;
        h.image.passThrough = 99;
        EXPECT_EQ(SelectConverterWith(h.image, nullptr), c.expected);
        EXPECT_EQ(PassThroughOf(h.image), c.passThrough);
    }
}

TEST(SelectConverter, SetsTheLevelCountFromTheSampleSize) {
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{1, 2}, {2, 4}, {4, 16}, {8, 256}, {16, 0}, {40, 0}};
    for (auto [bits, levels] : cases) {
        HandBuilt h(4, bits);
        h.image.levelCount = 7;
        SelectConverterWith(h.image, nullptr);
        EXPECT_EQ(h.image.levelCount, levels) << bits << " bits";
    }
}

struct ExtraCase {
    const char* name;
    std::vector<std::uint32_t> values;
    bool converts;
    AlphaRuleKind rule;
};

const ExtraCase ExtraCases[] = {
    {"one unassociated alpha", {2}, true, Unassociated},
    {"one associated alpha", {1}, true, Associated},
    {"one unspecified sample", {0}, true, None},
    {"one sample of an unknown meaning", {5}, true, None},
    {"three unassociated alphas", {2, 2, 2}, true, Unassociated},
    {"two unspecified samples", {0, 0}, true, None},
    {"two samples of one unknown meaning", {7, 7}, true, None},
    {"two associated alphas", {1, 1}, false, None},
    {"unspecified, then alpha", {0, 2}, false, None},
    {"alpha, then unspecified", {2, 0}, false, None},
    {"the last of three differs", {2, 2, 0}, false, None},
    {"a count of 0", {}, true, None},
};

TEST(SelectConverter, TakesTheAlphaRuleFromTheExtraSamples) {
    for (const ExtraCase& c : ExtraCases) {
        SCOPED_TRACE(c.name);
        for (std::int16_t imageClass : {5, 9}) {
            HandBuilt h(imageClass, 8, 4);
            h.ctx.outputMask = 25;
            const auto record = ExtraSamplesRecord(c.values);
            const RowConverter converter = SelectConverterWith(h.image, record.get());
            EXPECT_EQ(converter != nullptr, c.converts) << "class " << imageClass;
            const std::optional<AlphaRuleKind> rule = AlphaRuleOfExtraSamples(record.get());
            EXPECT_EQ(rule.has_value(), c.converts);
            if (rule) {
                EXPECT_EQ(*rule, c.rule);
            }
            // A refusal comes before the class table: nothing passes through.
            EXPECT_EQ(PassThroughOf(h.image), c.converts && imageClass == 9 ? 16 : 0);
        }
    }
}

TEST(SelectConverter, CountsAnExtraSamplesEntryWithoutValuesAsAbsent) {
    // A BYTE entry: the reader fills the bytes, not the values.
    HandBuilt h(5, 8, 4);
    TAGIMG record;
    record.count = 2;
    record.type = TypeByte;
    record.bytes = {1, 1, 0};
    EXPECT_EQ(SelectConverterWith(h.image, &record), &ConvertRgb8<None>);
    // A count that claims more values than the record holds looks at those it holds.
    TAGIMG claimed;
    claimed.count = 3;
    claimed.type = TypeShort;
    claimed.values = {2};
    EXPECT_EQ(SelectConverterWith(h.image, &claimed), &ConvertRgb8<Unassociated>);
}

TEST(SelectConverter, RefusesAHandleWithoutContext) {
    HandBuilt h(4, 8);
    h.image.ctx = nullptr;
    EXPECT_EQ(SelectConverterWith(h.image, nullptr), nullptr);
}

}  // namespace
