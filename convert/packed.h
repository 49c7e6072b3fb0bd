// Converters of packed pixels: bilevel, 2-bit and 4-bit, each in a Clut form (the
// pixel's CLUT entry) and a Raw form (the pixel value in all three bytes).
//
// The bit order of 1- and 2-bit pixels follows fillOrder on every row, since the CCITT
// decoders rewrite it after the converter was chosen; the nibble order of 4-bit pixels
// is fixed at selection and is a template argument.
#pragma once

#include "convert/row_kit.h"

namespace imgwork::convert {

// Walks the row in the bit order of this row's fillOrder.
template <unsigned Bits, class Put>
inline void WalkPackedInFillOrder(const TIFFIMG& handle, const std::uint8_t* row, std::uint32_t count,
                                  std::uint8_t* out, Put put) {
    if (handle.fillOrder == 2)
        WalkPacked<Bits, true>(row, count, out, put);
    else
        WalkPacked<Bits, false>(row, count, out, put);
}

template <unsigned Bits, bool Raw>
inline void ConvertPackedRow(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::uint32_t count = PackedPixelsFitting(GeometryOf(handle).rowBytes, Bits, width);
    if constexpr (Raw) {
        WalkPackedInFillOrder<Bits>(handle, row, count, out, [](std::uint8_t* entry, unsigned v) { PutSame(entry, v); });
    } else {
        const std::optional<ClutView> clut = ClutCovering(handle, std::size_t{1} << Bits);
        if (!clut) {
            ClearEntries(out, 0, width);
            return;
        }
        WalkPackedInFillOrder<Bits>(handle, row, count, out,
                                    [view = *clut](std::uint8_t* entry, unsigned v) { view.Put(entry, v); });
    }
    ClearEntries(out, count, width);
}

inline void ConvertBilevelClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<1, false>(handle, row, out);
}
inline void ConvertBilevelRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<1, true>(handle, row, out);
}
inline void Convert2BitClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<2, false>(handle, row, out);
}
inline void Convert2BitRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<2, true>(handle, row, out);
}

// 4-bit pixels. With the predictor each nibble is a difference and the running value is
// kept modulo 16, as a differencing writer forms it.
template <bool Raw, NibbleOrder Order>
inline void ConvertNibbleRow(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    constexpr bool lowFirst = Order == NibbleOrder::LowFirst;
    const std::uint32_t width = handle.imageWidth;
    const std::uint32_t count = PackedPixelsFitting(GeometryOf(handle).rowBytes, 4, width);
    const bool predicted = handle.lzwPredictor == 1;

    ClutView view{};
    if constexpr (!Raw) {
        const std::optional<ClutView> clut = ClutCovering(handle, 16);
        if (!clut) {
            ClearEntries(out, 0, width);
            return;
        }
        view = *clut;
    }
    auto emit = [view](std::uint8_t* entry, unsigned v) {
        if constexpr (Raw)
            PutSame(entry, v);
        else
            view.Put(entry, v);
    };
    if (predicted) {
        unsigned running = 0;
        WalkPacked<4, lowFirst>(row, count, out, [&running, emit](std::uint8_t* entry, unsigned v) {
            running = (running + v) & 15;
            emit(entry, running);
        });
    } else {
        WalkPacked<4, lowFirst>(row, count, out, emit);
    }
    ClearEntries(out, count, width);
}

template <NibbleOrder Order>
inline void Convert4BitClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertNibbleRow<false, Order>(handle, row, out);
}
template <NibbleOrder Order>
inline void Convert4BitRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertNibbleRow<true, Order>(handle, row, out);
}

}  // namespace imgwork::convert
