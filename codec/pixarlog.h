// PixarLog decoding of one strip (Compression 32909): a zlib stream of 11-bit log
// codes, 16 bits each in the file's byte order, differenced sample by sample along the
// row; put out as the 8- or 16-bit linear samples or the 32-bit floats the tags state.
#pragma once

#include <zlib.h>   // fine here: only codec/pixarlog.cpp and tests include this header

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

namespace pixarlog {

inline constexpr unsigned CodeMask = 0x7FF;
inline constexpr std::size_t Codes = 2049;   // the last repeats 2047, as the format's tables do

// Calls put(i, code) for each of the row's samples in turn, code the running sum of its
// channel's differences; three and four samples to a pixel keep their sums in registers.
template <class Put>
inline void Accumulate(const std::uint8_t* const row, std::size_t samples, unsigned perPixel, bool bigEndian, Put&& put) {
    const unsigned hi = bigEndian ? 0 : 1, lo = 1 - hi;
    // By value: the byte stores of put could alias anything held by reference.
    const auto code = [row, hi, lo](std::size_t i) { return unsigned{row[2 * i + hi]} << 8 | row[2 * i + lo]; };
    if (perPixel == 3) {
        unsigned r = 0, g = 0, b = 0;
        for (std::size_t i = 0; i + 3 <= samples; i += 3) {
            r += code(i);
            g += code(i + 1);
            b += code(i + 2);
            put(i, r & CodeMask);
            put(i + 1, g & CodeMask);
            put(i + 2, b & CodeMask);
        }
        return;
    }
    if (perPixel == 1) {
        unsigned sum = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            sum += code(i);
            put(i, sum & CodeMask);
        }
        return;
    }
    std::array<unsigned, 8> sum{};
    for (std::size_t i = 0; i < samples; i += perPixel)
        for (unsigned c = 0; c < perPixel; ++c) {
            sum[c] += code(i + c);
            put(i + c, sum[c] & CodeMask);
        }
}

}  // namespace pixarlog

// zlib's stream with its window, the code tables and one row of codes.
class PixarLogState {
public:
    PixarLogState() = default;
    ~PixarLogState();
    PixarLogState(const PixarLogState&) = delete;
    PixarLogState& operator=(const PixarLogState&) = delete;

    // The stream and tables once, a row of `samples` codes for the width (room for them
    // as floats where `floats` says); false when memory is short.
    bool Prepare(std::size_t samples, bool floats = false);

    z_stream& Stream() { return stream_; }
    std::uint8_t* Row() const { return row_.get(); }
    const std::array<std::uint8_t, pixarlog::Codes>& To8() const { return to8_; }
    const std::array<std::uint16_t, pixarlog::Codes>& To16() const { return to16_; }
    const std::array<float, pixarlog::Codes>& ToFloat() const { return toFloat_; }

private:
    z_stream stream_{};
    bool streamOpen_ = false;
    std::unique_ptr<std::uint8_t[]> row_;
    std::size_t rowBytes_ = 0;
    std::array<std::uint8_t, pixarlog::Codes> to8_{};
    std::array<std::uint16_t, pixarlog::Codes> to16_{};
    std::array<float, pixarlog::Codes> toFloat_{};
};

struct PixarLogShape {
    std::uint16_t width = 0;
    std::uint32_t rows = 0;
    unsigned samples = 1;       // per pixel
    bool sixteen = false;       // 16-bit samples out, else 8-bit
    bool bigEndian = false;     // the file's order, of the codes and of the samples out
    bool floats = false;        // 32-bit IEEE floats out (sixteen then unset)
};

// Decodes shape.rows rows into sink. ok when the rows are done; truncated when the
// stream or the strip's bytes end first (the rows done stay); badCode for a damaged
// stream; memoryShort when zlib could not get memory; sinkFull when the sink fills first.
template <class Source, class Sink>
DecodeStatus DecodePixarLog(PixarLogState& state, const PixarLogShape& shape, Source& source, Sink& sink) {
    z_stream& z = state.Stream();
    if (inflateReset(&z) != Z_OK) return DecodeStatus::badCode;
    z.next_in = nullptr;
    z.avail_in = 0;
    const std::size_t samples = std::size_t{shape.width} * shape.samples;
    const std::size_t codeBytes = samples * 2;
    std::uint8_t* row = state.Row();
    const std::uint8_t* to8 = state.To8().data();
    const std::uint16_t* to16 = state.To16().data();
    const float* toFloat = state.ToFloat().data();
    // Floats take twice a code's bytes: the codes come in behind where they go out.
    std::uint8_t* codes = shape.floats ? row + codeBytes : row;
    bool streamEnded = false;
    for (std::uint32_t y = 0; y < shape.rows; ++y) {
        if (sink.Full()) return DecodeStatus::sinkFull;
        z.next_out = codes;
        z.avail_out = static_cast<uInt>(codeBytes);
        while (z.avail_out != 0) {
            if (streamEnded) return DecodeStatus::truncated;
            if (z.avail_in == 0) {
                const std::uint8_t* span = nullptr;
                const std::size_t got = source.Take(span, 1u << 16);
                if (got == 0) return DecodeStatus::truncated;
                z.next_in = const_cast<Bytef*>(span);
                z.avail_in = static_cast<uInt>(got);
            }
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                streamEnded = true;
            } else if (result == Z_MEM_ERROR) {
                return DecodeStatus::memoryShort;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                return DecodeStatus::badCode;
            }
        }
        // Each sample adds its code to the one a pixel before, 11 bits kept; out in
        // place, since a sample out never reaches a code not yet read.
        if (shape.floats) {
            const bool swap = shape.bigEndian != (std::endian::native == std::endian::big);
            pixarlog::Accumulate(codes, samples, shape.samples, shape.bigEndian,
                                 [row, toFloat, swap](std::size_t i, unsigned code) {
                                     auto v = std::bit_cast<std::uint32_t>(toFloat[code]);
                                     if (swap) v = __builtin_bswap32(v);
                                     std::memcpy(row + 4 * i, &v, 4);
                                 });
        } else if (shape.sixteen) {
            const std::size_t hi = shape.bigEndian ? 0 : 1, lo = 1 - hi;
            pixarlog::Accumulate(row, samples, shape.samples, shape.bigEndian,
                                 [row, to16, hi, lo](std::size_t i, unsigned code) {
                                     const std::uint16_t v = to16[code];
                                     row[2 * i + hi] = static_cast<std::uint8_t>(v >> 8);
                                     row[2 * i + lo] = static_cast<std::uint8_t>(v);
                                 });
        } else {
            pixarlog::Accumulate(row, samples, shape.samples, shape.bigEndian,
                                 [row, to8](std::size_t i, unsigned code) { row[i] = to8[code]; });
        }
        sink.PutBytes(row, shape.floats ? 2 * codeBytes : shape.sixteen ? codeBytes : samples);
    }
    return DecodeStatus::ok;
}

extern const Codec PixarLogCodec;

}  // namespace imgwork
