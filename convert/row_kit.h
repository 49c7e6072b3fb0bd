// Pieces every row converter is built from: the row's geometry as the strip layer left
// it, the count of pixels that lie wholly inside the row, the CLUT seen as three plain
// tables, the alpha blend and the walks over packed and byte-sized samples.
//
// A converter reads its row's geometry afresh on every call, converts the pixels whose
// bytes lie inside the row's rowBytes bytes, and writes zero entries for the rest of the
// W entries, so a short or inconsistent row never leads to a read past its end.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "strip/predictor.h"
#include "strip/decoder_state.h"
#include "tiff/imgwork.h"

namespace imgwork::convert {

// How an extra sample weighs in, and where the first of two 4-bit pixels sits; both are
// chosen once per image by SelectConverter.
enum class AlphaRuleKind : std::uint8_t { None, Associated, Unassociated };
enum class NibbleOrder : std::uint8_t { HighFirst, LowFirst };

inline constexpr std::size_t EntryBytes = 3;

struct RowGeometry {
    std::uint32_t rowBytes = 0;
    std::uint32_t bytesPerPixel = 0;
    std::uint16_t extraSamples = 0;
};

// A handle without strip state has no row to read: every entry becomes zero.
inline RowGeometry GeometryOf(const TIFFIMG& handle) {
    const StripInfo* info = handle.stripInfo.get();
    if (info == nullptr) return {};
    return {info->rowBytes, info->bytesPerPixel, info->extraSamples};
}

// The pixels, at most width, whose span bytes starting every step bytes fit in rowBytes.
inline std::uint32_t PixelsFitting(std::uint32_t rowBytes, std::uint32_t step, std::uint32_t span,
                                   std::uint32_t width) {
    if (rowBytes < span || step == 0) return 0;
    const std::uint64_t count = std::uint64_t{rowBytes - span} / step + 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, width));
}

// Packed pixels of bits bits each (1, 2 or 4) that the row holds, at most width.
inline std::uint32_t PackedPixelsFitting(std::uint32_t rowBytes, unsigned bits, std::uint32_t width) {
    const std::uint64_t count = std::uint64_t{rowBytes} * (8 / bits);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, width));
}

// Zero entries (of Stride bytes) from entry `from` up to entry width.
template <unsigned Stride = EntryBytes>
inline void ClearEntries(std::uint8_t* out, std::uint32_t from, std::uint32_t width) {
    if (from < width) std::memset(out + std::size_t{from} * Stride, 0, std::size_t{width - from} * Stride);
}

// The value in every byte of an entry: three for a converted row, one for an index row.
template <unsigned Stride = EntryBytes>
inline void PutSame(std::uint8_t* out, unsigned value) {
    std::memset(out, static_cast<std::uint8_t>(value), Stride);
}

// The CLUT as three tables; each entry is cut to its low 8 bits on the way out.
struct ClutView {
    const std::uint16_t* red;
    const std::uint16_t* green;
    const std::uint16_t* blue;

    void Put(std::uint8_t* out, unsigned value) const {
        out[0] = static_cast<std::uint8_t>(red[value]);
        out[1] = static_cast<std::uint8_t>(green[value]);
        out[2] = static_cast<std::uint8_t>(blue[value]);
    }
    void Put(std::uint8_t* out, unsigned r, unsigned g, unsigned b) const {
        out[0] = static_cast<std::uint8_t>(red[r]);
        out[1] = static_cast<std::uint8_t>(green[g]);
        out[2] = static_cast<std::uint8_t>(blue[b]);
    }
};

// The table that maps every 8-bit value to itself, as an RGB image's CLUT does.
inline constexpr std::array<std::uint16_t, 256> IdentityClut = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<std::uint16_t>(i);
    return table;
}();

inline bool IsIdentity(const ClutView& view) {
    const std::size_t size = sizeof IdentityClut;
    return std::memcmp(view.red, IdentityClut.data(), size) == 0 &&
           std::memcmp(view.green, IdentityClut.data(), size) == 0 &&
           std::memcmp(view.blue, IdentityClut.data(), size) == 0;
}

// The CLUT when each of its tables has an entry for every value below `entries`.
// A missing or short CLUT is never indexed: its rows come out as zero entries.
inline std::optional<ClutView> ClutCovering(const TIFFIMG& handle, std::size_t entries) {
    if (handle.clutRed.size() < entries || handle.clutGreen.size() < entries ||
        handle.clutBlue.size() < entries)
        return std::nullopt;
    return ClutView{handle.clutRed.data(), handle.clutGreen.data(), handle.clutBlue.data()};
}

// The alpha blend against background 0: c becomes c * a / L. L is levelCount; the 16-bit
// field holds 0 for 16-bit samples, where 1 << 16 was cut off.
inline std::uint32_t LevelsOf(const TIFFIMG& handle) {
    return handle.levelCount != 0 ? handle.levelCount : 65536u;
}

