// Undoing the horizontal predictor: every byte after the first pixel holds the
// difference to the same byte of the pixel before, so the row is a running sum per
// byte lane, taken modulo 256. Sixteen bytes at a time where the processor can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace imgwork {

namespace predictor_detail {

inline void AddRunningSumsPlain(const std::uint8_t* in, std::uint8_t* out, std::size_t from, std::size_t bytes,
                                std::size_t stride, const std::uint8_t* seed) {
    for (std::size_t j = from; j < bytes; ++j)
        out[j] = static_cast<std::uint8_t>((j >= stride ? out[j - stride] : seed != nullptr ? seed[j] : 0) + in[j]);
}

#if defined(__x86_64__) || defined(__i386__)
// Whole pixels of Stride bytes per block; the sums inside a block take log2 steps, and
// the last pixel of the block before is added to every pixel of the next.
template <unsigned Stride>
__attribute__((target("ssse3"))) std::size_t AddRunningSumsBlocks(const std::uint8_t* in, std::uint8_t* out,
                                                                    std::size_t bytes, const std::uint8_t* seed) {
    constexpr unsigned Block = 16 - 16 % Stride;
    alignas(16) static constexpr auto LastPixel = [] {
        struct Lanes { std::int8_t lane[16]; } lanes{};
        for (unsigned j = 0; j < 16; ++j) lanes.lane[j] = static_cast<std::int8_t>(Block - Stride + j % Stride);
        return lanes;
    }();
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(LastPixel.lane));
    alignas(16) std::uint8_t start[16] = {};
    if (seed != nullptr)
        for (unsigned j = 0; j < 16; ++j) start[j] = seed[j % Stride];
    __m128i carry = _mm_load_si128(reinterpret_cast<const __m128i*>(start));
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += Block) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, Stride));
        if constexpr (2 * Stride < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * Stride));
        if constexpr (4 * Stride < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * Stride));
        if constexpr (8 * Stride < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * Stride));
        v = _mm_add_epi8(v, carry);
        if constexpr (Block == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        } else {
            // Only the block itself: the bytes past it are still to be read when the row
            // is undone in place.
            alignas(16) std::uint8_t sums[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(sums), v);
            std::memcpy(out + i, sums, Block);
        }
        carry = _mm_shuffle_epi8(v, spread);
    }
    return i;
}
#endif

}  // namespace predictor_detail

// out[j] = out[j - stride] + in[j] for the first bytes bytes; the first pixel adds the
// stride bytes of seed, the running values so far (none: in[j] alone). out is in itself
// or does not overlap it.
inline void AddRunningSums(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t stride,
                           const std::uint8_t* seed = nullptr) {
    using namespace predictor_detail;
    std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasSsse3()) {
        switch (stride) {
            case 1: done = AddRunningSumsBlocks<1>(in, out, bytes, seed); break;
            case 2: done = AddRunningSumsBlocks<2>(in, out, bytes, seed); break;
            case 3: done = AddRunningSumsBlocks<3>(in, out, bytes, seed); break;
            case 4: done = AddRunningSumsBlocks<4>(in, out, bytes, seed); break;
            case 6: done = AddRunningSumsBlocks<6>(in, out, bytes, seed); break;
            case 8: done = AddRunningSumsBlocks<8>(in, out, bytes, seed); break;
            default: break;
        }
    }
#endif
    AddRunningSumsPlain(in, out, done, bytes, stride, seed);
}

}  // namespace imgwork
