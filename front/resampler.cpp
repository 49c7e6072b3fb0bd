#include "front/resampler.h"

#include <algorithm>
#include <cmath>

namespace pixfeed {

namespace {

// All sizes are worked out once, in extended precision; only the ratio, the two steps
// and the integer results are kept.
using Real = long double;

std::int32_t RoundedDown(Real value) { return static_cast<std::int32_t>(value); }

}  // namespace

Resolutions LoadAspect(imgwork::TIFFIMG& handle) {
    if (imgwork::LoadResolution(handle) != 0) return {};
    if (!(handle.xResolution > 0.0) || !(handle.yResolution > 0.0)) return {};
    return {handle.xResolution, handle.yResolution};
}

void Resampler::Reset() {
    targetWidth_ = targetHeight_ = 0;
    outWidth_ = outHeight_ = 0;
    columnMap_.Release();
    rowMap_.Release();
    sums_.Release();
    runStart_.Release();
    runLength_.Release();
    runAverage_.Release();
    sumAverage_.Release();
    uniformRun_ = 0;
    rowsAlone_ = false;
    dirty_ = false;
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
    if (!(squareWidth < ScaleLimit) || height >= ScaleLimit) return -1;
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
    return BuildRuns(width, height) ? 0 : -1;
}

// Halves round upwards with a positive step, so the column map never falls: the source
// columns of each output column lie side by side.
bool Resampler::BuildRuns(std::int32_t width, std::int32_t height) {
    const std::size_t entries = static_cast<std::size_t>(outWidth_) + 1;
    if (!runStart_.Allocate(entries) || !runLength_.Allocate(entries) || !runAverage_.Allocate(entries) ||
        !sumAverage_.Allocate(entries))
        return false;
    for (std::int32_t i = width - 1; i >= 0; --i) {
        const auto k = static_cast<std::size_t>(columnMap_[static_cast<std::size_t>(i)]);
        runStart_[k] = i;
        ++runLength_[k];
    }
    for (std::size_t k = 0; k < entries; ++k)
        if (runLength_[k] > 0) runAverage_[k] = ByteAverage::For(static_cast<std::uint64_t>(runLength_[k]));

    uniformRun_ = outWidth_ >= 3 ? runLength_[1] : 0;
    for (std::int32_t k = 2; k < outWidth_ - 1 && uniformRun_ != 0; ++k)
        if (runLength_[static_cast<std::size_t>(k)] != uniformRun_) uniformRun_ = 0;

    rowsAlone_ = height == outHeight_;
    for (std::int32_t j = 0; j < height && rowsAlone_; ++j)
        if (rowMap_[static_cast<std::size_t>(j)] != j) rowsAlone_ = false;
    dirty_ = false;
    return true;
}

ByteAverage ByteAverage::For(std::uint64_t count) {
    ByteAverage a;
    a.count = count;
    unsigned bits = 0;
    while (bits < 64 && (count >> bits) != 0) ++bits;
    // 255 count^2 stays below 2^shift, which keeps the rounding of the multiplier out
    // of the quotient, and sum x multiplier below 2^63.
    if (count == 0 || bits > 23) return a;
    a.shift = 8 + 2 * bits;
    a.multiplier = ((std::uint64_t{1} << a.shift) + count - 1) / count;
    return a;
}

namespace {

// The three sums of Run pixels (len when Run is 0), kept in registers.
template <int Run>
inline void SumRun(const std::uint8_t* p, std::int32_t len, std::uint32_t& s0, std::uint32_t& s1,
                   std::uint32_t& s2) {
    const std::int32_t n = Run != 0 ? Run : len;
    std::uint32_t a = 0, b = 0, c = 0;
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

template <int Run>
inline void AddRun(PixelSum& e, const std::uint8_t* p, std::int32_t len) {
    std::uint32_t s0, s1, s2;
    SumRun<Run>(p, len, s0, s1, s2);
    e.sum0 += s0;
    e.sum1 += s1;
    e.sum2 += s2;
    e.count += static_cast<std::uint64_t>(len);
}

std::uint8_t Clamped(std::uint64_t v) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255)); }

}  // namespace

