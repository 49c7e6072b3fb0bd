// Samples wider than a byte, as the file holds them: the horizontal predictor undone at
// their full width and in the file's byte order, then each narrowed to the 8-bit value
// nearest v * 255 / (2^bits - 1). Integer arithmetic only; one switch per row.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "strip/predictor.h"
#include "os/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if constexpr (Bytes == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        if constexpr (BigEndian != (std::endian::native == std::endian::big)) v = __builtin_bswap16(v);
        return v;
    }
    std::uint32_t v = 0;
    for (unsigned k = 0; k < Bytes; ++k) {
        const unsigned shift = BigEndian ? 8 * (Bytes - 1 - k) : 8 * k;
        v |= std::uint32_t{p[k]} << shift;
    }
    return v;
}

template <unsigned Bytes, bool BigEndian>
inline void Store(std::uint8_t* p, std::uint32_t v) {
    if constexpr (Bytes == 2) {
        auto w = static_cast<std::uint16_t>(v);
        if constexpr (BigEndian != (std::endian::native == std::endian::big)) w = __builtin_bswap16(w);
        std::memcpy(p, &w, 2);
        return;
    }
    for (unsigned k = 0; k < Bytes; ++k) {
        const unsigned shift = BigEndian ? 8 * (Bytes - 1 - k) : 8 * k;
        p[k] = static_cast<std::uint8_t>(v >> shift);
    }
}

// The running sums stay in registers, one a sample, rather than being read back from
// the row a pixel later.
template <unsigned Bytes, bool BigEndian, unsigned Samples>
void UndoDifferencesOf(std::uint8_t* row, std::size_t pixels) {
    std::array<std::uint32_t, Samples> sums{};
    for (std::size_t x = 0; x < pixels; ++x, row += Samples * Bytes) {
#pragma GCC unroll 4
        for (unsigned k = 0; k < Samples; ++k) {
            sums[k] += Load<Bytes, BigEndian>(row + k * Bytes);
            Store<Bytes, BigEndian>(row + k * Bytes, sums[k]);
        }
    }
}

template <unsigned Bytes, bool BigEndian>
void UndoDifferences(std::uint8_t* row, std::size_t pixels, unsigned samples) {
    switch (samples) {
        case 1: return UndoDifferencesOf<Bytes, BigEndian, 1>(row, pixels);
        case 2: return UndoDifferencesOf<Bytes, BigEndian, 2>(row, pixels);
        case 3: return UndoDifferencesOf<Bytes, BigEndian, 3>(row, pixels);
        case 4: return UndoDifferencesOf<Bytes, BigEndian, 4>(row, pixels);
        default: break;
    }
    // Other counts, one sample of every pixel at a time.
    const std::size_t stride = std::size_t{samples} * Bytes;
    for (unsigned k = 0; k < samples; ++k) {
        std::uint8_t* at = row + k * Bytes;
        std::uint32_t sum = 0;
        for (std::size_t x = 0; x < pixels; ++x, at += stride) {
            sum += Load<Bytes, BigEndian>(at);
            Store<Bytes, BigEndian>(at, sum);
        }
    }
}

// NarrowValue(v, 16) without a division: t / 65535 is (t + (t >> 16) + 1) >> 16 for
// every t the 16-bit values give (checked by the tests over all of them).
inline std::uint8_t Narrow16(std::uint32_t v) {
    const std::uint32_t t = v * 255 + 32767;
    return static_cast<std::uint8_t>((t + (t >> 16) + 1) >> 16);
}

#if defined(__SSE2__)
// With w the sample plus 128, held at 65535, w - (w >> 8) >> 8 is NarrowValue(v, 16)
// for every v (checked by the tests): eight samples at a time.
inline __m128i Narrow16Lanes(__m128i v) {
    const __m128i w = _mm_adds_epu16(v, _mm_set1_epi16(128));
    const __m128i r = _mm_srli_epi16(_mm_sub_epi16(w, _mm_srli_epi16(w, 8)), 8);
    return _mm_packus_epi16(r, r);
}

