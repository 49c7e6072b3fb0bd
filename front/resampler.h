// Scaling by area averages: pixels are made square, then the picture is shrunk to fit a
// box, keeping its proportions; it is never enlarged to fill the box.
#pragma once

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

// Exact division of a sum of bytes by the number of bytes summed, by one multiply and
// a shift: for count below 2^23 and sum at most 255 x count the quotient is the integer
// division's. Larger counts divide.
struct ByteAverage {
    std::uint64_t count = 0;
    std::uint64_t multiplier = 0;   // 0: divide
    unsigned shift = 0;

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
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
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
    std::int32_t OutputHeight() const { return outHeight_; }

    void Accumulate(std::int32_t pixelCount, const std::uint8_t* outBuff);
    void Clear();
    void Release() { Reset(); }

    // For the scaled writers.
    // True when source row j is the last one that falls on its output row.
    bool CompletesRow(std::int32_t j) const;
    // True when source row j lies past the last output row.
    bool PastLastRow(std::int32_t j) const;
    // Output pixel k, averaged, into three bytes.
    void OutputPixel(std::int32_t k, std::uint8_t* rgb) const;

    // Writes output row j's pixels when it is due (three bytes each, or one grey byte
    // with grey) and clears the sums; false when the row was only accumulated.
    bool MakeRow(const std::uint8_t* outBuff, std::int32_t j, std::int32_t pixelCount, std::uint8_t* out,
                 const GreyTables* grey);

    const Table<std::int32_t>& columnMap() const { return columnMap_; }
    const Table<std::int32_t>& rowMap() const { return rowMap_; }

private:
    template <int Run>
    void AccumulateRuns(const std::uint8_t* outBuff);
    template <class Put>
    void EmitFromSums(Put put);
    template <class Put>
    void EmitColumn(const std::uint8_t* outBuff, std::int32_t k, Put put);
    template <int Run, class Put>
    void EmitUniform(const std::uint8_t* outBuff, Put put);
    template <class Put>
    void EmitRow(const std::uint8_t* outBuff, Put put);
    const PixelSum* FilledEntryFor(std::int32_t k) const;
    bool BuildRuns(std::int32_t width, std::int32_t height);

    std::int32_t targetWidth_ = 0;
    std::int32_t targetHeight_ = 0;
    std::int32_t outWidth_ = 0;
    std::int32_t outHeight_ = 0;
    Table<std::int32_t> columnMap_;   // output column of each source column
    Table<std::int32_t> rowMap_;      // output row of each source row, then the target height
    Table<PixelSum> sums_;            // output width + 1: the last one takes what maps past the end
    // Source columns run in order onto the output columns: the first of each and how
    // many (0 for a column that takes none; the extra entry last).
    Table<std::int32_t> runStart_;
    Table<std::int32_t> runLength_;
    Table<ByteAverage> runAverage_;   // by runLength_, for rows that stand alone
    Table<ByteAverage> sumAverage_;   // by the last count seen in each entry
    std::int32_t uniformRun_ = 0;     // the run of every column but the two edge ones, or 0
    bool rowsAlone_ = false;          // each source row is one output row
    bool dirty_ = false;              // sums collected since the last clear
};

int WriteScaledRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                      std::int32_t pixelCount);
int WriteScaledGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                       std::int32_t pixelCount);

}  // namespace pixfeed
