#include "front/resampler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pixfeed {

namespace {

// All sizes are worked out once, in extended precision; only the ratio, the two steps
// and the integer results are kept.
using Real = long double;

std::int32_t RoundedDown(Real value) { return static_cast<std::int32_t>(value); }

// Rows of bytes a 16-bit lane sums without overflow.
constexpr std::uint32_t LaneCapacity = 65535 / 255;

unsigned BitLength(std::uint64_t v) {
    unsigned bits = 0;
    while (bits < 64 && (v >> bits) != 0) ++bits;
    return bits;
}

}  // namespace

Resolutions LoadAspect(imgwork::TIFFIMG& handle) {
    if (imgwork::LoadResolution(handle) != 0) return {};
    if (!(handle.xResolution > 0.0) || !(handle.yResolution > 0.0)) return {};
    return {handle.xResolution, handle.yResolution};
}

void Resampler::Reset() {
    targetWidth_ = targetHeight_ = 0;
    outWidth_ = outHeight_ = 0;
    tooLarge_ = false;
    columnMap_.Release();
    rowMap_.Release();
    runStart_.Release();
    runLength_.Release();
    runAverage_.Release();
    longestRun_ = 0;
    pattern_ = ColumnPattern::Mixed;
    patternRun_ = 0;
    runKind_.Release();
    kindCount_ = 0;
    kindRows_ = 0;
    lanes_.Release();
    laneRows_ = 0;
    sums_.Release();
    spilled_ = false;
    rowAverage_ = ByteAverage{};
    uniformAverage_ = ByteAverage{};
    rgbRow_.Release();
    vectorUnits_ = true;
}

void Resampler::SetTarget(std::int32_t width, std::int32_t height) {
    targetWidth_ = std::clamp<std::int32_t>(width, 1, 32767);
    targetHeight_ = std::clamp<std::int32_t>(height, 1, 32767);
}

int Resampler::Setup(imgwork::TIFFIMG& handle) {
    const Resolutions r = LoadAspect(handle);
    return SetupFor(handle.imageWidth, handle.imageLength, r.x / r.y);
}

int Resampler::SetupFor(std::int32_t width, std::int32_t height, double ratio) {
    // Square pixels: only the width changes. The limit is checked before the value is
    // made an integer, and before fitting, so that a huge source fails even in a small box.
    const Real squareWidth = static_cast<Real>(width) / ratio + 0.5L;
    tooLarge_ = !(squareWidth < ScaleLimit) || height >= ScaleLimit;
    if (tooLarge_) return -1;
    std::int32_t w = RoundedDown(squareWidth);
    std::int32_t h = height;

    if (!columnMap_.Allocate(static_cast<std::size_t>(width)) ||
        !rowMap_.Allocate(static_cast<std::size_t>(height) + 1))
        return -1;

    Real f = static_cast<Real>(w) / targetWidth_;
    if (f > 1.0L) {
        w = RoundedDown(w / f + 0.5L);
        h = RoundedDown(h / f + 0.5L);
    }
    f = static_cast<Real>(h) / targetHeight_;
    if (f > 1.0L) {
        h = RoundedDown(h / f + 0.5L);
        w = RoundedDown(w / f + 0.5L);
    }
    // A thin picture in a small box can round to nothing; keep one pixel of it.
    if (w == 0 && width > 0) w = 1;
    if (h == 0 && height > 0) h = 1;

    const double xstep = w > 0 ? static_cast<double>(static_cast<Real>(width) / w) : 1.0;
    const double ystep = h > 0 ? static_cast<double>(static_cast<Real>(height) / h) : 1.0;
    outWidth_ = w;
    outHeight_ = h;

    if (!sums_.Allocate(static_cast<std::size_t>(w) + 1)) return -1;

    // Halves round upwards. A value can reach w (or h) only in the last half step, and
    // only when the box is larger than the output: those pixels fall on the extra entry
    // (or past the last row). Where the box is met exactly they fold into the last one.
    for (std::int32_t i = 0; i < width; ++i) {
        std::int32_t column = RoundedDown(std::floor(static_cast<Real>(i) / xstep + 0.5L));
        if (column >= targetWidth_) column = targetWidth_ - 1;
        columnMap_[static_cast<std::size_t>(i)] = std::min(column, w);
    }
    for (std::int32_t j = 0; j < height; ++j) {
        std::int32_t row = RoundedDown(std::floor(static_cast<Real>(j) / ystep + 0.5L));
        if (row >= targetHeight_) row = targetHeight_ - 1;
        rowMap_[static_cast<std::size_t>(j)] = std::min(row, h);
    }
    rowMap_[static_cast<std::size_t>(height)] = targetHeight_;
    return BuildRuns(width) ? 0 : -1;
}

