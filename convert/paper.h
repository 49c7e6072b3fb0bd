// Converters that lay a pixel with an alpha sample on white paper, for the extended
// reading: unassociated colour as c x a + 255 x (1 - a), associated (already multiplied
// by its alpha) as c + 255 x (1 - a), in 8-bit integers rounded to nearest.
#pragma once

#include "convert/colour.h"
#include "convert/eight_bit.h"
#include "convert/row_kit.h"

namespace imgwork::convert {

template <AlphaRuleKind Rule>
inline unsigned OverWhite(unsigned colour, unsigned alpha) {
    if constexpr (Rule == AlphaRuleKind::Associated) return std::min(colour + 255 - alpha, 255u);
    return (colour * alpha + 255 * (255 - alpha) + 127) / 255;
}

// 8-bit RGB with the alpha as its fourth sample; a pixel without room for it is plain RGB.
template <AlphaRuleKind Rule>
inline void ConvertRgb8OverWhite(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::optional<ClutView> clut = ClutCovering(handle, 256);
    const RowGeometry geometry = GeometryOf(handle);
    if (geometry.extraSamples == 0 || geometry.bytesPerPixel < 4) {
        ConvertRgb8<AlphaRuleKind::None>(handle, row, out);
        return;
    }
    if (!clut) {
        ClearEntries(out, 0, width);
        return;
    }
    const ClutView view = *clut;
    const std::uint32_t count = PixelsFitting(geometry.rowBytes, geometry.bytesPerPixel, 4, width);
    WalkPixelsOf<4>(handle.lzwPredictor == 1, row, count, geometry.bytesPerPixel, out,
                    [view](std::uint8_t* entry, const std::array<std::uint8_t, 4>& s) {
                        view.Put(entry, OverWhite<Rule>(s[0], s[3]), OverWhite<Rule>(s[1], s[3]),
                                 OverWhite<Rule>(s[2], s[3]));
                    });
    ClearEntries(out, count, width);
}

// 4-bit RGB with the alpha nibble, two bytes a pixel: each nibble widened to 8 bits first.
template <NibbleOrder Order, AlphaRuleKind Rule>
inline void ConvertRgb4OverWhite(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    constexpr unsigned firstShift = Order == NibbleOrder::LowFirst ? 0 : 4;
    constexpr unsigned secondShift = 4 - firstShift;
    const std::uint32_t width = handle.imageWidth;
    const std::optional<ClutView> clut = ClutCovering(handle, 256);
    if (!clut) {
        ClearEntries(out, 0, width);
        return;
    }
    const ClutView view = *clut;
    const std::uint32_t count = PixelsFitting(GeometryOf(handle).rowBytes, 2, 2, width);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned first = row[std::size_t{i} * 2];
        const unsigned second = row[std::size_t{i} * 2 + 1];
        const unsigned a = 17 * ((second >> secondShift) & 15);
        const auto lay = [a](unsigned nibble) { return OverWhite<Rule>(17 * (nibble & 15), a); };
        view.Put(out + std::size_t{i} * EntryBytes, lay(first >> firstShift), lay(first >> secondShift),
                 lay(second >> firstShift));
    }
    ClearEntries(out, count, width);
}

// One 8-bit value and its alpha: the value's colour from the CLUT, then laid on white.
template <AlphaRuleKind Rule>
inline void Convert8BitOverWhite(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::optional<ClutView> clut = ClutCovering(handle, 256);
    const RowGeometry geometry = GeometryOf(handle);
    if (geometry.extraSamples == 0 || geometry.bytesPerPixel < 2) {
        Convert8BitClut<AlphaRuleKind::None>(handle, row, out);
        return;
    }
    if (!clut) {
        ClearEntries(out, 0, width);
        return;
    }
    const ClutView view = *clut;
    const std::uint32_t count = PixelsFitting(geometry.rowBytes, geometry.bytesPerPixel, 2, width);
    WalkPixelsOf<2>(handle.lzwPredictor == 1, row, count, geometry.bytesPerPixel, out,
                    [view](std::uint8_t* entry, const std::array<std::uint8_t, 2>& s) {
                        const auto lay = [&s](std::uint16_t c) {
                            return static_cast<std::uint8_t>(OverWhite<Rule>(c & 0xFF, s[1]));
                        };
                        entry[0] = lay(view.red[s[0]]);
                        entry[1] = lay(view.green[s[0]]);
                        entry[2] = lay(view.blue[s[0]]);
                    });
    ClearEntries(out, count, width);
}

// The converter for an image whose pixels carry an alpha that the rule weighs, or
// nullptr when its class and layout keep the usual converter (no alpha in the pixel).
RowConverter PaperConverterOf(const TIFFIMG& handle, AlphaRuleKind rule, NibbleOrder order);

}  // namespace imgwork::convert
