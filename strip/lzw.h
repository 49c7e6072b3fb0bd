// LZW decoding of one strip: 8-bit characters, codes of 9 to 12 bits packed most
// significant bit first, the width growing one entry early.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "strip/byte_io.h"
#include "strip/decode_status.h"
#include "tiff/imgwork.h"

namespace imgwork {

inline constexpr unsigned LzwClearCode = 256;
inline constexpr unsigned LzwEndCode = 257;
inline constexpr unsigned LzwFirstFree = 258;
inline constexpr unsigned LzwTableSize = 4096;
inline constexpr unsigned LzwMaxWidth = 12;

// Allocates the string table once per file (kept while it exists); false when memory
// is short.
bool AllocateLzwTable(ImgContext& ctx);

// Decodes one strip from source into sink until the end-of-information code.
//   ok        the end code came (also right after a Clear Code);
//   truncated the source ran dry first; what was decoded is in the sink;
//   badCode   a first code above 255 after a reset, or a code beyond the next free
//             entry: such a code has no string, so decoding stops there;
//   sinkFull  a string did not fit; the sink holds what fitted.
// Bytes after the one that holds the end code's last bit are never fetched. Once the
// table is full, entries stop being added until the next Clear Code.
template <class Source, class Sink>
DecodeStatus DecodeLzw(LzwTable& table, Source& source, Sink& sink) {
    constexpr unsigned NoCode = 0xFFFF;
    for (unsigned i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint16_t>(i);
        table[i] = LzwString{byte, byte, byte};
    }
    // String lengths, so a string is written backwards in one walk and put in one go.
    // Only entries below nextFree are ever read, and those were written since the reset.
    std::array<std::uint16_t, LzwTableSize> length;
    for (unsigned i = 0; i < 256; ++i) length[i] = 1;
    std::array<std::uint8_t, LzwTableSize> scratch;

    std::uint32_t bits = 0;   // the next bit of the stream is the top bit
    unsigned held = 0;
    unsigned width = 9;
    unsigned nextFree = LzwFirstFree;
    unsigned prev = NoCode;   // no previous string right after a reset

    for (;;) {
        while (held < width) {
            const int byte = source.NextByte();
            if (byte == EndOfData) return DecodeStatus::truncated;
            bits |= static_cast<std::uint32_t>(byte) << (24 - held);
            held += 8;
        }
        const unsigned code = bits >> (32 - width);
        bits <<= width;
        held -= width;

        if (code == LzwClearCode) {
            nextFree = LzwFirstFree;
            width = 9;
            prev = NoCode;
            continue;
        }
        if (code == LzwEndCode) return DecodeStatus::ok;
        if (prev == NoCode) {
            if (code > 255) return DecodeStatus::badCode;
            if (sink.Full()) return DecodeStatus::sinkFull;
            sink.PutByte(static_cast<std::uint8_t>(code));
            prev = code;
            continue;
        }
        // A code equal to nextFree is the previous string and its own first byte; one
        // beyond it names nothing. A full table has no code at or past nextFree.
        if (code > nextFree) return DecodeStatus::badCode;
        if (nextFree < LzwTableSize) {
            const std::uint16_t prevFirst = table[prev].first_ix;
            const std::uint16_t last = code < nextFree ? table[code].first_ix : prevFirst;
            table[nextFree] = LzwString{static_cast<std::uint16_t>(prev), last, prevFirst};
            length[nextFree] = static_cast<std::uint16_t>(length[prev] + 1);
            ++nextFree;
            if (nextFree == (1u << width) - 1 && width < LzwMaxWidth) ++width;
        }

        // Every entry's prefix is an older entry, so the walk ends after length steps.
        const unsigned size = length[code];
        if (size == 1) {
            if (sink.Full()) return DecodeStatus::sinkFull;
            sink.PutByte(static_cast<std::uint8_t>(code));
        } else {
            std::uint8_t* at = scratch.data() + size;
            unsigned walk = code;
            for (unsigned n = size; n != 0; --n) {
                const LzwString& entry = table[walk];
                *--at = static_cast<std::uint8_t>(entry.color_ix);
                walk = entry.prefix_code;
            }
            const std::size_t before = sink.Written();
            sink.PutBytes(scratch.data(), size);
            if (sink.Written() - before != size) return DecodeStatus::sinkFull;
        }
        prev = code;
    }
}

}  // namespace imgwork