// Halves round upwards with a positive step, so the column map never falls: the source
// columns of each output column lie side by side.
bool Resampler::BuildRuns(std::int32_t width) {
    const std::size_t entries = static_cast<std::size_t>(outWidth_) + 1;
    // One lane more, for the packed sums' four-lane reads.
    const std::size_t laneCount = 3 * static_cast<std::size_t>(width) + 1;
    if (!runStart_.Allocate(entries) || !runLength_.Allocate(entries) || !runAverage_.Allocate(entries) ||
        !runKind_.Allocate(entries) || !lanes_.Allocate(laneCount) ||
        !rgbRow_.Allocate(3 * static_cast<std::size_t>(outWidth_)))
        return false;
    for (std::int32_t i = width - 1; i >= 0; --i) {
        const auto k = static_cast<std::size_t>(columnMap_[static_cast<std::size_t>(i)]);
        runStart_[k] = i;
        ++runLength_[k];
    }
    longestRun_ = 0;
    for (std::size_t k = 0; k < entries; ++k) {
        const auto length = static_cast<std::uint64_t>(runLength_[k]);
        if (length > 0) runAverage_[k] = ByteAverage::For(length);
        longestRun_ = std::max(longestRun_, length);
    }
    FindPattern();
    FindRunKinds();
    laneRows_ = 0;
    spilled_ = false;
    rowAverage_ = uniformAverage_ = ByteAverage{};
    return true;
}

// The whole-number ratios get loops of their own: n source columns on each output
// column (n:1), or each source column on every n-th one (1:n).
void Resampler::FindPattern() {
    pattern_ = ColumnPattern::Mixed;
    patternRun_ = 0;
    const std::int32_t w = outWidth_;
    const auto width = static_cast<std::int32_t>(columnMap_.size());
    auto run = [&](std::int32_t k) { return runLength_[static_cast<std::size_t>(k)]; };
    auto start = [&](std::int32_t k) { return runStart_[static_cast<std::size_t>(k)]; };

    stretchCount_ = 0;
    if (w >= 3 && run(w / 2) > 0) {
        // Stretches of the middle column's run; shorter ones than MinStretch are left to
        // the columns taken one by one, unless one stretch is all the inner columns.
        constexpr std::int32_t MinStretch = 4;
        const std::int32_t n = run(w / 2);
        std::int32_t covered = 0;
        for (std::int32_t k = 1; k < w - 1;) {
            if (run(k) != n) {
                ++k;
                continue;
            }
            const std::int32_t first = k++;
            while (k < w - 1 && run(k) == n && start(k) == start(k - 1) + n) ++k;
            if (k - first < MinStretch && k - first < w - 2) continue;
            if (stretchCount_ == MaxStretches) break;   // the rest one by one
            stretches_[stretchCount_++] = {first, k - first};
            covered += k - first;
        }
        if (stretchCount_ > 0 && 4 * static_cast<std::int64_t>(covered) >= 3 * static_cast<std::int64_t>(w - 2)) {
            pattern_ = ColumnPattern::Uniform;
            patternRun_ = n;
            return;
        }
        stretchCount_ = 0;
    }
    if (width >= 2) {
        const std::int32_t n = columnMap_[1];
        if (n < 2 || static_cast<std::int64_t>(w) > static_cast<std::int64_t>(width) * n) return;
        for (std::int32_t k = 0; k < w; ++k) {
            const bool filled = k % n == 0;
            if (run(k) != (filled ? 1 : 0) || (filled && start(k) != k / n)) return;
        }
        pattern_ = ColumnPattern::Spread;
        patternRun_ = n;
    }
}

// Few kinds as a rule: a fractional step gives runs of its floor and its ceiling, and
// the edge columns one or two more.
void Resampler::FindRunKinds() {
    kindCount_ = 0;
    kindRows_ = 0;
    for (std::size_t k = 0; k < runKind_.size(); ++k) {
        const std::int32_t run = runLength_[k];
        if (run == 0) continue;
        std::size_t kind = 0;
        while (kind < kindCount_ && kindRun_[kind] != run) ++kind;
        if (kind == kindCount_) {
            if (kindCount_ == MaxRunKinds) {
                kindCount_ = 0;
                return;
            }
            kindRun_[kindCount_++] = run;
        }
        runKind_[k] = static_cast<std::uint8_t>(kind);
    }
}

void Resampler::UseVectorUnits(bool on) { vectorUnits_ = on; }

