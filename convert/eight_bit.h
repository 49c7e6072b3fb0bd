// Converters of one 8-bit sample per pixel (grey, palette, the FM Towns 256-colour
// image), possibly followed by extra samples of which the first is the alpha.
#pragma once

#include "strip/predictor.h"
#include "convert/row_kit.h"

namespace imgwork::convert {

// Where a pixel's value and alpha lie. The alpha is used only when the pixel step has
// room for it: class 11 keeps one byte per pixel whatever its extra samples say.
struct GreyLayout {
    std::uint32_t step;
    bool alpha;
};

inline GreyLayout GreyLayoutOf(const RowGeometry& geometry, bool blends) {
    if (geometry.extraSamples == 0 || geometry.bytesPerPixel <= 1) return {1, false};
    return {geometry.bytesPerPixel, blends};
}

template <AlphaRuleKind Rule>
inline void Convert8BitClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::optional<ClutView> clut = ClutCovering(handle, 256);
    if (!clut) {
        ClearEntries(out, 0, width);
        return;
    }
    const ClutView view = *clut;
    const RowGeometry geometry = GeometryOf(handle);
    const GreyLayout layout = GreyLayoutOf(geometry, Rule != AlphaRuleKind::None);
    const bool predicted = handle.lzwPredictor == 1;
    const std::uint32_t count = PixelsFitting(geometry.rowBytes, layout.step, layout.alpha ? 2 : 1, width);

    auto lookUp = [view](std::uint8_t* entry, const std::array<std::uint8_t, 1>& s) { view.Put(entry, s[0]); };
    if (!layout.alpha) {
        if (layout.step == 1)
            WalkPixelsOf<1, 1>(predicted, row, count, 1, out, lookUp);
        else
            WalkPixelsOf<1>(predicted, row, count, layout.step, out, lookUp);
    } else {
        WithLevelScale<256>(LevelsOf(handle), [&](auto scale) {
            WalkPixelsOf<2>(predicted, row, count, layout.step, out,
                            [view, scale](std::uint8_t* entry, const std::array<std::uint8_t, 2>& s) {
                                entry[0] = static_cast<std::uint8_t>(scale(view.red[s[0]], s[1]));
                                entry[1] = static_cast<std::uint8_t>(scale(view.green[s[0]], s[1]));
                                entry[2] = static_cast<std::uint8_t>(scale(view.blue[s[0]], s[1]));
                            });
        });
    }
    ClearEntries(out, count, width);
}

// The stored value in each of the Stride bytes of its entry; extra samples are
// skipped, never blended.
template <unsigned Stride>
inline void Convert8BitRawTo(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const RowGeometry geometry = GeometryOf(handle);
    const GreyLayout layout = GreyLayoutOf(geometry, false);
    const bool predicted = handle.lzwPredictor == 1;
    const std::uint32_t count = PixelsFitting(geometry.rowBytes, layout.step, 1, width);
    auto copy = [](std::uint8_t* entry, const std::array<std::uint8_t, 1>& s) { PutSame<Stride>(entry, s[0]); };
    if (layout.step == 1)
        WalkPixelsOf<1, 1, Stride>(predicted, row, count, 1, out, copy);
    else
        WalkPixelsOf<1, 0, Stride>(predicted, row, count, layout.step, out, copy);
    ClearEntries<Stride>(out, count, width);
}

inline void Convert8BitRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    Convert8BitRawTo<EntryBytes>(handle, row, out);
}

// An 8-bit row of plain values one byte apart is its own index row.
inline const std::uint8_t* Index8Bit(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const RowGeometry geometry = GeometryOf(handle);
    if (GreyLayoutOf(geometry, false).step == 1) {
        const std::uint32_t width = handle.imageWidth;
        if (handle.lzwPredictor != 1 && geometry.rowBytes >= width) return row;
        if (handle.lzwPredictor == 1) {
            const std::uint32_t count = PixelsFitting(geometry.rowBytes, 1, 1, width);
            AddRunningSums(row, out, count, 1);
            ClearEntries<1>(out, count, width);
            return out;
        }
    }
    Convert8BitRawTo<1>(handle, row, out);
    return out;
}

}  // namespace imgwork::convert
