// The raster file handed back to the host: a 12-byte header ("MX210K", width, height,
// depth as 16-bit little-endian words), an optional 768-byte palette block, the rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "front/output_file.h"
#include "tiff/imgwork.h"

namespace pixfeed {

class Resampler;

inline constexpr int DepthRgb = 24;
inline constexpr int DepthGrey = 8;
inline constexpr int DepthIndex = 0;
inline constexpr std::size_t RasterHeaderSize = 12;
inline constexpr std::size_t PaletteEntries = 256;

// Bytes the output stream gathers before it writes them out: far fewer system calls than
// one per row, and the page cache takes large blocks at full speed; half a megabyte
// writes as fast as more and leaves the decoding's workers their memory.
inline constexpr std::size_t RasterBufferSize = std::size_t{1} << 19;

// The output file, written through a buffer of its own. Once a write to the file fails,
// every later Write reports nothing written and Close reports the failure, so a lost
// block always ends the run. Unless Commit is called, nothing of it is left when the
// stream goes: a plain file is only put in place by Commit (see OutputFile).
class RasterStream {
public:
    // bufferSize 0 writes every call straight through.
    explicit RasterStream(std::size_t bufferSize = RasterBufferSize) : bufferSize_(bufferSize) {}
    RasterStream(const RasterStream&) = delete;
    RasterStream& operator=(const RasterStream&) = delete;
    ~RasterStream();

    // Opens the output (see OutputFile); false when it cannot be created.
    bool Create(const std::string& path);
    // The same on standard output.
    bool CreateOnStandardOutput();
    // Takes count items of size bytes; returns the whole items taken, 0 after a failure.
    std::size_t Write(const void* data, std::size_t size, std::size_t count);
    // Room for bytes more at the end of the buffer, for a row made in place and handed
    // over by Advance: a row then costs no copy. nullptr when the buffer cannot take that
    // many or a write failed; Write then reports it as before.
    std::uint8_t* Claim(std::size_t bytes);
    // Takes bytes (at most those claimed) of the room Claim gave.
    void Advance(std::size_t bytes) { used_ += std::min(bytes, capacity_ - used_); }
    // Writes out what the buffer holds; false when that failed now or before.
    bool Flush();
    // Flushes and closes; false when a write or the close failed.
    bool Close();
    // Closes the stream and puts the file in place; false when that failed.
    bool Commit();
    // False when the output's filesystem cannot take this many bytes more.
    bool HasRoomFor(std::uint64_t bytes);
    // The system's reason (errno) for the first write, close or rename that failed; 0 when none did.
    int error() const { return error_; }

private:
    bool Opened();
    bool WriteOut(const void* data, std::size_t bytes);
    void Failed(int error);

    int fd_ = -1;   // while the stream is open
    OutputFile output_;
    std::size_t bufferSize_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;   // 0 when no buffer could be had: writes go straight out
    std::size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// Bytes of a raster file: the header, the palette block that depth 0 brings, the rows.
inline std::uint64_t RasterFileSize(std::uint64_t width, std::uint64_t height, int depth) {
    const std::uint64_t palette = depth == DepthIndex ? 3 * PaletteEntries : 0;
    return RasterHeaderSize + palette + width * height * (depth == DepthRgb ? 3 : 1);
}

// Luminance in two steps: three look-ups summed, then halved. The tables keep one bit
// more than the result so that the rounding of each weight does not add up.
struct GreyTables {
    std::array<std::int16_t, 256> red{};
    std::array<std::int16_t, 256> green{};
    std::array<std::int16_t, 256> blue{};

    int Grey(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        return (red[r] + green[g] + blue[b]) >> 1;
    }
};
// The tables for the weights 0.299, 0.587 and 0.114.
GreyTables BuildGreyTables();

// Everything a row writer reaches besides the converted row.
struct WriteTarget {
    RasterStream& file;
    std::uint8_t* workBuff;          // three bytes per output pixel; unused by WriteRgbRow
    const GreyTables& grey;
    Resampler* resampler;            // the scaled writers only
};

// Writes (or accumulates) one converted row of pixelCount entries of 3 bytes; returns the
// output pixels written, or the output width when the row was only accumulated.
using RowWriter = int (*)(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                          std::int32_t pixelCount);

int WriteRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                std::int32_t pixelCount);
int WriteIndexRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                  std::int32_t pixelCount);
int WriteGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t rowNumber,
                 std::int32_t pixelCount);

// Returns the whole headers written (1 on success).
std::size_t WriteRasterHeader(RasterStream& file, std::uint16_t width, std::uint16_t height,
                              std::uint16_t depth);
// The 256-entry palette from the handle's colour table; entries past 2^bitsPerSample are
// zero. 0, or -1 when the block was not written whole.
int WritePalette(const imgwork::TIFFIMG& handle, RasterStream& file);

}  // namespace pixfeed
