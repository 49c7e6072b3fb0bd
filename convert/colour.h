// Converters of colour pixels: RGB with 8- and 4-bit samples, the FM Towns 32K-colour
// word and CMYK.
#pragma once

#include "strip/predictor.h"
#include "convert/row_kit.h"

namespace imgwork::convert {

// 8-bit RGB. The alpha (the first extra sample) is used only when the pixel holds a
// fourth byte; a pixel of three bytes with a stray extra-sample count is plain RGB.
template <AlphaRuleKind Rule>
inline void ConvertRgb8(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::optional<ClutView> clut = ClutCovering(handle, 256);
    if (!clut) {
        ClearEntries(out, 0, width);
        return;
    }
    const ClutView view = *clut;
    const RowGeometry geometry = GeometryOf(handle);
    const bool extra = geometry.extraSamples > 0 && geometry.bytesPerPixel >= 3;
    const std::uint32_t step = extra ? geometry.bytesPerPixel : 3;
    const bool alpha = Rule != AlphaRuleKind::None && extra && geometry.bytesPerPixel >= 4;
    const bool predicted = handle.lzwPredictor == 1;
    const std::uint32_t count = PixelsFitting(geometry.rowBytes, step, alpha ? 4 : 3, width);

    auto lookUp = [view](std::uint8_t* entry, const std::array<std::uint8_t, 3>& s) {
        view.Put(entry, s[0], s[1], s[2]);
    };
    if (!alpha) {
        // Plain RGB through the identity table is the row itself.
        if (step == 3 && IsIdentity(view)) {
            if (!predicted) {
                std::memcpy(out, row, std::size_t{count} * 3);
            } else {
                AddRunningSums(row, out, std::size_t{count} * 3, 3);
            }
        } else if (step == 3)
            WalkPixelsOf<3, 3>(predicted, row, count, 3, out, lookUp);
        else
            WalkPixelsOf<3>(predicted, row, count, step, out, lookUp);
    } else {
        WithLevelScale<256>(LevelsOf(handle), [&](auto scale) {
            WalkPixelsOf<4>(predicted, row, count, step, out,
                            [view, scale](std::uint8_t* entry, const std::array<std::uint8_t, 4>& s) {
                                // A level count below 256 could lift a result past the table.
                                const auto blend = [&](unsigned c) { return std::min(scale(c, s[3]), 255u); };
                                view.Put(entry, blend(s[0]), blend(s[1]), blend(s[2]));
                            });
        });
    }
    ClearEntries(out, count, width);
}

// 4-bit RGB with the alpha nibble: two bytes per pixel. The results of the blend are
// widened from 0..15 to 0..255 (17 v) before the lookup, as the 4-bit grey ramp is.
template <NibbleOrder Order, AlphaRuleKind Rule>
inline void ConvertRgb4(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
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
    WithLevelScale<16>(LevelsOf(handle), [&](auto scale) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned first = row[std::size_t{i} * 2];
            const unsigned second = row[std::size_t{i} * 2 + 1];
            unsigned r = (first >> firstShift) & 15;
            unsigned g = (first >> secondShift) & 15;
            unsigned b = (second >> firstShift) & 15;
            if constexpr (Rule != AlphaRuleKind::None) {
                const unsigned a = (second >> secondShift) & 15;
                r = scale(r, a);
                g = scale(g, a);
                b = scale(b, a);
            }
            const auto widen = [](unsigned v) { return std::min(17 * v, 255u); };
            view.Put(out + std::size_t{i} * EntryBytes, widen(r), widen(g), widen(b));
        }
    });
    ClearEntries(out, count, width);
}

// Five bits per channel, spread over 0..255.
inline constexpr std::array<std::uint8_t, 32> FiveBitLevels = [] {
    std::array<std::uint8_t, 32> table{};
    for (unsigned i = 0; i < 32; ++i) table[i] = static_cast<std::uint8_t>(255 * i / 31);
    return table;
}();

// One 16-bit word per pixel in the file's byte order: green in bits 10-14, red in 5-9,
// blue in 0-4; bit 15 is ignored.
inline void ConvertTowns32k(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::uint32_t count = PixelsFitting(GeometryOf(handle).rowBytes, 2, 2, width);
    const unsigned highByte = handle.byteOrder != 0 ? 0 : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* pixel = row + std::size_t{i} * 2;
        const unsigned word = (unsigned{pixel[highByte]} << 8) | pixel[1 - highByte];
        std::uint8_t* entry = out + std::size_t{i} * EntryBytes;
        entry[0] = FiveBitLevels[(word >> 5) & 31];
        entry[1] = FiveBitLevels[(word >> 10) & 31];
        entry[2] = FiveBitLevels[word & 31];
    }
    ClearEntries(out, count, width);
}

// Cyan, magenta, yellow and black, each colour the inverse of its ink plus the black.
// A pixel is bytesPerPixel bytes: samples after the fourth are skipped, and a pixel of
// three samples is CMY without black.
inline void ConvertCmyk(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    if (!handle.invertTable) {
        ClearEntries(out, 0, width);
        return;
    }
    const std::uint16_t* invert = handle.invertTable->data();
    const RowGeometry geometry = GeometryOf(handle);
    const bool predicted = handle.lzwPredictor == 1;
    const auto ink = [invert](unsigned colour, unsigned black) {
        return static_cast<std::uint8_t>(invert[std::min(colour + black, 255u)]);
    };
    std::uint32_t count = 0;
    if (geometry.bytesPerPixel >= 4) {
        count = PixelsFitting(geometry.rowBytes, geometry.bytesPerPixel, 4, width);
        auto put = [ink](std::uint8_t* entry, const std::array<std::uint8_t, 4>& s) {
            entry[0] = ink(s[0], s[3]);
            entry[1] = ink(s[1], s[3]);
            entry[2] = ink(s[2], s[3]);
        };
        if (geometry.bytesPerPixel == 4)
            WalkPixelsOf<4, 4>(predicted, row, count, 4, out, put);
        else
            WalkPixelsOf<4>(predicted, row, count, geometry.bytesPerPixel, out, put);
    } else if (geometry.bytesPerPixel == 3) {
        count = PixelsFitting(geometry.rowBytes, 3, 3, width);
        WalkPixelsOf<3, 3>(predicted, row, count, 3, out,
                           [ink](std::uint8_t* entry, const std::array<std::uint8_t, 3>& s) {
                               entry[0] = ink(s[0], 0);
                               entry[1] = ink(s[1], 0);
                               entry[2] = ink(s[2], 0);
                           });
    }
    ClearEntries(out, count, width);
}

}  // namespace imgwork::convert
