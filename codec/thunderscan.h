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
        // Pixels past the width are dropped (a run past it is damage).
        const auto put = [&](unsigned pixel) {
            if (x < width) {
                row[x >> 1] |= static_cast<std::uint8_t>(pixel << ((~x & 1) * 4));
                ++x;
            }
        };
        const auto step = [&](int delta) {
            if (delta == thunder::Skip) return;
            last = (last + static_cast<unsigned>(delta)) & 0xF;
            put(last);
        };
        DecodeStatus status = DecodeStatus::ok;
        for (;;) {
            const unsigned c = static_cast<unsigned>(code);
            switch (c >> 6) {
                case 0: {
                    std::uint32_t n = c & 0x3F;
                    if (n > width - x) {
                        status = DecodeStatus::badCode;
                        n = width - x;
                    }
                    // Whole bytes of the pixel twice, the odd ends one at a time.
                    if (n > 0 && (x & 1) != 0) {
                        put(last);
                        --n;
                    }
                    std::fill_n(row.data() + (x >> 1), n / 2, static_cast<std::uint8_t>(last << 4 | last));
                    x += n & ~1u;
                    if ((n & 1) != 0) put(last);
                    break;
                }
                case 1:
                    step(thunder::TwoBitDeltas[(c >> 4) & 3]);
                    step(thunder::TwoBitDeltas[(c >> 2) & 3]);
                    step(thunder::TwoBitDeltas[c & 3]);
                    break;
                case 2:
                    step(thunder::ThreeBitDeltas[(c >> 3) & 7]);
                    step(thunder::ThreeBitDeltas[c & 7]);
                    break;
                default:
                    last = c & 0xF;
                    put(last);
                    break;
            }
            if (status != DecodeStatus::ok || x == width) break;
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