// M = ceil(2^K / count) exceeds 2^K / count by e / count with e < count, so sum x M / 2^K
// exceeds sum / count by less than sum / 2^K, and sum x count < 2^K keeps that below
// 1 / count: too little to reach the next whole number. A bound below 2^31 keeps the
// product below 2^64.
ByteAverage ByteAverage::For(std::uint64_t count, std::uint64_t maxSum) {
    ByteAverage a;
    a.count = count;
    const unsigned sumBits = BitLength(maxSum);
    const unsigned countBits = BitLength(count);
    if (count == 0 || sumBits > 31 || sumBits + countBits > 63) return a;
    a.shift = sumBits + countBits;
    a.multiplier = ((std::uint64_t{1} << a.shift) + count - 1) / count;
    return a;
}

ByteAverage ByteAverage::For(std::uint64_t count) {
    constexpr std::uint64_t Largest = (std::uint64_t{1} << 31) / 255;
    return For(count, count <= Largest ? 255 * count : std::uint64_t{1} << 31);
}

namespace {

std::uint8_t Clamped(std::uint64_t v) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255)); }

#if defined(__x86_64__) || defined(__i386__)

// Lanes of the output vectors of one block, each taken from the 16-byte loads that
// hold its bytes; 0x80 clears the lane. Source byte of output byte o: from(o).
template <int Outputs, int Loads, class From, class LoadStart>
constexpr std::array<std::array<std::array<std::int8_t, 16>, Loads>, Outputs> BlockLanes(From from, LoadStart load) {
    std::array<std::array<std::array<std::int8_t, 16>, Loads>, Outputs> lanes{};
    for (int v = 0; v < Outputs; ++v)
        for (int l = 0; l < Loads; ++l)
            for (int b = 0; b < 16; ++b) {
                const int index = from(16 * v + b) - load(v, l);
                lanes[v][l][b] = static_cast<std::int8_t>(index >= 0 && index < 16 ? index : 0x80);
            }
    return lanes;
}

// Halving: output byte o is the average of bytes t and t + 3, t = 6 (o / 3) + o % 3.
// Output vector v takes the averages of loads 2v - 1 to 2v + 1 (16 bytes each).
constexpr auto HalveLanes = BlockLanes<3, 3>([](int o) { return 6 * (o / 3) + o % 3; },
                                             [](int v, int l) { return 16 * (2 * v - 1 + l); });

// Doubling: output byte o repeats byte 3 (o / 6) + o % 3; vector v loads at pixel
// DoubleStart[v], so that one load holds all it needs.
constexpr int DoubleStart[3] = {0, 2, 5};
constexpr auto DoubleLanes = BlockLanes<3, 1>([](int o) { return 3 * (o / 6) + o % 3; },
                                              [](int v, int) { return 3 * DoubleStart[v]; });

__attribute__((target("ssse3"))) inline __m128i Lanes(const std::array<std::int8_t, 16>& lanes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data()));
}

__attribute__((target("ssse3"))) inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// floor((a + b) / 2) per byte: the rounded-up average, less one where the sum is odd.
__attribute__((target("ssse3"))) inline __m128i FloorAverage(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Pixel q of out averages pixels 2q and 2q + 1 of in, for 16 pixels at a time; returns
// how many output pixels were made. Reads at most inBytes bytes.
__attribute__((target("ssse3"))) std::int32_t HalveBlocks(const std::uint8_t* in, std::size_t inBytes,
                                                           std::int32_t count, std::uint8_t* out) {
    std::int32_t q = 0;
    // A block reads 99 bytes: 96, and the partners 3 bytes on.
    for (; q + 16 <= count && 6 * static_cast<std::size_t>(q) + 99 <= inBytes; q += 16) {
        const std::uint8_t* p = in + 6 * static_cast<std::size_t>(q);
        // Unrolled, so that the averages stay in registers and the lanes are constants.
        __m128i d[6];
#pragma GCC unroll 6
        for (int l = 0; l < 6; ++l) d[l] = FloorAverage(Load(p + 16 * l), Load(p + 16 * l + 3));
        std::uint8_t* o = out + 3 * static_cast<std::size_t>(q);
#pragma GCC unroll 3
        for (int v = 0; v < 3; ++v) {
            __m128i r = _mm_setzero_si128();
#pragma GCC unroll 3
            for (int l = 0; l < 3; ++l) {
                const int source = 2 * v - 1 + l;
                if (source >= 0) r = _mm_or_si128(r, _mm_shuffle_epi8(d[source], Lanes(HalveLanes[v][l])));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * v), r);
        }
    }
    return q;
}