template <int Shift>
inline __m128i ShiftUp(__m128i v) {
    return _mm_slli_si128(v, Shift);
}

template <unsigned Lane>
inline __m128i AddLanes(__m128i a, __m128i b) {
    if constexpr (Lane == 1) return _mm_add_epi8(a, b);
    return _mm_add_epi16(a, b);
}

template <unsigned Lane, bool Swap>
inline __m128i InNativeOrder(__m128i v) {
    if constexpr (Lane == 2 && Swap) return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}

// Sixteen bytes at a time: within a block, each sample gains those Stride, 2 Stride,
// 4 Stride ... bytes before it (log steps, not one a sample); the block then gains the
// last sums of the one before, whose final Stride bytes hold one of every sample. The
// bytes past the last whole block go one sample at a time.
template <unsigned Stride, unsigned Lane, bool BigEndian>
void UndoDifferencesInBlocks(std::uint8_t* row, std::size_t bytes, std::uint8_t* narrowed = nullptr) {
    constexpr bool swap = Lane == 2 && BigEndian != (std::endian::native == std::endian::big);
    __m128i last = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i v = InNativeOrder<Lane, swap>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        v = AddLanes<Lane>(v, ShiftUp<Stride>(v));
        if constexpr (2 * Stride < 16) v = AddLanes<Lane>(v, ShiftUp<2 * Stride>(v));
        if constexpr (4 * Stride < 16) v = AddLanes<Lane>(v, ShiftUp<4 * Stride>(v));
        if constexpr (8 * Stride < 16) v = AddLanes<Lane>(v, ShiftUp<8 * Stride>(v));
        __m128i carry = _mm_srli_si128(last, 16 - Stride);
        carry = _mm_or_si128(carry, ShiftUp<Stride>(carry));
        if constexpr (2 * Stride < 16) carry = _mm_or_si128(carry, ShiftUp<2 * Stride>(carry));
        if constexpr (4 * Stride < 16) carry = _mm_or_si128(carry, ShiftUp<4 * Stride>(carry));
        if constexpr (8 * Stride < 16) carry = _mm_or_si128(carry, ShiftUp<8 * Stride>(carry));
        last = AddLanes<Lane>(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), InNativeOrder<Lane, swap>(last));
        if constexpr (Lane == 2)
            if (narrowed != nullptr) _mm_storel_epi64(reinterpret_cast<__m128i*>(narrowed + i / 2), Narrow16Lanes(last));
    }
    const std::size_t blocks = i;
    for (i = std::max<std::size_t>(i, Stride); i + Lane <= bytes; i += Lane)
        Store<Lane, BigEndian>(row + i, Load<Lane, BigEndian>(row + i) + Load<Lane, BigEndian>(row + i - Stride));
    if constexpr (Lane == 2)
        if (narrowed != nullptr)
            for (i = blocks; i + 2 <= bytes; i += 2) narrowed[i / 2] = Narrow16(Load<2, BigEndian>(row + i));
}

// Pixels of 1 to 4 samples of 16 bits, each sum narrowed into out as it is made, which
// spares a second walk over the row; false for other counts.
template <bool BigEndian>
bool UndoDifferencesNarrowed(std::uint8_t* row, std::size_t pixels, unsigned samples, std::uint8_t* out) {
    const std::size_t bytes = pixels * samples * 2;
    switch (samples) {
        case 1: UndoDifferencesInBlocks<2, 2, BigEndian>(row, bytes, out); return true;
        case 2: UndoDifferencesInBlocks<4, 2, BigEndian>(row, bytes, out); return true;
        case 3: UndoDifferencesInBlocks<6, 2, BigEndian>(row, bytes, out); return true;
        case 4: UndoDifferencesInBlocks<8, 2, BigEndian>(row, bytes, out); return true;
        default: return false;
    }
}

