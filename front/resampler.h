// Scaling by area averages: pixels are made square, then the picture is shrunk to fit a
// box, keeping its proportions; it is never enlarged to fill the box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "front/raster.h"
#include "tiff/imgwork.h"

namespace pixfeed {

// Sizes of this many pixels or more cannot be made; it also stands for "no limit".
inline constexpr std::int32_t ScaleLimit = 30000;

// The image's resolutions; 1 and 1 when either is missing or zero (a zero numerator says
// nothing about the pixels' shape).
struct Resolutions {
    double x = 1.0;
    double y = 1.0;
};
Resolutions LoadAspect(imgwork::TIFFIMG& handle);

// The sums of one output pixel. Wide enough that no image the fields can describe
// overflows them.
struct PixelSum {
    std::uint64_t sum0 = 0;
    std::uint64_t sum1 = 0;
    std::uint64_t sum2 = 0;
    std::uint64_t count = 0;
};

// Exact division by one multiply and a shift: for every sum up to the bound given, the
// quotient is the integer division's. Bounds of 2^31 or more divide.
struct ByteAverage {
    std::uint64_t count = 0;
    std::uint64_t multiplier = 0;   // 0: divide
    unsigned shift = 0;

    static ByteAverage For(std::uint64_t count, std::uint64_t maxSum);
    // An average of count bytes: sums up to 255 x count.
    static ByteAverage For(std::uint64_t count);
    std::uint64_t Of(std::uint64_t sum) const {
        return multiplier != 0 ? (sum * multiplier) >> shift : sum / count;
    }
};

// A zero-filled array that reports a short heap instead of throwing.
template <typename T>
class Table {
public:
    bool Allocate(std::size_t count) {
        data_.reset(new (std::nothrow) T[count > 0 ? count : 1]());
        size_ = data_ ? count : 0;
        return data_ != nullptr;
    }
    void Release() {
        data_.reset();
        size_ = 0;
    }
    std::size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

// How the source columns fall on the output columns, as the row loops see it.
enum class ColumnPattern {
    Mixed,     // anything: each column by its own run
    Uniform,   // stretches of columns that each take the same run of source columns
    Spread,    // source column i alone on output column i x n, the columns between empty
};

class Resampler {
public:
    // Empties the state; needs no memory.
    void Reset();
    void SetTarget(std::int32_t width, std::int32_t height);
    // Output size, maps and accumulators for the image of the handle; -1 when the
    // square-pixel size reaches ScaleLimit or memory is short.
    int Setup(imgwork::TIFFIMG& handle);
    // The same for an image of width x height with the given x : y resolution ratio.
    int SetupFor(std::int32_t width, std::int32_t height, double ratio);
    std::int32_t OutputWidth() const { return outWidth_; }
    // After a failed Setup: the square-pixel size reached ScaleLimit (not memory short).
    bool TooLarge() const { return tooLarge_; }
    std::int32_t OutputHeight() const { return outHeight_; }

    // Adds the first pixelCount pixels of a converted row (three bytes each).
    void Accumulate(std::int32_t pixelCount, const std::uint8_t* outBuff);
    void Clear();
    void Release() { Reset(); }

    // For the scaled writers.
    // True when source row j is the last one that falls on its output row.
    bool CompletesRow(std::int32_t j) const;
    // True when source row j lies past the last output row.
    bool PastLastRow(std::int32_t j) const;
    // Output pixel k of the rows collected so far, averaged, into three bytes.
    void OutputPixel(std::int32_t k, std::uint8_t* rgb) const;

    // Takes source row j; when it completes an output row, writes that row's pixels
    // (three bytes each) into out, clears the sums and returns true.
    bool MakeRow(const std::uint8_t* outBuff, std::int32_t j, std::int32_t pixelCount, std::uint8_t* out);
    // Three bytes per output pixel, for the grey writer's averages.
    std::uint8_t* RgbRow() { return rgbRow_.data(); }

    const Table<std::int32_t>& columnMap() const { return columnMap_; }
    const Table<std::int32_t>& rowMap() const { return rowMap_; }
    ColumnPattern pattern() const { return pattern_; }
    // The run of the uniform columns, or the spacing of the spread ones.
    std::int32_t patternRun() const { return patternRun_; }
    // Off: the plain loops only, as on a processor without vector instructions.
    void UseVectorUnits(bool on);

private:
    struct Stretch {
        std::int32_t first = 0;
        std::int32_t count = 0;
    };