// Pixels 2q and 2q + 1 of out repeat pixel q of in, for 8 pixels at a time; returns
// how many source pixels were done. Reads at most inBytes bytes.
__attribute__((target("ssse3"))) std::int32_t DoubleBlocks(const std::uint8_t* in, std::size_t inBytes,
                                                            std::int32_t count, std::uint8_t* out) {
    std::int32_t q = 0;
    // A block's last load starts at pixel 5 and reads 16 bytes.
    for (; q + 8 <= count && 3 * static_cast<std::size_t>(q) + 31 <= inBytes; q += 8) {
        const std::uint8_t* p = in + 3 * static_cast<std::size_t>(q);
        std::uint8_t* o = out + 6 * static_cast<std::size_t>(q);
#pragma GCC unroll 3
        for (int v = 0; v < 3; ++v)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * v),
                             _mm_shuffle_epi8(Load(p + 3 * DoubleStart[v]), Lanes(DoubleLanes[v][0])));
    }
    return q;
}

// The row widened into the lanes (first) or added to them, 16 bytes at a time; returns
// the bytes done. SSE2 is part of every x86-64.
template <bool First>
__attribute__((target("sse2"))) std::size_t AddBlocks(const std::uint8_t* row, std::size_t bytes, std::uint16_t* lanes) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t x = 0;
    for (; x + 16 <= bytes; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
        auto* l = reinterpret_cast<__m128i*>(lanes + x);
        if constexpr (!First) {
            low = _mm_add_epi16(low, _mm_loadu_si128(l));
            high = _mm_add_epi16(high, _mm_loadu_si128(l + 1));
        }
        _mm_storeu_si128(l, low);
        _mm_storeu_si128(l + 1, high);
    }
    return x;
}

// The same loop 32 bytes at a time.
template <bool First>
__attribute__((target("avx2"))) std::size_t AddWideBlocks(const std::uint8_t* row, std::size_t bytes,
                                                          std::uint16_t* lanes) {
    std::size_t x = 0;
    for (; x + 32 <= bytes; x += 32) {
        __m256i low = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
        __m256i high = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16)));
        auto* l = reinterpret_cast<__m256i*>(lanes + x);
        if constexpr (!First) {
            low = _mm256_add_epi16(low, _mm256_loadu_si256(l));
            high = _mm256_add_epi16(high, _mm256_loadu_si256(l + 1));
        }
        _mm256_storeu_si256(l, low);
        _mm256_storeu_si256(l + 1, high);
    }
    return x;
}
#else
std::int32_t HalveBlocks(const std::uint8_t*, std::size_t, std::int32_t, std::uint8_t*) { return 0; }
std::int32_t DoubleBlocks(const std::uint8_t*, std::size_t, std::int32_t, std::uint8_t*) { return 0; }
template <bool First>
std::size_t AddBlocks(const std::uint8_t*, std::size_t, std::uint16_t*) { return 0; }
template <bool First>
std::size_t AddWideBlocks(const std::uint8_t*, std::size_t, std::uint16_t*) { return 0; }
#endif

// The three sums of Run pixels of lanes (run when Run is 0), kept in registers.
template <int Run, class Lane>
inline void SumRun(const Lane* p, std::int32_t run, std::uint64_t& s0, std::uint64_t& s1, std::uint64_t& s2) {
    const std::int32_t n = Run != 0 ? Run : run;
    std::uint64_t a = 0, b = 0, c = 0;
#pragma GCC unroll 4
    for (std::int32_t t = 0; t < n; ++t, p += 3) {
        a += p[0];
        b += p[1];
        c += p[2];
    }
    s0 = a;
    s1 = b;
    s2 = c;
}

// The same for 16-bit lanes whose sums stay below 2^16: four lanes added at once, the
// fourth (the next pixel's first) left over.
template <int Run>
inline void SumPackedRun(const std::uint16_t* p, std::int32_t run, std::uint64_t& s0, std::uint64_t& s1,
                         std::uint64_t& s2) {
    const std::int32_t n = Run != 0 ? Run : run;
    std::uint64_t sum = 0;
#pragma GCC unroll 4
    for (std::int32_t t = 0; t < n; ++t, p += 3) {
        std::uint64_t four;
        std::memcpy(&four, p, sizeof four);
        sum += four;
    }
    s0 = sum & 0xFFFF;
    s1 = (sum >> 16) & 0xFFFF;
    s2 = (sum >> 32) & 0xFFFF;
}

constexpr bool PackedLanes = std::endian::native == std::endian::little;

// Packed where the caller has made sure the sums fit.
template <int Run, bool Packed, class Lane>
inline void SumAnyRun(const Lane* p, std::int32_t run, std::uint64_t& s0, std::uint64_t& s1, std::uint64_t& s2) {
    if constexpr (Packed)
        SumPackedRun<Run>(p, run, s0, s1, s2);
    else
        SumRun<Run>(p, run, s0, s1, s2);
}