// Pixels of 1 to 4 samples of 16 bits (8-bit rows have running sums of their own);
// false for the others.
template <unsigned Lane, bool BigEndian>
bool UndoDifferencesFast(std::uint8_t* row, std::size_t pixels, unsigned samples) {
    const std::size_t bytes = pixels * samples * Lane;
    switch (samples) {
        case 1: UndoDifferencesInBlocks<Lane, Lane, BigEndian>(row, bytes); return true;
        case 2: UndoDifferencesInBlocks<2 * Lane, Lane, BigEndian>(row, bytes); return true;
        case 3: UndoDifferencesInBlocks<3 * Lane, Lane, BigEndian>(row, bytes); return true;
        case 4: UndoDifferencesInBlocks<4 * Lane, Lane, BigEndian>(row, bytes); return true;
        default: return false;
    }
}
#else
template <unsigned Lane, bool BigEndian>
bool UndoDifferencesFast(std::uint8_t*, std::size_t, unsigned) {
    return false;
}
template <bool BigEndian>
bool UndoDifferencesNarrowed(std::uint8_t*, std::size_t, unsigned, std::uint8_t*) {
    return false;
}
#endif

}  // namespace narrow_detail

namespace narrow_detail {

// 64-bit samples (doubles), one sample of every pixel at a time.
inline void UndoDifferences64(std::uint8_t* row, std::size_t pixels, unsigned samples, bool bigEndian) {
    for (unsigned k = 0; k < samples; ++k) {
        std::uint64_t sum = 0;
        for (std::size_t x = 0; x < pixels; ++x) {
            std::uint8_t* p = row + (x * samples + k) * 8;
            std::uint64_t v = 0;
            for (unsigned b = 0; b < 8; ++b) v |= std::uint64_t{p[b]} << (bigEndian ? 8 * (7 - b) : 8 * b);
            sum += v;
            for (unsigned b = 0; b < 8; ++b) p[b] = static_cast<std::uint8_t>(sum >> (bigEndian ? 8 * (7 - b) : 8 * b));
        }
    }
}

}  // namespace narrow_detail

// Undoes horizontal differencing over one row of pixels with `samples` samples each, of
// 8, 16, 32 or 64 bits (the widths the predictor is defined for); false for any other.
inline bool UndoPredictor(std::uint8_t* row, std::size_t pixels, unsigned samples, unsigned bits, bool bigEndian) {
    using namespace narrow_detail;
    switch (bits) {
        case 8: AddRunningSums(row, row, pixels * samples, samples); return true;
        case 16:
            if (bigEndian ? UndoDifferencesFast<2, true>(row, pixels, samples)
                          : UndoDifferencesFast<2, false>(row, pixels, samples))
                return true;
            bigEndian ? UndoDifferences<2, true>(row, pixels, samples) : UndoDifferences<2, false>(row, pixels, samples);
            return true;
        case 32:
            bigEndian ? UndoDifferences<4, true>(row, pixels, samples) : UndoDifferences<4, false>(row, pixels, samples);
            return true;
        case 64: UndoDifferences64(row, pixels, samples, bigEndian); return true;
        default: return false;
    }
}

// UndoPredictor on a row of 16-bit samples, with the first `pixels` pixels' sums also
// narrowed into out, one byte each, side by side. False, with nothing done, where that
// has no fast form (other widths, more than 4 samples a pixel).
inline bool UndoPredictorNarrowed(std::uint8_t* row, std::size_t pixels, unsigned samples, unsigned bits,
                                  bool bigEndian, std::uint8_t* out) {
    using namespace narrow_detail;
    if (bits != 16) return false;
    return bigEndian ? UndoDifferencesNarrowed<true>(row, pixels, samples, out)
                     : UndoDifferencesNarrowed<false>(row, pixels, samples, out);
}