// A whole row: each output column's run is summed first, then added once; with Run not
// 0, every column but the edge ones (and the extra entry) takes Run source columns.
template <int Run>
void Resampler::AccumulateRuns(const std::uint8_t* outBuff) {
    auto addAny = [&](std::size_t k) {
        if (runLength_[k] != 0) AddRun<0>(sums_[k], outBuff + 3 * static_cast<std::size_t>(runStart_[k]), runLength_[k]);
    };
    if constexpr (Run == 0) {
        for (std::size_t k = 0; k < sums_.size(); ++k) addAny(k);
    } else {
        const auto last = static_cast<std::size_t>(outWidth_) - 1;
        addAny(0);
        const std::uint8_t* p = outBuff + 3 * static_cast<std::size_t>(runStart_[1]);
        for (std::size_t k = 1; k < last; ++k, p += 3 * Run) AddRun<Run>(sums_[k], p, Run);
        addAny(last);
        addAny(last + 1);
    }
}

void Resampler::Accumulate(std::int32_t pixelCount, const std::uint8_t* outBuff) {
    const auto count = std::min(static_cast<std::size_t>(std::max(pixelCount, 0)), columnMap_.size());
    if (count == 0) return;
    dirty_ = true;
    if (count == columnMap_.size() && runLength_.size() == sums_.size()) {
        switch (uniformRun_) {
            case 2: AccumulateRuns<2>(outBuff); return;
            case 3: AccumulateRuns<3>(outBuff); return;
            case 4: AccumulateRuns<4>(outBuff); return;
            default: AccumulateRuns<0>(outBuff); return;
        }
    }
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
    for (std::size_t k = 0; k < sums_.size(); ++k) sums_[k] = PixelSum{};
    dirty_ = false;
}

bool Resampler::CompletesRow(std::int32_t j) const {
    return rowMap_[static_cast<std::size_t>(j)] != rowMap_[static_cast<std::size_t>(j) + 1];
}

bool Resampler::PastLastRow(std::int32_t j) const {
    return rowMap_[static_cast<std::size_t>(j)] == outHeight_;
}

// An empty pixel (the picture is being widened) repeats its left neighbour; at the
// edges, or next to another empty one, it stays black.
const PixelSum* Resampler::FilledEntryFor(std::int32_t k) const {
    const PixelSum* source = &sums_[static_cast<std::size_t>(k)];
    if (source->count != 0) return source;
    if (k <= 0 || k >= outWidth_ - 1) return nullptr;
    source = &sums_[static_cast<std::size_t>(k) - 1];
    return source->count != 0 ? source : nullptr;
}

void Resampler::OutputPixel(std::int32_t k, std::uint8_t* rgb) const {
    const PixelSum* source = FilledEntryFor(k);
    if (source == nullptr) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    rgb[0] = Clamped(source->sum0 / source->count);
    rgb[1] = Clamped(source->sum1 / source->count);
    rgb[2] = Clamped(source->sum2 / source->count);
}

namespace {

// Where output pixels go: three bytes each, or one grey byte.
struct PutRgb {
    std::uint8_t* out;
    void Pixel(std::int32_t k, std::uint64_t c0, std::uint64_t c1, std::uint64_t c2) const {
        std::uint8_t* p = out + 3 * static_cast<std::size_t>(k);
        p[0] = Clamped(c0);
        p[1] = Clamped(c1);
        p[2] = Clamped(c2);
    }
    void CopyLeft(std::int32_t k) const {
        std::uint8_t* p = out + 3 * static_cast<std::size_t>(k);
        p[0] = p[-3];
        p[1] = p[-2];
        p[2] = p[-1];
    }
    void Black(std::int32_t k) const {
        std::uint8_t* p = out + 3 * static_cast<std::size_t>(k);
        p[0] = p[1] = p[2] = 0;
    }
};

struct PutGrey {
    std::uint8_t* out;
    const GreyTables* grey;
    void Pixel(std::int32_t k, std::uint64_t c0, std::uint64_t c1, std::uint64_t c2) const {
        out[k] = static_cast<std::uint8_t>(grey->Grey(Clamped(c0), Clamped(c1), Clamped(c2)));
    }
    void CopyLeft(std::int32_t k) const { out[k] = out[k - 1]; }
    void Black(std::int32_t k) const { out[k] = 0; }
};

}  // namespace