// count output pixels, each averaging Run pixels of lanes (run when Run is 0) by one
// multiply; the divisor's multiplier is not 0.
template <int Run, bool Packed, class Lane>
void AverageRuns(const Lane* p, std::int32_t run, std::int32_t count, const ByteAverage& average, std::uint8_t* out) {
    const std::int32_t n = Run != 0 ? Run : run;
    const std::uint64_t multiplier = average.multiplier;
    const unsigned shift = average.shift;
    for (std::int32_t k = 0; k < count; ++k, p += 3 * static_cast<std::size_t>(n), out += 3) {
        std::uint64_t s0, s1, s2;
        SumAnyRun<Run, Packed>(p, n, s0, s1, s2);
        out[0] = static_cast<std::uint8_t>((s0 * multiplier) >> shift);
        out[1] = static_cast<std::uint8_t>((s1 * multiplier) >> shift);
        out[2] = static_cast<std::uint8_t>((s2 * multiplier) >> shift);
    }
}

}  // namespace

void Resampler::AddRow(const std::uint8_t* row) {
    const std::size_t bytes = 3 * columnMap_.size();
    std::uint16_t* lanes = lanes_.data();
    const bool first = laneRows_ == 0;
    std::size_t x = 0;
    if (vectorUnits_ && imgwork::CpuHasAvx2())
        x = first ? AddWideBlocks<true>(row, bytes, lanes) : AddWideBlocks<false>(row, bytes, lanes);
    if (vectorUnits_)
        x += first ? AddBlocks<true>(row + x, bytes - x, lanes + x) : AddBlocks<false>(row + x, bytes - x, lanes + x);
    if (first)
        for (; x < bytes; ++x) lanes[x] = row[x];
    else
        for (; x < bytes; ++x) lanes[x] = static_cast<std::uint16_t>(lanes[x] + row[x]);
    ++laneRows_;
}

// The lanes folded into the sums, which count their pixels one by one.
void Resampler::SpillLanes() {
    if (laneRows_ == 0) return;
    for (std::size_t k = 0; k < sums_.size(); ++k) {
        const std::int32_t run = runLength_[k];
        if (run == 0) continue;
        std::uint64_t s0, s1, s2;
        SumRun<0>(lanes_.data() + 3 * static_cast<std::size_t>(runStart_[k]), run, s0, s1, s2);
        PixelSum& e = sums_[k];
        e.sum0 += s0;
        e.sum1 += s1;
        e.sum2 += s2;
        e.count += static_cast<std::uint64_t>(run) * laneRows_;
    }
    laneRows_ = 0;
    spilled_ = true;
}

void Resampler::Accumulate(std::int32_t pixelCount, const std::uint8_t* outBuff) {
    const auto count = std::min(static_cast<std::size_t>(std::max(pixelCount, 0)), columnMap_.size());
    if (count == 0) return;
    if (count == columnMap_.size()) {
        if (laneRows_ == LaneCapacity) SpillLanes();
        AddRow(outBuff);
        return;
    }
    SpillLanes();
    spilled_ = true;
    for (std::size_t i = 0; i < count; ++i) {
        PixelSum& e = sums_[static_cast<std::size_t>(columnMap_[i])];
        const std::uint8_t* p = outBuff + 3 * i;
        e.sum0 += p[0];
        e.sum1 += p[1];
        e.sum2 += p[2];
        ++e.count;
    }
}

void Resampler::Clear() {
    if (spilled_)
        for (std::size_t k = 0; k < sums_.size(); ++k) sums_[k] = PixelSum{};
    spilled_ = false;
    laneRows_ = 0;
}

bool Resampler::CompletesRow(std::int32_t j) const {
    return rowMap_[static_cast<std::size_t>(j)] != rowMap_[static_cast<std::size_t>(j) + 1];
}

bool Resampler::PastLastRow(std::int32_t j) const {
    return rowMap_[static_cast<std::size_t>(j)] == outHeight_;
}

PixelSum Resampler::TotalOf(std::int32_t k) const {
    const auto kk = static_cast<std::size_t>(k);
    PixelSum total = spilled_ ? sums_[kk] : PixelSum{};
    const std::int32_t run = runLength_[kk];
    if (laneRows_ > 0 && run > 0) {
        std::uint64_t s0, s1, s2;
        SumRun<0>(lanes_.data() + 3 * static_cast<std::size_t>(runStart_[kk]), run, s0, s1, s2);
        total.sum0 += s0;
        total.sum1 += s1;
        total.sum2 += s2;
        total.count += static_cast<std::uint64_t>(run) * laneRows_;
    }
    return total;
}