// How a sample's bits are a number: unsigned, two's complement, or IEEE floating point
// (16, 24, 32 or 64 bits).
enum class SampleKind : std::uint8_t { Unsigned, Signed, Float };

// A signed sample offset by 2^(bits-1) is the unsigned sample of the same order.
constexpr std::uint32_t OffsetSigned(std::uint32_t v, unsigned bits) { return v ^ (std::uint32_t{1} << (bits - 1)); }

// The 8-bit value of a floating-point sample: low maps to 0 and low + 255 / scale to 255,
// rounded and clamped; NaN is 0.
inline std::uint8_t NarrowFloat(double v, double low, double scale) {
    const double t = (v - low) * scale;
    if (!(t > 0.0)) return 0;
    if (t >= 255.0) return 255;
    return static_cast<std::uint8_t>(t + 0.5);
}

// The value of a float of 1 sign bit, E exponent bits and M mantissa bits: the 16-bit
// (half) form and the 24-bit one (7 and 16), the exponent biased by 2^(E-1) - 1.
template <unsigned E, unsigned M>
inline double ShortFloatValue(std::uint32_t f) {
    constexpr int bias = (1 << (E - 1)) - 1;
    const unsigned exponent = (f >> M) & ((1u << E) - 1);
    const unsigned mantissa = f & ((1u << M) - 1);
    double v;
    if (exponent == 0)
        v = std::ldexp(mantissa, 1 - bias - static_cast<int>(M));
    else if (exponent == (1u << E) - 1)
        v = mantissa != 0 ? NAN : INFINITY;
    else
        v = std::ldexp(mantissa + (1u << M), static_cast<int>(exponent) - bias - static_cast<int>(M));
    return (f >> (E + M) & 1) != 0 ? -v : v;
}
inline double HalfValue(std::uint32_t h) { return ShortFloatValue<5, 10>(h); }
inline double Float24Value(std::uint32_t f) { return ShortFloatValue<7, 16>(f); }

// Narrows samples of one width, kind and byte order. 16-, 24-, 32- and 64-bit samples are
// numbers in the file's byte order; other widths are a bit stream, first bit highest.
class SampleNarrower {
public:
    // False when memory is short for the table (up to 32 KB, for the widths below 16
    // bits, which come as a bit stream). Floats span [low, high].
    bool Setup(unsigned bits, bool bigEndian, SampleKind kind = SampleKind::Unsigned, double low = 0.0,
               double high = 1.0) {
        bits_ = bits;
        bigEndian_ = bigEndian;
        kind_ = kind;
        low_ = low;
        scale_ = high > low ? 255.0 / (high - low) : 0.0;
        if (bits >= 16) return true;
        if (!table_.Allocate(std::size_t{1} << bits)) return false;
        for (std::uint32_t v = 0; v < (std::uint32_t{1} << bits); ++v)
            table_.data()[v] = NarrowValue(kind == SampleKind::Signed ? OffsetSigned(v, bits) : v, bits);
        return true;
    }
    unsigned Bits() const { return bits_; }

