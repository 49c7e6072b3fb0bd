// PackBits decoding of one strip (Compression 32773).
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

// Decodes runs from source into sink until rowsPerStrip rows are counted or byteCount
// is used up exactly. The output is one stream: a run that crosses the end of a row
// completes that row and its surplus counts towards the next, so one run completes at
// most one row in the count. ok when it stopped on the row count or the byte count,
// truncated when the source ran dry first, sinkFull when the sink could take no more.
template <class Source, class Sink>
DecodeStatus DecodePackBits(Source& source, Sink& sink, std::uint32_t rowsPerStrip,
                            std::uint32_t rowBytes, std::uint32_t byteCount) {
    std::uint64_t producedInRow = 0;
    std::uint32_t rowsDone = 0;
    // The control byte is fetched one ahead, so the byte after the last run is taken too.
    int c = source.NextByte();
    if (byteCount == 0) return DecodeStatus::ok;
    // The count goes negative when a run claims more than the strip holds; the source's
    // end stops the decoder then.
    std::int64_t left = byteCount;
    for (;;) {
        if (c == EndOfData) return DecodeStatus::truncated;
        const auto control = static_cast<std::int8_t>(c);
        std::uint32_t n;
        if (control >= 0) {
            n = static_cast<std::uint32_t>(control) + 1;
            left -= 1 + static_cast<std::int64_t>(n);
            for (std::uint32_t need = n; need > 0;) {
                const std::uint8_t* span = nullptr;
                const std::size_t got = source.Take(span, need);
                if (got == 0) return DecodeStatus::truncated;
                sink.PutBytes(span, got);
                need -= static_cast<std::uint32_t>(got);
            }
            c = source.NextByte();
        } else if (control == -128) {
            c = source.NextByte();
            left -= 1;
            n = 0;
        } else {
            n = static_cast<std::uint32_t>(1 - control);
            int value = source.NextByte();
            if (value == EndOfData) return DecodeStatus::truncated;
            sink.PutRun(static_cast<std::uint8_t>(value), n);
            c = source.NextByte();
            left -= 2;
        }
        producedInRow += n;
        if (producedInRow >= rowBytes) {
            if (++rowsDone == rowsPerStrip) return DecodeStatus::ok;
            producedInRow -= rowBytes;
        }
        if (left == 0) return DecodeStatus::ok;
        if (sink.Full()) return DecodeStatus::sinkFull;
    }
}

extern const Codec PackBitsCodec;

}  // namespace imgwork