template <std::uint32_t FixedLevels>
struct LevelScale {
    std::uint32_t levels;  // used only when FixedLevels is 0
    std::uint32_t operator()(std::uint32_t colour, std::uint32_t alpha) const {
        if constexpr (FixedLevels != 0)
            return colour * alpha / FixedLevels;
        else
            return colour * alpha / levels;
    }
};

// Calls run with a scale whose divisor is a constant when the image has the usual L.
template <std::uint32_t Usual, class Run>
inline void WithLevelScale(std::uint32_t levels, Run run) {
    if (levels == Usual)
        run(LevelScale<Usual>{Usual});
    else
        run(LevelScale<0>{levels});
}

// Shift of pixel j inside its byte, first pixel in the high bits unless LowFirst.
template <unsigned Bits, bool LowFirst>
constexpr unsigned PackedShift(unsigned j) {
    return LowFirst ? Bits * j : 8 - Bits * (j + 1);
}

// Hands the first count packed pixels of the row to put(entry, value); entries are
// Stride bytes apart.
template <unsigned Bits, bool LowFirst, unsigned Stride = EntryBytes, class Put>
inline void WalkPacked(const std::uint8_t* row, std::uint32_t count, std::uint8_t* out, Put put) {
    constexpr unsigned perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    const std::uint32_t whole = count / perByte;
    for (std::uint32_t b = 0; b < whole; ++b) {
        const unsigned byte = row[b];
        std::uint8_t* entry = out + std::size_t{b} * perByte * Stride;
        for (unsigned j = 0; j < perByte; ++j)
            put(entry + j * Stride, (byte >> PackedShift<Bits, LowFirst>(j)) & mask);
    }
    const unsigned rest = count % perByte;
    if (rest != 0) {
        const unsigned byte = row[whole];
        std::uint8_t* entry = out + std::size_t{whole} * perByte * Stride;
        for (unsigned j = 0; j < rest; ++j)
            put(entry + j * Stride, (byte >> PackedShift<Bits, LowFirst>(j)) & mask);
    }
}

// Hands the first Samples bytes of each of count pixels, Step bytes apart (a constant
// when Step is not 0, else step), to put(entry, samples). With Predicted the row holds
// horizontal differences and the samples are running values modulo 256.
template <unsigned Samples, bool Predicted, std::uint32_t Step = 0, unsigned Stride = EntryBytes, class Put>
inline void WalkPixels(const std::uint8_t* row, std::uint32_t count, std::uint32_t step,
                       std::uint8_t* out, Put put) {
    const std::size_t stride = Step != 0 ? Step : step;
    auto walk = [&](const std::uint8_t* pixels, std::uint32_t first, std::uint32_t n) {
        std::array<std::uint8_t, Samples> samples{};
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* pixel = pixels + std::size_t{i} * stride;
            for (unsigned k = 0; k < Samples; ++k) samples[k] = pixel[k];
            put(out + std::size_t{first + i} * Stride, samples);
        }
    };
    if constexpr (!Predicted) {
        walk(row, 0, count);
    } else {
        // The differences are undone a stretch at a time into a block of the stack, each
        // stretch going on from the last pixel of the one before. Only the samples used
        // are summed: the last pixel's other bytes may lie past the row.
        constexpr std::size_t BlockBytes = 1024;
        // Every caller's step holds the samples it uses.
        if (stride < Samples) return;
        std::array<std::uint8_t, BlockBytes> undone;
        std::array<std::uint8_t, BlockBytes> seed{};
        // A pixel wider than the block is summed alone, its used samples only.
        const auto perBlock = static_cast<std::uint32_t>(std::max<std::size_t>(1, BlockBytes / stride));
        for (std::uint32_t first = 0; first < count; first += perBlock) {
            const std::uint32_t n = std::min(perBlock, count - first);
            const std::size_t last = std::size_t{n - 1} * stride;
            AddRunningSums(row + std::size_t{first} * stride, undone.data(), last + Samples, stride,
                           first == 0 ? nullptr : seed.data());
            std::memcpy(seed.data(), undone.data() + last, Samples);
            walk(undone.data(), first, n);
        }
    }
}

// WalkPixels with the predictor decided once for the row.
template <unsigned Samples, std::uint32_t Step = 0, unsigned Stride = EntryBytes, class Put>
inline void WalkPixelsOf(bool predicted, const std::uint8_t* row, std::uint32_t count,
                         std::uint32_t step, std::uint8_t* out, Put put) {
    if (predicted)
        WalkPixels<Samples, true, Step, Stride>(row, count, step, out, put);
    else
        WalkPixels<Samples, false, Step, Stride>(row, count, step, out, put);
}

}  // namespace imgwork::convert
