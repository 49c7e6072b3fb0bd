// Converters of packed pixels: bilevel, 2-bit and 4-bit, each in a Clut form (the
// pixel's CLUT entry) and a Raw form (the pixel value in all three bytes).
//
// The bit order of 1- and 2-bit pixels and the nibble order of 4-bit pixels are fixed
// at selection and are template arguments.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "convert/row_kit.h"

namespace imgwork::convert {

// Stride 1 (Raw only) makes an index row: one byte per pixel.
template <unsigned Bits, bool Raw, bool LsbFirst, unsigned Stride = EntryBytes>
inline void ConvertPackedRow(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    static_assert(Raw || Stride == EntryBytes);
    const std::uint32_t width = handle.imageWidth;
    const std::uint32_t count = PackedPixelsFitting(GeometryOf(handle).rowBytes, Bits, width);
    if constexpr (Raw) {
        WalkPacked<Bits, LsbFirst, Stride>(row, count, out,
                                           [](std::uint8_t* entry, unsigned v) { PutSame<Stride>(entry, v); });
    } else {
        const std::optional<ClutView> clut = ClutCovering(handle, std::size_t{1} << Bits);
        if (!clut) {
            ClearEntries(out, 0, width);
            return;
        }
        WalkPacked<Bits, LsbFirst>(row, count, out, [view = *clut](std::uint8_t* entry, unsigned v) { view.Put(entry, v); });
    }
    ClearEntries<Stride>(out, count, width);
}

// Each byte of a bilevel row as the masks of its eight entries, first pixel in the high
// bit: an entry of a set bit is all ones. Eight entries then take three word operations.
struct EntryMasks {
    std::array<std::uint8_t, 8 * EntryBytes> bytes;
};
inline constexpr std::array<EntryMasks, 256> BilevelMasks = [] {
    std::array<EntryMasks, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned j = 0; j < 8; ++j)
            for (unsigned c = 0; c < EntryBytes; ++c)
                table[b].bytes[j * EntryBytes + c] = ((b >> (7 - j)) & 1) != 0 ? 0xFF : 0x00;
    return table;
}();
inline constexpr std::array<std::uint8_t, 256> ReversedBits = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned j = 0; j < 8; ++j)
            if (((b >> j) & 1) != 0) table[b] = static_cast<std::uint8_t>(table[b] | (0x80 >> j));
    return table;
}();

// The first count pixels of a bilevel row as the entry zero or one (three bytes each).
template <bool LsbFirst>
inline void ExpandBilevel(const std::uint8_t* row, std::uint32_t count, const std::uint8_t* zero,
                          const std::uint8_t* one, std::uint8_t* out) {
    // Eight copies of an entry, as three words.
    const auto repeated = [](const std::uint8_t* entry) {
        std::array<std::uint8_t, 8 * EntryBytes> pattern{};
        for (unsigned j = 0; j < 8; ++j) std::memcpy(pattern.data() + j * EntryBytes, entry, EntryBytes);
        std::array<std::uint64_t, 3> words{};
        std::memcpy(words.data(), pattern.data(), pattern.size());
        return words;
    };
    const std::array<std::uint64_t, 3> zeroWords = repeated(zero), oneWords = repeated(one);

    const std::uint32_t whole = count / 8;
    for (std::uint32_t b = 0; b < whole; ++b) {
        const unsigned byte = LsbFirst ? ReversedBits[row[b]] : row[b];
        std::array<std::uint64_t, 3> words;
        std::memcpy(words.data(), BilevelMasks[byte].bytes.data(), sizeof words);
        for (unsigned w = 0; w < 3; ++w) words[w] = (zeroWords[w] & ~words[w]) | (oneWords[w] & words[w]);
        std::memcpy(out + std::size_t{b} * 8 * EntryBytes, words.data(), sizeof words);
    }
    const unsigned rest = count % 8;
    if (rest != 0) {
        const unsigned byte = LsbFirst ? ReversedBits[row[whole]] : row[whole];
        std::uint8_t* entry = out + std::size_t{whole} * 8 * EntryBytes;
        for (unsigned j = 0; j < rest; ++j)
            std::memcpy(entry + j * EntryBytes, ((byte >> (7 - j)) & 1) != 0 ? one : zero, EntryBytes);
    }
}

