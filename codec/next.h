// NeXT decoding of one strip (Compression 32766): 2-bit grey rows, each a literal row,
// a literal span over a white row, or runs of one grey each.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

namespace next {

inline constexpr int LiteralRow = 0x00;
inline constexpr int LiteralSpan = 0x40;
inline constexpr std::size_t LongestRow = (65535 * 2 + 7) / 8;   // imageWidth is 16-bit

// Up to n bytes of the source into to; the count it could give.
template <class Source>
std::size_t TakeInto(Source& source, std::uint8_t* to, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::uint8_t* span = nullptr;
        const std::size_t got = source.Take(span, n - done);
        if (got == 0) break;
        std::memcpy(to + done, span, got);
        done += got;
    }
    return done;
}

}  // namespace next

// Decodes `rows` rows of `width` pixels into sink. ok when the rows are done or the
// strip's bytes end between rows, truncated when they end inside a row (the row goes
// out as far as it came, white after), badCode for a span past the row; sinkFull when
// the sink fills first.
template <class Source, class Sink>
DecodeStatus DecodeNext(Source& source, Sink& sink, std::uint16_t width, std::uint32_t rows) {
    const std::size_t rowBytes = (std::size_t{width} * 2 + 7) / 8;
    std::array<std::uint8_t, next::LongestRow> row;
    for (std::uint32_t y = 0; y < rows; ++y) {
        if (sink.Full()) return DecodeStatus::sinkFull;
        int n = source.NextByte();
        if (n == EndOfData) return DecodeStatus::ok;
        std::memset(row.data(), 0xFF, rowBytes);
        DecodeStatus status = DecodeStatus::ok;
        if (n == next::LiteralRow) {
            if (next::TakeInto(source, row.data(), rowBytes) != rowBytes) status = DecodeStatus::truncated;
        } else if (n == next::LiteralSpan) {
            std::uint8_t head[4];
            if (next::TakeInto(source, head, 4) != 4) {
                status = DecodeStatus::truncated;
            } else {
                const std::size_t offset = std::size_t{head[0]} << 8 | head[1];
                const std::size_t count = std::size_t{head[2]} << 8 | head[3];
                if (offset + count > rowBytes) return DecodeStatus::badCode;
                if (next::TakeInto(source, row.data() + offset, count) != count) status = DecodeStatus::truncated;
            }
        } else {
            // Each byte a grey in its top two bits and a count below; the row ends at its width.
            std::uint32_t x = 0;
            for (;;) {
                const unsigned grey = static_cast<unsigned>(n) >> 6;
                std::uint32_t count = static_cast<unsigned>(n) & 0x3Fu;
                if (count > width - x) count = width - x;
                for (const std::uint32_t end = x + count; x < end; ++x) {
                    // A byte's first pixel clears the rest of it, so the bits past the width are 0.
                    const unsigned shift = 6 - 2 * (x & 3);
                    std::uint8_t& byte = row[x >> 2];
                    byte = static_cast<std::uint8_t>(((x & 3) == 0 ? 0 : byte) | grey << shift);
                }
                if (x == width) break;
                n = source.NextByte();
                if (n == EndOfData) {
                    status = DecodeStatus::truncated;
                    break;
                }
            }
        }
        sink.PutBytes(row.data(), rowBytes);
        if (status != DecodeStatus::ok) return status;
    }
    return DecodeStatus::ok;
}

extern const Codec NextCodec;

}  // namespace imgwork
