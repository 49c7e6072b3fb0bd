// LZW as written before TIFF 6.0: codes stored least significant bit first, and the
// code width grows only when the next free entry passes the width's largest code (one
// entry later than today's form). Such strips begin with a Clear Code whose first byte
// is 0 and whose second byte has its low bit set, which today's form never gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strip/byte_io.h"
#include "strip/decode_status.h"
#include "strip/decoder_state.h"

namespace imgwork {

// True when a strip's first bytes mark the old form.
inline bool IsOldStyleLzw(const std::uint8_t* bytes, std::size_t size) {
    return size >= 2 && bytes[0] == 0 && (bytes[1] & 1) != 0;
}

// Decodes one old-style strip from source into sink; the outcomes are DecodeLzw's.
template <class Source, class Sink>
DecodeStatus DecodeLzwOld(LzwTable& table, Source& source, Sink& sink) {
    constexpr unsigned ClearCode = 256, EndCode = 257, FirstFree = 258, MaxWidth = 12;
    constexpr unsigned NoCode = 0xFFFF;
    auto& strings = table.strings;
    auto& length = table.length;
    for (unsigned i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint16_t>(i);
        strings[i] = LzwString{b, b, b};
        length[i] = 1;
    }
    std::uint32_t bits = 0;
    unsigned held = 0;
    unsigned width = 9;
    unsigned nextFree = FirstFree;
    unsigned prev = NoCode;
    for (;;) {
        while (held < width) {
            const int byte = source.NextByte();
            if (byte == EndOfData) return DecodeStatus::truncated;
            bits |= static_cast<std::uint32_t>(byte) << held;
            held += 8;
        }
        const unsigned code = bits & ((1u << width) - 1);
        bits >>= width;
        held -= width;

        if (code == ClearCode) {
            nextFree = FirstFree;
            width = 9;
            prev = NoCode;
            continue;
        }
        if (code == EndCode) return DecodeStatus::ok;
        if (prev == NoCode) {
            if (code > 255) return DecodeStatus::badCode;
        } else {
            if (code > nextFree) return DecodeStatus::badCode;
            if (nextFree < LzwTable::Entries) {
                const std::uint16_t prevFirst = strings[prev].firstIx;
                const std::uint16_t last = code < nextFree ? strings[code].firstIx : prevFirst;
                strings[nextFree] = LzwString{static_cast<std::uint16_t>(prev), last, prevFirst};
                length[nextFree] = static_cast<std::uint16_t>(length[prev] + 1);
                ++nextFree;
                if (nextFree > (1u << width) - 1 && width < MaxWidth) ++width;
            }
        }
        // The string from its last byte back; every prefix is an older entry, so the
        // walk ends after the string's length.
        const unsigned size = length[code];
        std::uint8_t* out = table.staging.data();
        unsigned walk = code;
        for (unsigned n = size; n > 0; --n) {
            out[n - 1] = static_cast<std::uint8_t>(strings[walk].colorIx);
            walk = strings[walk].prefixCode;
        }
        const auto before = sink.Written();
        sink.PutBytes(out, size);
        if (sink.Written() - before != size) return DecodeStatus::sinkFull;
        prev = code;
    }
}

}  // namespace imgwork