template <bool Raw, bool LsbFirst>
inline void ConvertBilevelRow(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::uint32_t count = PackedPixelsFitting(GeometryOf(handle).rowBytes, 1, width);
    std::uint8_t zero[EntryBytes], one[EntryBytes];
    if constexpr (Raw) {
        PutSame(zero, 0);
        PutSame(one, 1);
    } else {
        const std::optional<ClutView> clut = ClutCovering(handle, 2);
        if (!clut) {
            ClearEntries(out, 0, width);
            return;
        }
        clut->Put(zero, 0);
        clut->Put(one, 1);
    }
    ExpandBilevel<LsbFirst>(row, count, zero, one, out);
    ClearEntries(out, count, width);
}

// Each byte of a bilevel row as its eight pixels, 0 or 1, first pixel in the low byte of
// the word (the first in memory on a little-endian machine).
inline constexpr std::array<std::uint64_t, 256> BilevelIndices = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned j = 0; j < 8; ++j) table[b] |= std::uint64_t{(b >> (7 - j)) & 1} << (8 * j);
    return table;
}();

// The bilevel row as one byte per pixel, each 0 or 1: a table look-up and one store per
// eight pixels.
template <bool LsbFirst>
inline const std::uint8_t* IndexBilevel(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    const std::uint32_t width = handle.imageWidth;
    const std::uint32_t count = PackedPixelsFitting(GeometryOf(handle).rowBytes, 1, width);
    const std::uint32_t whole = count / 8;
    for (std::uint32_t b = 0; b < whole; ++b) {
        const unsigned byte = LsbFirst ? ReversedBits[row[b]] : row[b];
        std::uint64_t pixels = BilevelIndices[byte];
        if constexpr (std::endian::native == std::endian::big) pixels = __builtin_bswap64(pixels);
        std::memcpy(out + std::size_t{b} * 8, &pixels, sizeof pixels);
    }
    const unsigned rest = count % 8;
    if (rest != 0) {
        const unsigned byte = LsbFirst ? ReversedBits[row[whole]] : row[whole];
        for (unsigned j = 0; j < rest; ++j) out[std::size_t{whole} * 8 + j] = static_cast<std::uint8_t>((byte >> (7 - j)) & 1);
    }
    ClearEntries<1>(out, count, width);
    return out;
}

template <bool LsbFirst>
inline void ConvertBilevelClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertBilevelRow<false, LsbFirst>(handle, row, out);
}
template <bool LsbFirst>
inline void ConvertBilevelRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertBilevelRow<true, LsbFirst>(handle, row, out);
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
template <bool Raw, NibbleOrder Order, unsigned Stride = EntryBytes>
inline void ConvertNibbleRow(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    static_assert(Raw || Stride == EntryBytes);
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
            PutSame<Stride>(entry, v);
        else
            view.Put(entry, v);
    };
    if (predicted) {
        unsigned running = 0;
        WalkPacked<4, lowFirst, Stride>(row, count, out, [&running, emit](std::uint8_t* entry, unsigned v) {
            running = (running + v) & 15;
            emit(entry, running);
        });
    } else {
        WalkPacked<4, lowFirst, Stride>(row, count, out, emit);
    }
    ClearEntries<Stride>(out, count, width);
}

template <NibbleOrder Order>
inline void Convert4BitClut(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertNibbleRow<false, Order>(handle, row, out);
}
template <NibbleOrder Order>
inline void Convert4BitRaw(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertNibbleRow<true, Order>(handle, row, out);
}

// Index rows of the Raw forms: the value each entry would repeat, once.
template <bool LsbFirst>
inline const std::uint8_t* Index2Bit(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertPackedRow<2, true, LsbFirst, 1>(handle, row, out);
    return out;
}
template <NibbleOrder Order>
inline const std::uint8_t* Index4Bit(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out) {
    ConvertNibbleRow<true, Order, 1>(handle, row, out);
    return out;
}

}  // namespace imgwork::convert
