// ThunderScan decoding of one strip (Compression 32809): 4-bit grey rows, each byte a
// run of the last pixel, two or three deltas from it, or a raw pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

namespace thunder {

inline constexpr std::size_t LongestRow = (65535 + 1) / 2;   // imageWidth is 16-bit
// A delta's code to its step; Skip puts no pixel.
inline constexpr int Skip = 99;
inline constexpr int TwoBitDeltas[4] = {0, 1, Skip, -1};
inline constexpr int ThreeBitDeltas[8] = {0, 1, 2, 3, Skip, -3, -2, -1};

}  // namespace thunder

// Decodes `rows` rows of `width` pixels into sink; every row starts from pixel 0. ok when
// the rows are done or the strip's bytes end between rows, truncated when they end
// inside a row (the row goes out as far as it came), badCode for a run past the row's
// width (the row goes out); sinkFull when the sink fills first.
template <class Source, class Sink>
DecodeStatus DecodeThunderScan(Source& source, Sink& sink, std::uint16_t width, std::uint32_t rows) {
    const std::size_t rowBytes = (std::size_t{width} + 1) / 2;
    std::array<std::uint8_t, thunder::LongestRow> row;
    for (std::uint32_t y = 0; y < rows; ++y) {
        if (sink.Full()) return DecodeStatus::sinkFull;
        int code = source.NextByte();
        if (code == EndOfData) return DecodeStatus::ok;
        std::fill_n(row.data(), rowBytes, std::uint8_t{0});
        std::uint32_t x = 0;
        unsigned last = 0;
        bool over = false;
        // Deltas past the width are dropped; a run past it is damage.
        const auto put = [&](unsigned pixel) {
            if (x == width) return;
            row[x >> 1] |= static_cast<std::uint8_t>((x & 1) != 0 ? pixel : pixel << 4);
            ++x;
        };
        DecodeStatus status = DecodeStatus::ok;
        for (;;) {
            const unsigned c = static_cast<unsigned>(code);
            switch (c >> 6) {
                case 0:
                    over = (c & 0x3F) > width - x;
                    for (unsigned n = c & 0x3F; n > 0; --n) put(last);
                    break;
                case 1:
                    for (unsigned shift : {4u, 2u, 0u}) {
                        const int delta = thunder::TwoBitDeltas[(c >> shift) & 3];
                        if (delta == thunder::Skip) continue;
                        last = (last + static_cast<unsigned>(delta)) & 0xF;
                        put(last);
                    }
                    break;
                case 2:
                    for (unsigned shift : {3u, 0u}) {
                        const int delta = thunder::ThreeBitDeltas[(c >> shift) & 7];
                        if (delta == thunder::Skip) continue;
                        last = (last + static_cast<unsigned>(delta)) & 0xF;
                        put(last);
                    }
                    break;
                default:
                    last = c & 0xF;
                    put(last);
                    break;
            }
            if (over) {
                status = DecodeStatus::badCode;
                break;
            }
            if (x == width) break;
            code = source.NextByte();
            if (code == EndOfData) {
                status = DecodeStatus::truncated;
                break;
            }
        }
        sink.PutBytes(row.data(), rowBytes);
        if (status != DecodeStatus::ok) return status;
    }
    return DecodeStatus::ok;
}

extern const Codec ThunderScanCodec;

}  // namespace imgwork
