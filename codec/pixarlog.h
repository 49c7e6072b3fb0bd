// PixarLog decoding of one strip (Compression 32909): a zlib stream of 11-bit log
// codes, 16 bits each in the file's byte order, differenced sample by sample along the
// row; put out as the 8- or 16-bit linear samples or the 32-bit floats the tags state.
#pragma once

#include <zlib.h>   // fine here: only codec/pixarlog.cpp and tests include this header

#include <algorithm>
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
inline constexpr std::size_t CodeRoom = 32 * 1024;   // the bytes of codes inflated in one call, at least a row

// Calls put(i, code) for each of the row's samples in turn, code the running sum of its
// channel's differences; three and four samples to a pixel keep their sums in registers.
template <bool Swap, class Put>
inline void AccumulateCodes(const std::uint8_t* const row, std::size_t samples, unsigned perPixel, Put&& put) {
    // By value: the byte stores of put could alias anything held by reference.
    const auto code = [row](std::size_t i) {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        if constexpr (Swap) v = __builtin_bswap16(v);
        return unsigned{v};
    };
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

template <class Put>
inline void Accumulate(const std::uint8_t* row, std::size_t samples, unsigned perPixel, bool bigEndian, Put&& put) {
    if (bigEndian == (std::endian::native == std::endian::big))
        AccumulateCodes<false>(row, samples, perPixel, put);
    else
        AccumulateCodes<true>(row, samples, perPixel, put);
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
    // Room for a row of floats (where prepared for them), then for RowsHeld rows of codes.
    std::uint8_t* Row() const { return row_.get(); }
    std::uint32_t RowsHeld(std::size_t codeBytes) const {
        return static_cast<std::uint32_t>(std::max<std::size_t>(1, pixarlog::CodeRoom / std::max<std::size_t>(codeBytes, 1)));
    }
    const std::array<std::uint8_t, pixarlog::Codes>& To8() const { return to8_; }
    const std::array<std::uint16_t, pixarlog::Codes>& To16() const { return to16_; }
    const std::array<float, pixarlog::Codes>& ToFloat() const { return toFloat_; }
    // Whether its rows hold a row of this many code bytes, as floats where asked.
    bool Holds(std::size_t codeBytes, bool floats) const { return codeBytes <= codeBytes_ && (floats_ || !floats); }

private:
    z_stream stream_{};
    bool streamOpen_ = false;
    std::unique_ptr<std::uint8_t[]> row_;
    std::size_t rowBytes_ = 0;
    std::size_t codeBytes_ = 0;
    bool floats_ = false;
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
// stream; memoryShort when zlib could not get memory or the state was prepared for
// smaller rows; sinkFull when the sink fills first.
template <class Source, class Sink>
DecodeStatus DecodePixarLog(PixarLogState& state, const PixarLogShape& shape, Source& source, Sink& sink) {
    z_stream& z = state.Stream();
    if (inflateReset(&z) != Z_OK) return DecodeStatus::badCode;
    z.next_in = nullptr;
    z.avail_in = 0;
    const std::size_t samples = std::size_t{shape.width} * shape.samples;
    const std::size_t codeBytes = samples * 2;
    if (codeBytes == 0) return DecodeStatus::ok;
    if (!state.Holds(codeBytes, shape.floats)) return DecodeStatus::memoryShort;
    const std::uint8_t* to8 = state.To8().data();
    const std::uint16_t* to16 = state.To16().data();
    const float* toFloat = state.ToFloat().data();
    // Floats take twice a code's bytes: they go out from a row of their own before the codes.
    std::uint8_t* floatRow = state.Row();
    std::uint8_t* codes = shape.floats ? floatRow + 2 * codeBytes : floatRow;
    const std::uint32_t held = state.RowsHeld(codeBytes);
    bool streamEnded = false;
    for (std::uint32_t y = 0; y < shape.rows;) {
        if (sink.Full()) return DecodeStatus::sinkFull;
        // Several rows to one call: zlib's fast loop stops short of the end of its room.
        const std::uint32_t batch = std::min(shape.rows - y, held);
        const std::size_t room = batch * codeBytes;
        z.next_out = codes;
        z.avail_out = static_cast<uInt>(room);
        DecodeStatus status = DecodeStatus::ok;
        while (z.avail_out != 0 && status == DecodeStatus::ok) {
            if (streamEnded) {
                status = DecodeStatus::truncated;
                break;
            }
            if (z.avail_in == 0) {
                const std::uint8_t* span = nullptr;
                const std::size_t got = source.Take(span, 1u << 16);
                if (got == 0) {
                    status = DecodeStatus::truncated;
                    break;
                }
                z.next_in = const_cast<Bytef*>(span);
                z.avail_in = static_cast<uInt>(got);
            }
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                streamEnded = true;
            } else if (result == Z_MEM_ERROR) {
                status = DecodeStatus::memoryShort;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                status = DecodeStatus::badCode;
            }
        }
        const std::size_t whole = (room - z.avail_out) / codeBytes;
        for (std::size_t r = 0; r < whole; ++r) {
            if (sink.Full()) return DecodeStatus::sinkFull;
            std::uint8_t* row = codes + r * codeBytes;
            // Each sample adds its code to the one a pixel before, 11 bits kept; out in
            // place, since a sample out never reaches a code not yet read.
            if (shape.floats) {
                const bool swap = shape.bigEndian != (std::endian::native == std::endian::big);
                pixarlog::Accumulate(row, samples, shape.samples, shape.bigEndian,
                                     [floatRow, toFloat, swap](std::size_t i, unsigned code) {
                                         auto v = std::bit_cast<std::uint32_t>(toFloat[code]);
                                         if (swap) v = __builtin_bswap32(v);
                                         std::memcpy(floatRow + 4 * i, &v, 4);
                                     });
                sink.PutBytes(floatRow, 2 * codeBytes);
            } else if (shape.sixteen) {
                const std::size_t hi = shape.bigEndian ? 0 : 1, lo = 1 - hi;
                pixarlog::Accumulate(row, samples, shape.samples, shape.bigEndian,
                                     [row, to16, hi, lo](std::size_t i, unsigned code) {
                                         const std::uint16_t v = to16[code];
                                         row[2 * i + hi] = static_cast<std::uint8_t>(v >> 8);
                                         row[2 * i + lo] = static_cast<std::uint8_t>(v);
                                     });
                sink.PutBytes(row, codeBytes);
            } else {
                pixarlog::Accumulate(row, samples, shape.samples, shape.bigEndian,
                                     [row, to8](std::size_t i, unsigned code) { row[i] = to8[code]; });
                sink.PutBytes(row, samples);
            }
        }
        if (status != DecodeStatus::ok) return status;
        y += batch;
    }
    return DecodeStatus::ok;
}

extern const Codec PixarLogCodec;

}  // namespace imgwork