    // count samples from the start of src into out, `step` bytes apart.
    void Run(const std::uint8_t* src, std::size_t count, std::uint8_t* out, std::size_t step) const {
        using namespace narrow_detail;
        if (kind_ == SampleKind::Float) return RunFloat(src, count, out, step);
        if (kind_ == SampleKind::Signed && bits_ >= 16) return RunSigned(src, count, out, step);
        if (bits_ == 16) {
            if (step == 1) {
                const std::size_t done = Narrow16Block(src, count, out, bigEndian_);
                bigEndian_ ? Loop<2, true, 1>(src + 2 * done, count - done, out + done, step, narrow_detail::Narrow16)
                           : Loop<2, false, 1>(src + 2 * done, count - done, out + done, step, narrow_detail::Narrow16);
            } else
                bigEndian_ ? Loop<2, true>(src, count, out, step, narrow_detail::Narrow16)
                           : Loop<2, false>(src, count, out, step, narrow_detail::Narrow16);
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
    void RunSigned(const std::uint8_t* src, std::size_t count, std::uint8_t* out, std::size_t step) const {
        const unsigned bits = bits_;
        auto narrow = [bits](std::uint32_t v) { return NarrowValue(OffsetSigned(v, bits), bits); };
        switch (bits_) {
            case 16: return bigEndian_ ? Loop<2, true>(src, count, out, step, narrow) : Loop<2, false>(src, count, out, step, narrow);
            case 24: return bigEndian_ ? Loop<3, true>(src, count, out, step, narrow) : Loop<3, false>(src, count, out, step, narrow);
            case 32: return bigEndian_ ? Loop<4, true>(src, count, out, step, narrow) : Loop<4, false>(src, count, out, step, narrow);
            default: return RunBitStream(src, count, out, step);
        }
    }

    void RunFloat(const std::uint8_t* src, std::size_t count, std::uint8_t* out, std::size_t step) const {
        const double low = low_;
        const double scale = scale_;
        switch (bits_) {
            case 16: {
                auto narrow = [low, scale](std::uint32_t v) { return NarrowFloat(HalfValue(v), low, scale); };
                return bigEndian_ ? Loop<2, true>(src, count, out, step, narrow) : Loop<2, false>(src, count, out, step, narrow);
            }
            case 24: {
                auto narrow = [low, scale](std::uint32_t v) { return NarrowFloat(Float24Value(v), low, scale); };
                return bigEndian_ ? Loop<3, true>(src, count, out, step, narrow) : Loop<3, false>(src, count, out, step, narrow);
            }
            case 32: {
                auto narrow = [low, scale](std::uint32_t v) { return NarrowFloat(std::bit_cast<float>(v), low, scale); };
                return bigEndian_ ? Loop<4, true>(src, count, out, step, narrow) : Loop<4, false>(src, count, out, step, narrow);
            }
            case 64:
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint8_t* p = src + i * 8;
                    using narrow_detail::Load;
                    const std::uint64_t v = bigEndian_ ? std::uint64_t{Load<4, true>(p)} << 32 | Load<4, true>(p + 4)
                                                       : std::uint64_t{Load<4, false>(p + 4)} << 32 | Load<4, false>(p);
                    out[i * step] = NarrowFloat(std::bit_cast<double>(v), low, scale);
                }
                return;
            default: return;   // no such width is planned
        }
    }

    // Eight samples at a time where the machine has 16-bit lanes. The count of samples
    // done.
    static std::size_t Narrow16Block(const std::uint8_t* src, std::size_t count, std::uint8_t* out, bool bigEndian) {
#if defined(__SSE2__)
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
            if (bigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), narrow_detail::Narrow16Lanes(v));
        }
        return i;
#else
        (void)src, (void)count, (void)out, (void)bigEndian;
        return 0;
#endif
    }

    // A constant Step lets the common chunky case run as a plain loop.
    template <unsigned Bytes, bool BigEndian, std::size_t Step = 0, class Narrow>
    static void Loop(const std::uint8_t* src, std::size_t count, std::uint8_t* out, std::size_t step, Narrow narrow) {
        const std::size_t stride = Step != 0 ? Step : step;
        for (std::size_t i = 0; i < count; ++i)
            out[i * stride] = narrow(narrow_detail::Load<Bytes, BigEndian>(src + i * Bytes));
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
            out[i * step] = bits < 16 ? table_.data()[v]
                                      : NarrowValue(kind_ == SampleKind::Signed ? OffsetSigned(v, bits) : v, bits);
        }
    }

    unsigned bits_ = 8;
    bool bigEndian_ = false;
    SampleKind kind_ = SampleKind::Unsigned;
    double low_ = 0.0;
    double scale_ = 255.0;
    ZeroBlock table_;
};

}  // namespace imgwork
