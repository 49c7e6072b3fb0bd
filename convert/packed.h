// Converters of packed pixels: bilevel, 2-bit and 4-bit, each in a Clut form (the
// pixel's CLUT entry) and a Raw form (the pixel value in all three bytes).
//
// The bit order of 1- and 2-bit pixels and the nibble order of 4-bit pixels are fixed
// at selection and are template arguments.
#pragma once

#include "convert/row_kit.h"

namespace imgwork::convert {

template <unsigned Bits, bool Raw, bool LsbFirst>
inline void ConvertPackedRow(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::uint32_t count = PackedPixelsFitting(GeometryOf(handle).rowBytes, Bits, width);
    if constexpr (Raw) {
        WalkPacked<Bits, LsbFirst>(row, count, out, [](std::uint8_t* entry, unsigned v) { PutSame(entry, v); });
    } else {
        const std::optional<ClutView> clut = ClutCovering(handle, std::size_t{1} << Bits);
        if (!clut) {
            ClearEntries(out, 0, width);
            return;
        }
        WalkPacked<Bits, LsbFirst>(row, count, out, [view = *clut](std::uint8_t* entry, unsigned v) { view.Put(entry, v); });
    }
    ClearEntries(out, count, width);
}

template <bool LsbFirst>
inline void ConvertBilevelClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<1, false, LsbFirst>(handle, row, out);
}
template <bool LsbFirst>
inline void ConvertBilevelRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<1, true, LsbFirst>(handle, row, out);
}
template <bool LsbFirst>
inline void Convert2BitClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<2, false, LsbFirst>(handle, row, out);
}
template <bool LsbFirst>
inline void Convert2BitRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<2, true, LsbFirst>(handle, row, out);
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
    auto emit = [&view](std::uint8_t* entry, unsigned v) {
        (void)view;  // unused by the Raw form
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
