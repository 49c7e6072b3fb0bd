// Samples wider than a byte, as the file holds them: the horizontal predictor undone at
// their full width and in the file's byte order, then each narrowed to the 8-bit value
// nearest v * 255 / (2^bits - 1). Integer arithmetic only; one switch per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tiff/platform.h"

namespace imgwork {

// The 8-bit value nearest v * 255 / (2^bits - 1), bits 1 to 32. The divisor is odd, so
// no value lies half-way.
constexpr std::uint8_t NarrowValue(std::uint32_t v, unsigned bits) {
    const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + top / 2) / top);
}

namespace narrow_detail {

template <unsigned Bytes, bool BigEndian>
inline std::uint32_t Load(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < Bytes; ++k) {
        const unsigned shift = BigEndian ? 8 * (Bytes - 1 - k) : 8 * k;
        v |= std::uint32_t{p[k]} << shift;
    }
    return v;
}

template <unsigned Bytes, bool BigEndian>
inline void Store(std::uint8_t* p, std::uint32_t v) {
    for (unsigned k = 0; k < Bytes; ++k) {
        const unsigned shift = BigEndian ? 8 * (Bytes - 1 - k) : 8 * k;
        p[k] = static_cast<std::uint8_t>(v >> shift);
    }
}

template <unsigned Bytes, bool BigEndian>
void UndoDifferences(std::uint8_t* row, std::size_t values, unsigned samples) {
    for (std::size_t i = samples; i < values; ++i) {
        std::uint8_t* at = row + i * Bytes;
        const std::uint32_t sum = Load<Bytes, BigEndian>(at) + Load<Bytes, BigEndian>(at - std::size_t{samples} * Bytes);
        Store<Bytes, BigEndian>(at, sum);
    }
}

}  // namespace narrow_detail

// Undoes horizontal differencing over one row of pixels with `samples` samples each, of
// 8, 16 or 32 bits (the widths the predictor is defined for); false for any other.
inline bool UndoPredictor(std::uint8_t* row, std::size_t pixels, unsigned samples, unsigned bits, bool bigEndian) {
    using namespace narrow_detail;
    const std::size_t values = pixels * samples;
    switch (bits) {
        case 8: UndoDifferences<1, false>(row, values, samples); return true;
        case 16:
            bigEndian ? UndoDifferences<2, true>(row, values, samples) : UndoDifferences<2, false>(row, values, samples);
            return true;
        case 32:
            bigEndian ? UndoDifferences<4, true>(row, values, samples) : UndoDifferences<4, false>(row, values, samples);
            return true;
        default: return false;
    }
}

// Narrows samples of one width and byte order. 16-, 24- and 32-bit samples are numbers
// in the file's byte order; other widths are a bit stream, first bit highest.
class SampleNarrower {
public:
    // False when memory is short for the table (up to 64 KB, for widths to 16 bits).
    bool Setup(unsigned bits, bool bigEndian) {
        bits_ = bits;
        bigEndian_ = bigEndian;
        if (bits > 16) return true;
        if (!table_.Allocate(std::size_t{1} << bits)) return false;
        for (std::uint32_t v = 0; v < (std::uint32_t{1} << bits); ++v) table_.data()[v] = NarrowValue(v, bits);
        return true;
    }
    unsigned Bits() const { return bits_; }

    // count samples from the start of src into out, `step` bytes apart.
    void Run(const std::uint8_t* src, std::size_t count, std::uint8_t* out, std::size_t step) const {
        using namespace narrow_detail;
        if (bits_ == 16) {
            const std::uint8_t* table = table_.data();
            if (bigEndian_)
                Loop<2, true>(src, count, out, step, [table](std::uint32_t v) { return table[v]; });
            else
                Loop<2, false>(src, count, out, step, [table](std::uint32_t v) { return table[v]; });
        } else if (bits_ == 24 || bits_ == 32) {
            const unsigned bits = bits_;
            auto narrow = [bits](std::uint32_t v) { return NarrowValue(v, bits); };
            if (bits_ == 24)
                bigEndian_ ? Loop<3, true>(src, count, out, step, narrow) : Loop<3, false>(src, count, out, step, narrow);
            else
                bigEndian_ ? Loop<4, true>(src, count, out, step, narrow) : Loop<4, false>(src, count, out, step, narrow);
        } else {
            RunBitStream(src, count, out, step);
        }
    }

private:
    template <unsigned Bytes, bool BigEndian, class Narrow>
    static void Loop(const std::uint8_t* src, std::size_t count, std::uint8_t* out, std::size_t step, Narrow narrow) {
        for (std::size_t i = 0; i < count; ++i)
            out[i * step] = narrow(narrow_detail::Load<Bytes, BigEndian>(src + i * Bytes));
    }

    void RunBitStream(const std::uint8_t* src, std::size_t count, std::uint8_t* out, std::size_t step) const {
        const unsigned bits = bits_;
        const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
        std::uint64_t held = 0;
        unsigned heldBits = 0;
        for (std::size_t i = 0; i < count; ++i) {
            while (heldBits < bits) {
                held = held << 8 | *src++;
                heldBits += 8;
            }
            const auto v = static_cast<std::uint32_t>(held >> (heldBits - bits) & mask);
            heldBits -= bits;
            out[i * step] = bits <= 16 ? table_.data()[v] : NarrowValue(v, bits);
        }
    }

    unsigned bits_ = 8;
    bool bigEndian_ = false;
    ZeroBlock table_;
};

}  // namespace imgwork
