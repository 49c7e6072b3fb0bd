// Chooses the row converter of an image once per conversion. Everything that is fixed
// for the conversion (alpha rule, nibble order, Clut or Raw form) is a template argument
// of the converter returned, so no pixel pays for it.
#include "convert/select.h"

#include <algorithm>

#include "convert/colour.h"
#include "convert/eight_bit.h"
#include "convert/packed.h"
#include "codec/codec.h"
#include "convert/paper.h"
#include "strip/decoder_state.h"

namespace imgwork {
namespace convert {
namespace {

RowConverter FourBitConverterOf(NibbleOrder order, bool raw) {
    constexpr auto low = NibbleOrder::LowFirst;
    constexpr auto high = NibbleOrder::HighFirst;
    if (order == low) return raw ? &Convert4BitRaw<low> : &Convert4BitClut<low>;
    return raw ? &Convert4BitRaw<high> : &Convert4BitClut<high>;
}

template <AlphaRuleKind Rule>
RowConverter ColourConverterOf(const TIFFIMG& handle, NibbleOrder order) {
    if (handle.bitsPerSample != 4) return &ConvertRgb8<Rule>;
    // Two bytes per pixel is the row geometry of every 4-bit RGB image; only four
    // samples fill them. Three samples (one and a half bytes) and other counts would
    // come out as shifted garbage, so they are not converted.
    if (handle.samplesPerPixel != 4) return nullptr;
    return order == NibbleOrder::LowFirst ? &ConvertRgb4<NibbleOrder::LowFirst, Rule>
                                          : &ConvertRgb4<NibbleOrder::HighFirst, Rule>;
}

// FillOrder 2 as the rows hold it: rows whose stored bytes were reversed are in FillOrder 1.
bool RowsInFillOrder2(const TIFFIMG& handle) { return handle.fillOrder == 2 && !handle.bitsReversed; }

// Packed rows come first bit lowest under FillOrder 2, but for a decoder that takes
// the order itself (CCITT), whose rows come first bit highest.
bool PackedLsbFirst(const TIFFIMG& handle) {
    const Codec* codec = CompressionRowOf(handle.compression).codec;
    return RowsInFillOrder2(handle) && !(codec != nullptr && codec->appliesFillOrder);
}

template <AlphaRuleKind Rule>
RowConverter ConverterOf(TIFFIMG& handle, ImgContext& ctx) {
    const ClassInfo& info = ClassInfoOf(handle.imageClass);
    const bool raw = info.passMask != 0 && (ctx.outputMask & info.passMask) != 0;
    if (raw) handle.passThrough = info.passMask;
    const NibbleOrder byFillOrder = RowsInFillOrder2(handle) ? NibbleOrder::LowFirst : NibbleOrder::HighFirst;
    // The CCITT decoders write their rows first bit highest whatever the file's order.
    const bool packedLsbFirst = PackedLsbFirst(handle);
    if (Rule != AlphaRuleKind::None && !raw && ctx.whitePaper)
        if (const RowConverter paper = PaperConverterOf(handle, Rule, byFillOrder)) return paper;

    switch (info.family) {
    case ConverterFamily::Packed1:
        if (raw) return packedLsbFirst ? &ConvertBilevelRaw<true> : &ConvertBilevelRaw<false>;
        return packedLsbFirst ? &ConvertBilevelClut<true> : &ConvertBilevelClut<false>;
    case ConverterFamily::Packed2:
        if (raw) return packedLsbFirst ? &Convert2BitRaw<true> : &Convert2BitRaw<false>;
        return packedLsbFirst ? &Convert2BitClut<true> : &Convert2BitClut<false>;
    case ConverterFamily::Nibble: {
        const NibbleOrder order = info.lowNibbleFirst ? NibbleOrder::LowFirst : byFillOrder;
        return FourBitConverterOf(order, raw);
    }
    case ConverterFamily::EightBit:
        return raw ? &Convert8BitRaw : &Convert8BitClut<Rule>;
    case ConverterFamily::Colour:
        return ColourConverterOf<Rule>(handle, byFillOrder);
    case ConverterFamily::Towns32k:
        return &ConvertTowns32k;
    case ConverterFamily::Cmyk:
        return &ConvertCmyk;
    case ConverterFamily::None:
        break;
    }
    return nullptr;
}

}  // namespace

std::optional<AlphaRuleKind> AlphaRuleOfExtraSamples(const TAGIMG* extraSamples) {
    if (extraSamples == nullptr) return AlphaRuleKind::None;
    const std::size_t count = std::min<std::size_t>(extraSamples->count, extraSamples->values.size());
    if (count == 0) return AlphaRuleKind::None;
    const std::uint32_t meaning = extraSamples->values[0];
    if (count != 1) {
        // Several extra samples pass only when they all mean the same, and not an
        // associated alpha each.
        const auto first = extraSamples->values.begin();
        if (meaning == 1 || std::any_of(first + 1, first + count, [&](std::uint32_t v) { return v != meaning; }))
            return std::nullopt;
    }
    switch (meaning) {
    case 1:
        return AlphaRuleKind::Associated;
    case 2:
        return AlphaRuleKind::Unassociated;
    default:
        return AlphaRuleKind::None;
    }
}

RowConverter SelectConverterWith(TIFFIMG& handle, const TAGIMG* extraSamples) {
    handle.passThrough = 0;
    handle.levelCount = handle.bitsPerSample < 16 ? static_cast<std::uint16_t>(1u << handle.bitsPerSample) : 0;
    if (handle.ctx == nullptr) return nullptr;
    ImgContext& ctx = *handle.ctx;
    const std::optional<AlphaRuleKind> rule = AlphaRuleOfExtraSamples(extraSamples);
    if (!rule) return nullptr;
    switch (*rule) {
    case AlphaRuleKind::Associated:
        return ConverterOf<AlphaRuleKind::Associated>(handle, ctx);
    case AlphaRuleKind::Unassociated:
        return ConverterOf<AlphaRuleKind::Unassociated>(handle, ctx);
    case AlphaRuleKind::None:
        break;
    }
    return ConverterOf<AlphaRuleKind::None>(handle, ctx);
}

}  // namespace convert

RowConverter SelectConverter(TIFFIMG& handle) {
    const TagPtr extraSamples = GetTag(handle, TagExtraSamples);
    const TAGIMG* extras = extraSamples.get();
    // Samples the chunk reader picked: the one alpha it kept, or none.
    TAGIMG kept;
    if (handle.stripInfo && handle.stripInfo->layout.shape) {
        const ChunkLayout& layout = handle.stripInfo->layout;
        kept.count = layout.extrasOut;
        if (layout.extrasOut != 0) kept.values = {layout.alphaMeaning};
        extras = &kept;
    }
    const RowConverter converter = convert::SelectConverterWith(handle, extras);
    if (converter == nullptr && handle.ctx != nullptr) Fail(*handle.ctx, Status::converterMissing);
    return converter;
}

std::uint16_t PassThroughOf(const TIFFIMG& handle) { return handle.passThrough; }

IndexRowMaker SelectIndexRows(const TIFFIMG& handle) {
    using namespace convert;
    if (handle.passThrough == 0) return nullptr;
    const ClassInfo& info = ClassInfoOf(handle.imageClass);
    // The same orders as the converter chosen, so each byte is that converter's value.
    const bool packedLsbFirst = PackedLsbFirst(handle);
    switch (info.family) {
    case ConverterFamily::Packed1:
        return packedLsbFirst ? &IndexBilevel<true> : &IndexBilevel<false>;
    case ConverterFamily::Packed2:
        return packedLsbFirst ? &Index2Bit<true> : &Index2Bit<false>;
    case ConverterFamily::Nibble: {
        const bool lowFirst = info.lowNibbleFirst || RowsInFillOrder2(handle);
        return lowFirst ? &Index4Bit<NibbleOrder::LowFirst> : &Index4Bit<NibbleOrder::HighFirst>;
    }
    case ConverterFamily::EightBit:
        return &Index8Bit;
    default:
        return nullptr;
    }
}

}  // namespace imgwork
