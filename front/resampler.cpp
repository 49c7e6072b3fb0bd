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
    return 0;
}

void Resampler::Accumulate(std::int32_t pixelCount, const std::uint8_t* outBuff) {
    const auto count = std::min(static_cast<std::size_t>(std::max(pixelCount, 0)), columnMap_.size());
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
}

bool Resampler::CompletesRow(std::int32_t j) const {
    return rowMap_[static_cast<std::size_t>(j)] != rowMap_[static_cast<std::size_t>(j) + 1];
}

bool Resampler::PastLastRow(std::int32_t j) const {
    return rowMap_[static_cast<std::size_t>(j)] == outHeight_;
}

void Resampler::OutputPixel(std::int32_t k, std::uint8_t* rgb) const {
    const PixelSum* source = &sums_[static_cast<std::size_t>(k)];
    // An empty pixel (the picture is being widened) repeats its left neighbour; at the
    // edges, or next to another empty one, it stays black.
    if (source->count == 0) {
        source = k > 0 && k < outWidth_ - 1 ? &sums_[static_cast<std::size_t>(k) - 1] : nullptr;
        if (source != nullptr && source->count == 0) source = nullptr;
    }
    if (source == nullptr) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const std::uint64_t sums[3] = {source->sum0, source->sum1, source->sum2};
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>(sums[c] / source->count, 255));
}

namespace {

// Accumulates row j; true when an output row is now due.
bool RowDue(Resampler& r, const std::uint8_t* outBuff, std::int32_t j, std::int32_t pixelCount) {
    r.Accumulate(pixelCount, outBuff);
    if (j < 0 || static_cast<std::size_t>(j) + 1 >= r.rowMap().size()) return false;
    if (!r.CompletesRow(j)) return false;
    if (r.PastLastRow(j)) {
        r.Clear();
        return false;
    }
    return true;
}

}  // namespace

int WriteScaledRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                      std::int32_t pixelCount) {
    Resampler& r = *target.resampler;
    const std::int32_t w = r.OutputWidth();
    if (!RowDue(r, outBuff, rowNumber, pixelCount)) return w;
    for (std::int32_t k = 0; k < w; ++k) r.OutputPixel(k, target.workBuff + 3 * k);
    r.Clear();
    return static_cast<int>(target.file.Write(target.workBuff, 3, static_cast<std::size_t>(w)));
}

int WriteScaledGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                       std::int32_t pixelCount) {
    Resampler& r = *target.resampler;
    const std::int32_t w = r.OutputWidth();
    if (!RowDue(r, outBuff, rowNumber, pixelCount)) return w;
    std::uint8_t rgb[3];
    for (std::int32_t k = 0; k < w; ++k) {
        r.OutputPixel(k, rgb);
        target.workBuff[k] = static_cast<std::uint8_t>(target.grey.Grey(rgb[0], rgb[1], rgb[2]));
    }
    r.Clear();
    return static_cast<int>(target.file.Write(target.workBuff, 1, static_cast<std::size_t>(w)));
}

}  // namespace pixfeed