// An empty pixel repeats its left neighbour; at the edges, or next to another empty one,
// it stays black.
void Resampler::OutputPixel(std::int32_t k, std::uint8_t* rgb) const {
    PixelSum source = TotalOf(k);
    if (source.count == 0 && k > 0 && k < outWidth_ - 1) source = TotalOf(k - 1);
    if (source.count == 0) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    rgb[0] = Clamped(source.sum0 / source.count);
    rgb[1] = Clamped(source.sum1 / source.count);
    rgb[2] = Clamped(source.sum2 / source.count);
}

namespace {

// An empty pixel (the picture is being widened) repeats its left neighbour, written just
// before, or stays black.
inline void PutEmpty(std::uint8_t* p, bool repeatLeft) {
    if (repeatLeft) {
        p[0] = p[-3];
        p[1] = p[-2];
        p[2] = p[-1];
    } else {
        p[0] = p[1] = p[2] = 0;
    }
}

}  // namespace

// Repeating stops at the edges and next to another empty column.
bool Resampler::RepeatsLeft(std::int32_t k) const {
    return k > 0 && k < outWidth_ - 1 && runLength_[static_cast<std::size_t>(k) - 1] != 0;
}

// Sums of whole rows are divided in two steps, by the rows and then by the run:
// floor(floor(s / a) / b) is floor(s / ab), and each divisor stays fixed for a whole
// output row or for the whole image.
const ByteAverage& Resampler::RowAverage(std::uint32_t rows) {
    if (rowAverage_.count != rows) rowAverage_ = ByteAverage::For(rows, 255 * static_cast<std::uint64_t>(rows) * longestRun_);
    return rowAverage_;
}

// Output column k from the lanes, each sum averaged by divide.
template <bool Packed, class Lane, class Divide>
inline void Resampler::PutColumn(const Lane* lanes, std::int32_t k, std::uint8_t* out, Divide divide) const {
    const auto kk = static_cast<std::size_t>(k);
    std::uint8_t* p = out + 3 * kk;
    const std::int32_t run = runLength_[kk];
    if (run == 0) {
        PutEmpty(p, RepeatsLeft(k));
        return;
    }
    std::uint64_t s0, s1, s2;
    SumAnyRun<0, Packed>(lanes + 3 * static_cast<std::size_t>(runStart_[kk]), run, s0, s1, s2);
    p[0] = static_cast<std::uint8_t>(divide(kk, s0));
    p[1] = static_cast<std::uint8_t>(divide(kk, s1));
    p[2] = static_cast<std::uint8_t>(divide(kk, s2));
}

// Output column k from the lanes of rows whole rows.
template <class Lane>
void Resampler::EmitColumn(const Lane* lanes, std::uint32_t rows, const ByteAverage& perRow, std::int32_t k,
                           std::uint8_t* out) const {
    PutColumn<false>(lanes, k, out, [&](std::size_t kk, std::uint64_t sum) {
        return runAverage_[kk].Of(rows > 1 ? perRow.Of(sum) : sum);
    });
}

// Each column by its own run, with one divisor per kind of run.
template <class Lane>
void Resampler::EmitMixed(const Lane* lanes, std::uint32_t rows, std::uint8_t* out) {
    if (kindCount_ > 0 && kindRows_ != rows) {
        kindsExact_ = true;
        for (std::size_t kind = 0; kind < kindCount_; ++kind) {
            kindAverage_[kind] = ByteAverage::For(static_cast<std::uint64_t>(kindRun_[kind]) * rows);
            kindsExact_ = kindsExact_ && kindAverage_[kind].multiplier != 0;
        }
        kindRows_ = rows;
    }
    if (kindCount_ == 0 || !kindsExact_) {
        const ByteAverage& perRow = rows > 1 ? RowAverage(rows) : rowAverage_;
        for (std::int32_t k = 0; k < outWidth_; ++k) EmitColumn(lanes, rows, perRow, k, out);
        return;
    }
    if constexpr (sizeof(Lane) == 2 && PackedLanes) {
        if (255 * static_cast<std::uint64_t>(rows) * longestRun_ <= 0xFFFF) {
            MixedColumns<true>(lanes, out);
            return;
        }
    }
    MixedColumns<false>(lanes, out);
}

