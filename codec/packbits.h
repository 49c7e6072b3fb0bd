// PackBits decoding of one strip (Compression 32773).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

namespace packbits_detail {

// The bytes a run takes from its control byte on: the control byte, its literal bytes
// or its one repeated byte; and the bytes it makes.
struct Run {
    std::uint32_t coded;
    std::uint32_t made;
};
inline Run RunOf(std::int8_t control) {
    if (control >= 0) return {static_cast<std::uint32_t>(control) + 2, static_cast<std::uint32_t>(control) + 1};
    if (control == -128) return {1, 0};
    return {2, static_cast<std::uint32_t>(1 - control)};
}

// n bytes, 1 to 128, in pieces of fixed size that overlap at the end instead of a call
// and a loop per byte; nothing is written past to + n.
inline void CopyRun(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
    // The longest literal, the usual one of a picture that hardly repeats.
    if (n == 128) {
        std::memcpy(to, from, 128);
    } else if (n >= 32) {
        for (std::uint32_t i = 0; i + 32 <= n; i += 32) std::memcpy(to + i, from + i, 32);
        std::memcpy(to + n - 32, from + n - 32, 32);
    } else if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

}  // namespace packbits_detail

// Decodes runs from source into sink until rowsPerStrip rows are counted or byteCount
// is used up exactly. The output is one stream: a run that crosses the end of a row
// completes that row and its surplus counts towards the next, so one run completes at
// most one row in the count. ok when it stopped on the row count or the byte count,
// truncated when the source ran dry first, sinkFull when the sink could take no more.
template <class Source, class Sink>
DecodeStatus DecodePackBits(Source& source, Sink& sink, std::uint32_t rowsPerStrip,
                            std::uint32_t rowBytes, std::uint32_t byteCount) {
    constexpr std::uint32_t LongestRun = 128;
    std::uint64_t producedInRow = 0;
    std::uint32_t rowsDone = 0;
    // The control byte is fetched one ahead, so the byte after the last run is taken too.
    int c = source.NextByte();
    if (byteCount == 0) return DecodeStatus::ok;
    // The count goes negative when a run claims more than the strip holds; the source's
    // end stops the decoder then.
    std::int64_t left = byteCount;
    // After a run of n bytes: true when the decoding ends there.
    auto ends = [&](std::uint32_t n) {
        producedInRow += n;
        if (producedInRow >= rowBytes) {
            if (++rowsDone == rowsPerStrip) return true;
            producedInRow -= rowBytes;
        }
        return left == 0;
    };
    for (;;) {
        if constexpr (HoldsBytes<Source> && WritesInPlace<Sink>) {
            // Runs whose bytes and the next control byte are in hand, straight from the
            // source's memory into the sink's while the sink has room for the longest
            // run and a byte more, so that none is cut short or fills it.
            const std::uint8_t* in = nullptr;
            const std::size_t held = source.InHand(in);
            const std::uint8_t* const inEnd = in + held;
            const std::uint8_t* const inStart = in;
            std::uint8_t* out = sink.Next();
            std::uint8_t* const outStart = out;
            std::uint8_t* const outEnd = out + sink.Room();
            bool ended = false;
            while (c != EndOfData && outEnd - out > static_cast<std::ptrdiff_t>(LongestRun)) {
                const auto control = static_cast<std::int8_t>(c);
                const packbits_detail::Run run = packbits_detail::RunOf(control);
                // The control byte is c; the run's bytes and the next control byte follow.
                if (inEnd - in < static_cast<std::ptrdiff_t>(run.coded)) break;
                if (control >= 0) {
                    packbits_detail::CopyRun(out, in, run.made);
                    in += run.made;
                } else if (run.made != 0) {
                    std::memset(out, *in++, run.made);
                }
                out += run.made;
                left -= run.coded;
                c = *in++;
                if (ends(run.made)) {
                    ended = true;
                    break;
                }
            }
            source.Used(static_cast<std::size_t>(in - inStart));
            sink.Advance(static_cast<std::size_t>(out - outStart));
            if (ended) return DecodeStatus::ok;
        }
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
        if (ends(n)) return DecodeStatus::ok;
        if (sink.Full()) return DecodeStatus::sinkFull;
    }
}

extern const Codec PackBitsCodec;

}  // namespace imgwork