// The collected sums, averaged, each entry cleared once it is read; the left neighbour
// of an empty entry is the pixel just put.
template <class Put>
void Resampler::EmitFromSums(Put put) {
    bool leftFilled = false;
    for (std::int32_t k = 0; k < outWidth_; ++k) {
        PixelSum& e = sums_[static_cast<std::size_t>(k)];
        if (e.count == 0) {
            if (leftFilled && k < outWidth_ - 1)
                put.CopyLeft(k);
            else
                put.Black(k);
            leftFilled = false;
            continue;
        }
        ByteAverage& average = sumAverage_[static_cast<std::size_t>(k)];
        if (average.count != e.count) average = ByteAverage::For(e.count);
        put.Pixel(k, average.Of(e.sum0), average.Of(e.sum1), average.Of(e.sum2));
        e = PixelSum{};
        leftFilled = true;
    }
    sums_[static_cast<std::size_t>(outWidth_)] = PixelSum{};
    dirty_ = false;
}

// Output column k of a row that is an output row by itself, averaged straight from the
// source row.
template <class Put>
void Resampler::EmitColumn(const std::uint8_t* outBuff, std::int32_t k, Put put) {
    const auto kk = static_cast<std::size_t>(k);
    const std::int32_t len = runLength_[kk];
    if (len == 0) {
        if (k > 0 && k < outWidth_ - 1 && runLength_[kk - 1] != 0)
            put.CopyLeft(k);
        else
            put.Black(k);
        return;
    }
    std::uint32_t s0, s1, s2;
    SumRun<0>(outBuff + 3 * static_cast<std::size_t>(runStart_[kk]), len, s0, s1, s2);
    const ByteAverage& average = runAverage_[kk];
    put.Pixel(k, average.Of(s0), average.Of(s1), average.Of(s2));
}

// The same where every column but the edge ones takes Run source columns: a whole-number
// ratio, with constant divisors.
template <int Run, class Put>
void Resampler::EmitUniform(const std::uint8_t* outBuff, Put put) {
    const std::int32_t last = outWidth_ - 1;
    EmitColumn(outBuff, 0, put);
    const std::uint8_t* p = outBuff + 3 * static_cast<std::size_t>(runStart_[1]);
    for (std::int32_t k = 1; k < last; ++k, p += 3 * Run) {
        std::uint32_t s0, s1, s2;
        SumRun<Run>(p, Run, s0, s1, s2);
        put.Pixel(k, s0 / Run, s1 / Run, s2 / Run);
    }
    EmitColumn(outBuff, last, put);
}

template <class Put>
void Resampler::EmitRow(const std::uint8_t* outBuff, Put put) {
    switch (uniformRun_) {
        case 1: EmitUniform<1>(outBuff, put); return;
        case 2: EmitUniform<2>(outBuff, put); return;
        case 3: EmitUniform<3>(outBuff, put); return;
        case 4: EmitUniform<4>(outBuff, put); return;
        default:
            for (std::int32_t k = 0; k < outWidth_; ++k) EmitColumn(outBuff, k, put);
            return;
    }
}

bool Resampler::MakeRow(const std::uint8_t* outBuff, std::int32_t j, std::int32_t pixelCount, std::uint8_t* out,
                        const GreyTables* grey) {
    const bool inImage = j >= 0 && static_cast<std::size_t>(j) + 1 < rowMap_.size();
    if (rowsAlone_ && !dirty_ && inImage && static_cast<std::size_t>(std::max(pixelCount, 0)) >= columnMap_.size() &&
        runLength_.size() == sums_.size()) {
        if (grey != nullptr)
            EmitRow(outBuff, PutGrey{out, grey});
        else
            EmitRow(outBuff, PutRgb{out});
        return true;
    }
    Accumulate(pixelCount, outBuff);
    if (!inImage || !CompletesRow(j)) return false;
    if (PastLastRow(j)) {
        Clear();
        return false;
    }
    if (grey != nullptr)
        EmitFromSums(PutGrey{out, grey});
    else
        EmitFromSums(PutRgb{out});
    return true;
}

int WriteScaledRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                      std::int32_t pixelCount) {
    Resampler& r = *target.resampler;
    const std::int32_t w = r.OutputWidth();
    if (!r.MakeRow(outBuff, rowNumber, pixelCount, target.workBuff, nullptr)) return w;
    return static_cast<int>(target.file.Write(target.workBuff, 3, static_cast<std::size_t>(w)));
}

int WriteScaledGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                       std::int32_t pixelCount) {
    Resampler& r = *target.resampler;
    const std::int32_t w = r.OutputWidth();
    if (!r.MakeRow(outBuff, rowNumber, pixelCount, target.workBuff, &target.grey)) return w;
    return static_cast<int>(target.file.Write(target.workBuff, 1, static_cast<std::size_t>(w)));
}

}  // namespace pixfeed