template <bool Packed, class Lane>
void Resampler::MixedColumns(const Lane* lanes, std::uint8_t* out) const {
    // Locals, as the byte stores could otherwise alias the tables behind the members.
    const std::int32_t* runs = runLength_.data();
    const std::int32_t* starts = runStart_.data();
    const std::uint8_t* kinds = runKind_.data();
    const ByteAverage* averages = kindAverage_.data();
    const std::int32_t w = outWidth_;
    for (std::int32_t k = 0; k < w; ++k, out += 3) {
        const std::int32_t run = runs[k];
        if (run == 0) {
            PutEmpty(out, k > 0 && k < w - 1 && runs[k - 1] != 0);
            continue;
        }
        std::uint64_t s0, s1, s2;
        const Lane* p = lanes + 3 * static_cast<std::size_t>(starts[k]);
        switch (run) {
            case 1: SumAnyRun<1, Packed>(p, run, s0, s1, s2); break;
            case 2: SumAnyRun<2, Packed>(p, run, s0, s1, s2); break;
            case 3: SumAnyRun<3, Packed>(p, run, s0, s1, s2); break;
            case 4: SumAnyRun<4, Packed>(p, run, s0, s1, s2); break;
            default: SumAnyRun<0, Packed>(p, run, s0, s1, s2); break;
        }
        const std::uint64_t multiplier = averages[kinds[k]].multiplier;
        const unsigned shift = averages[kinds[k]].shift;
        out[0] = static_cast<std::uint8_t>((s0 * multiplier) >> shift);
        out[1] = static_cast<std::uint8_t>((s1 * multiplier) >> shift);
        out[2] = static_cast<std::uint8_t>((s2 * multiplier) >> shift);
    }
}

template <bool Packed, class Lane>
void Resampler::AverageUniform(const Lane* p, std::int32_t n, std::int32_t count, std::uint8_t* out) const {
    switch (n) {
        case 1: AverageRuns<1, Packed>(p, n, count, uniformAverage_, out); return;
        case 2: AverageRuns<2, Packed>(p, n, count, uniformAverage_, out); return;
        case 3: AverageRuns<3, Packed>(p, n, count, uniformAverage_, out); return;
        case 4: AverageRuns<4, Packed>(p, n, count, uniformAverage_, out); return;
        default: AverageRuns<0, Packed>(p, n, count, uniformAverage_, out); return;
    }
}

// Stretches of n source columns each: one divisor, n x rows, for all their columns.
template <class Lane>
void Resampler::EmitUniform(const Lane* lanes, std::uint32_t rows, std::uint8_t* out) {
    const std::uint64_t divisor = static_cast<std::uint64_t>(patternRun_) * rows;
    if (uniformAverage_.count != divisor) uniformAverage_ = ByteAverage::For(divisor);
    if (uniformAverage_.multiplier == 0) {
        EmitMixed(lanes, rows, out);
        return;
    }
    const ByteAverage& perRow = rows > 1 ? RowAverage(rows) : rowAverage_;
    std::int32_t k = 0;
    for (std::size_t i = 0; i < stretchCount_; ++i) {
        const Stretch& stretch = stretches_[i];
        for (; k < stretch.first; ++k) EmitColumn(lanes, rows, perRow, k, out);
        EmitStretch(lanes, rows, stretch, out);
        k = stretch.first + stretch.count;
    }
    for (; k < outWidth_; ++k) EmitColumn(lanes, rows, perRow, k, out);
}

template <class Lane>
void Resampler::EmitStretch(const Lane* lanes, std::uint32_t rows, const Stretch& stretch, std::uint8_t* out) {
    const std::int32_t n = patternRun_;
    const auto firstSource = static_cast<std::size_t>(runStart_[static_cast<std::size_t>(stretch.first)]);
    const Lane* p = lanes + 3 * firstSource;
    std::uint8_t* o = out + 3 * static_cast<std::size_t>(stretch.first);
    std::int32_t count = stretch.count;
    if constexpr (sizeof(Lane) == 1) {
        if (rows == 1 && n == 1) {
            std::memcpy(o, p, 3 * static_cast<std::size_t>(count));
            return;
        }
        if (n == 2 && rows == 1 && vectorUnits_ && imgwork::CpuHasSsse3()) {
            const auto done = static_cast<std::size_t>(HalveBlocks(p, 3 * (columnMap_.size() - firstSource), count, o));
            p += 6 * done;
            o += 3 * done;
            count -= static_cast<std::int32_t>(done);
        }
    }
    if constexpr (sizeof(Lane) == 2 && PackedLanes) {
        if (255 * static_cast<std::uint64_t>(n) * rows <= 0xFFFF) {
            AverageUniform<true>(p, n, count, o);
            return;
        }
    }
    AverageUniform<false>(p, n, count, o);
}

