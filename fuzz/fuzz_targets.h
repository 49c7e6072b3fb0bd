// The fuzzed entry points, shared by the libFuzzer targets and the regression test that
// replays every input kept under fuzz/regressions/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Decoder inputs start with a small parameter block (see each target), then the strip.
int FuzzPackBits(const std::uint8_t* data, std::size_t size);
int FuzzLzw(const std::uint8_t* data, std::size_t size);
int FuzzCcitt(const std::uint8_t* data, std::size_t size);
int FuzzCcitt2d(const std::uint8_t* data, std::size_t size);
int FuzzDeflate(const std::uint8_t* data, std::size_t size);
int FuzzJpeg(const std::uint8_t* data, std::size_t size);
// The decoders built on a library: ZSTD and LZMA take row bytes and rows, the others
// a width, rows and a flags byte (see each target).
int FuzzZstd(const std::uint8_t* data, std::size_t size);
int FuzzLzma(const std::uint8_t* data, std::size_t size);
int FuzzWebp(const std::uint8_t* data, std::size_t size);
int FuzzLerc(const std::uint8_t* data, std::size_t size);
int FuzzJbig(const std::uint8_t* data, std::size_t size);
int FuzzJxl(const std::uint8_t* data, std::size_t size);
// NeXT, ThunderScan, PixarLog, SGILog and SGILog24, as the first byte chooses.
int FuzzOwn(const std::uint8_t* data, std::size_t size);
// One strip of Group 4, two-dimensional Group 3, Deflate, JPEG or LZW through the
// library: a file is made around it and read strip by strip and row by row.
int FuzzStrips(const std::uint8_t* data, std::size_t size);
// The whole run on the bytes of a file, in colour and grey modes, with and without a
// requested box, as the first input byte chooses.
int FuzzRun(const std::uint8_t* data, std::size_t size);
// The same run for a kept input, with room for images too large to fuzz (their raster goes
// to /dev/null); 0 when it went through the conversion, -1 when it was left out.
int ReplayRun(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