    bool BuildRuns(std::int32_t width);
    void FindPattern();
    void FindRunKinds();
    void AddRow(const std::uint8_t* row);
    void SpillLanes();
    PixelSum TotalOf(std::int32_t k) const;
    template <class Lane>
    void EmitLanes(const Lane* lanes, std::uint32_t rows, std::uint8_t* out);
    template <class Lane>
    void EmitMixed(const Lane* lanes, std::uint32_t rows, std::uint8_t* out);
    template <class Lane>
    void EmitUniform(const Lane* lanes, std::uint32_t rows, std::uint8_t* out);
    template <bool Packed, class Lane, class Divide>
    void PutColumn(const Lane* lanes, std::int32_t k, std::uint8_t* out, Divide divide) const;
    template <bool Packed, class Lane>
    void MixedColumns(const Lane* lanes, std::uint8_t* out) const;
    template <bool Packed, class Lane>
    void AverageUniform(const Lane* p, std::int32_t n, std::int32_t count, std::uint8_t* out) const;
    template <class Lane>
    void EmitStretch(const Lane* lanes, std::uint32_t rows, const Stretch& stretch, std::uint8_t* out);
    template <class Lane>
    void EmitSpread(const Lane* lanes, std::uint32_t rows, std::uint8_t* out);
    template <class Lane>
    void EmitColumn(const Lane* lanes, std::uint32_t rows, const ByteAverage& perRow, std::int32_t k,
                    std::uint8_t* out) const;
    void EmitFromSums(std::uint8_t* out);
    bool RepeatsLeft(std::int32_t k) const;
    const ByteAverage& RowAverage(std::uint32_t rows);

    std::int32_t targetWidth_ = 0;
    std::int32_t targetHeight_ = 0;
    std::int32_t outWidth_ = 0;
    bool tooLarge_ = false;
    std::int32_t outHeight_ = 0;
    Table<std::int32_t> columnMap_;   // output column of each source column
    Table<std::int32_t> rowMap_;      // output row of each source row, then the target height
    // Source columns run in order onto the output columns: the first of each and how
    // many (0 for a column that takes none; the extra entry last).
    Table<std::int32_t> runStart_;
    Table<std::int32_t> runLength_;
    Table<ByteAverage> runAverage_;   // by runLength_
    // The run lengths that occur, when few: each column's index among them, and the
    // divisors by length x rows for the output row being made.
    static constexpr std::size_t MaxRunKinds = 8;
    Table<std::uint8_t> runKind_;
    std::array<std::int32_t, MaxRunKinds> kindRun_{};
    std::size_t kindCount_ = 0;       // 0: too many kinds
    std::array<ByteAverage, MaxRunKinds> kindAverage_{};
    std::uint32_t kindRows_ = 0;      // the rows kindAverage_ is for; 0: none yet
    bool kindsExact_ = false;         // every kindAverage_ multiplies
    std::uint64_t longestRun_ = 0;
    ColumnPattern pattern_ = ColumnPattern::Mixed;
    std::int32_t patternRun_ = 0;
    // The uniform stretches, in order; the columns around them (the edges, and the odd
    // one where a step that is not quite whole slips) are taken one by one.
    static constexpr std::size_t MaxStretches = 8;
    std::array<Stretch, MaxStretches> stretches_{};
    std::size_t stretchCount_ = 0;

    // The rows of the output row being collected, summed per source byte in 16 bits:
    // rows added whole go here; rows cut short, and the lanes before they would
    // overflow, go into the sums.
    Table<std::uint16_t> lanes_;
    std::uint32_t laneRows_ = 0;      // rows in the lanes; 0: the lanes hold nothing
    Table<PixelSum> sums_;            // output width + 1: the last one takes what maps past the end
    bool spilled_ = false;            // the sums hold something
    ByteAverage rowAverage_;          // by the source rows of the last output row made
    ByteAverage uniformAverage_;      // by the uniform run times those rows
    Table<std::uint8_t> rgbRow_;
    bool vectorUnits_ = true;
};

int WriteScaledRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                      std::int32_t pixelCount);
int WriteScaledGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                       std::int32_t pixelCount);

}  // namespace pixfeed