// Source column i on output column i x n, averaged over the rows; the column after it
// repeats it (unless it is the last one), the others stay black.
template <class Lane>
void Resampler::EmitSpread(const Lane* lanes, std::uint32_t rows, std::uint8_t* out) {
    const std::int32_t n = patternRun_;
    const std::int32_t w = outWidth_;
    const auto width = static_cast<std::int32_t>(columnMap_.size());
    const ByteAverage& perRow = RowAverage(rows);
    std::int32_t i = 0;
    if constexpr (sizeof(Lane) == 1) {
        // Pixel 2i + 1 repeats pixel 2i up to the one before the last.
        if (n == 2 && rows == 1 && vectorUnits_ && imgwork::CpuHasSsse3())
            i = DoubleBlocks(lanes, 3 * static_cast<std::size_t>(width), (w - 1) / 2, out);
    }
    for (; i < width; ++i) {
        const std::int64_t k = static_cast<std::int64_t>(i) * n;
        if (k >= w) break;
        std::uint8_t* p = out + 3 * k;
        const Lane* s = lanes + 3 * static_cast<std::size_t>(i);
        if (rows == 1) {
            p[0] = static_cast<std::uint8_t>(s[0]);
            p[1] = static_cast<std::uint8_t>(s[1]);
            p[2] = static_cast<std::uint8_t>(s[2]);
        } else {
            p[0] = static_cast<std::uint8_t>(perRow.Of(s[0]));
            p[1] = static_cast<std::uint8_t>(perRow.Of(s[1]));
            p[2] = static_cast<std::uint8_t>(perRow.Of(s[2]));
        }
        if (k + 1 < w) {
            if (k + 1 < w - 1)
                std::memcpy(p + 3, p, 3);
            else
                std::memset(p + 3, 0, 3);
        }
        const std::int64_t end = std::min<std::int64_t>(k + n, w);
        if (k + 2 < end) std::memset(p + 6, 0, 3 * static_cast<std::size_t>(end - k - 2));
    }
}

template <class Lane>
void Resampler::EmitLanes(const Lane* lanes, std::uint32_t rows, std::uint8_t* out) {
    switch (pattern_) {
        case ColumnPattern::Uniform: EmitUniform(lanes, rows, out); return;
        case ColumnPattern::Spread: EmitSpread(lanes, rows, out); return;
        case ColumnPattern::Mixed: EmitMixed(lanes, rows, out); return;
    }
}

// Output row from the sums that count their pixels one by one: rows cut short, or more
// rows than the lanes take.
void Resampler::EmitFromSums(std::uint8_t* out) {
    SpillLanes();
    bool leftFilled = false;
    for (std::int32_t k = 0; k < outWidth_; ++k) {
        const PixelSum& e = sums_[static_cast<std::size_t>(k)];
        std::uint8_t* p = out + 3 * static_cast<std::size_t>(k);
        if (e.count == 0) {
            PutEmpty(p, leftFilled && k < outWidth_ - 1);
            leftFilled = false;
            continue;
        }
        const ByteAverage average = ByteAverage::For(e.count);
        p[0] = Clamped(average.Of(e.sum0));
        p[1] = Clamped(average.Of(e.sum1));
        p[2] = Clamped(average.Of(e.sum2));
        leftFilled = true;
    }
}

bool Resampler::MakeRow(const std::uint8_t* outBuff, std::int32_t j, std::int32_t pixelCount, std::uint8_t* out) {
    const bool inImage = j >= 0 && static_cast<std::size_t>(j) + 1 < rowMap_.size();
    const bool whole = static_cast<std::size_t>(std::max(pixelCount, 0)) >= columnMap_.size() && columnMap_.size() > 0;
    // A row that is an output row by itself is averaged straight from the source row.
    if (inImage && whole && laneRows_ == 0 && !spilled_ && CompletesRow(j) && !PastLastRow(j)) {
        EmitLanes(outBuff, 1, out);
        return true;
    }
    Accumulate(pixelCount, outBuff);
    if (!inImage || !CompletesRow(j)) return false;
    if (PastLastRow(j)) {
        Clear();
        return false;
    }
    if (spilled_)
        EmitFromSums(out);
    else if (laneRows_ > 0)
        EmitLanes(lanes_.data(), laneRows_, out);
    else
        std::memset(out, 0, 3 * static_cast<std::size_t>(outWidth_));
    Clear();
    return true;
}

int WriteScaledRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                      std::int32_t pixelCount) {
    Resampler& r = *target.resampler;
    const std::int32_t w = r.OutputWidth();
    if (!r.MakeRow(outBuff, rowNumber, pixelCount, target.workBuff)) return w;
    return static_cast<int>(target.file.Write(target.workBuff, 3, static_cast<std::size_t>(w)));
}

// The averages in three bytes first, then greyed as the unscaled grey rows are.
int WriteScaledGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                       std::int32_t pixelCount) {
    Resampler& r = *target.resampler;
    const std::int32_t w = r.OutputWidth();
    if (!r.MakeRow(outBuff, rowNumber, pixelCount, r.RgbRow())) return w;
    return WriteGreyRow(target, r.RgbRow(), rowNumber, w);
}

}  // namespace pixfeed
