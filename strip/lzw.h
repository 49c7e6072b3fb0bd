// LZW decoding of one strip: 8-bit characters, codes of 9 to 12 bits packed most
// significant bit first, the width growing one entry early.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    constexpr unsigned HeadBytes = 8;
    // Strings are written straight into a staging block, which goes to the sink in one
    // piece when the next string might not fit, and at the end. The slack takes the
    // whole head of a string shorter than HeadBytes.
    constexpr std::size_t StagingSize = 2 * LzwTableSize;
    for (unsigned i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint16_t>(i);
        table[i] = LzwString{byte, byte, byte};
    }
    // Per entry: the string's length and its first HeadBytes bytes (the first byte in
    // the low bits), so most strings go out in one store and a long one is walked only
    // along its tail. Only entries below nextFree are read, and those were written since
    // the reset.
    std::array<std::uint16_t, LzwTableSize> length;
    std::array<std::uint64_t, LzwTableSize> head;
    for (unsigned i = 0; i < 256; ++i) {
        length[i] = 1;
        head[i] = i;
    }
    std::array<std::uint8_t, StagingSize + HeadBytes> staging;
    std::size_t staged = 0;
    // False when the sink dropped some of the staged bytes.
    auto flush = [&]() {
        const auto before = sink.Written();
        sink.PutBytes(staging.data(), staged);
        const bool kept = sink.Written() - before == staged;
        staged = 0;
        return kept;
    };
    auto finish = [&](DecodeStatus status) {
        return flush() || status != DecodeStatus::ok ? status : DecodeStatus::sinkFull;
    };

    std::uint32_t bits = 0;   // the next bit of the stream is the top bit
    unsigned held = 0;
    unsigned width = 9;
    unsigned nextFree = LzwFirstFree;
    unsigned prev = NoCode;   // no previous string right after a reset

    for (;;) {
        while (held < width) {
            const int byte = source.NextByte();
            if (byte == EndOfData) return finish(DecodeStatus::truncated);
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
        if (code == LzwEndCode) return finish(DecodeStatus::ok);
        if (prev == NoCode) {
            if (code > 255) return finish(DecodeStatus::badCode);
        } else {
            // A code equal to nextFree is the previous string and its own first byte;
            // one beyond it names nothing. A full table has no code at or past nextFree.
            if (code > nextFree) return finish(DecodeStatus::badCode);
            if (nextFree < LzwTableSize) {
                const std::uint16_t prevFirst = table[prev].first_ix;
                const std::uint16_t last = code < nextFree ? table[code].first_ix : prevFirst;
                table[nextFree] = LzwString{static_cast<std::uint16_t>(prev), last, prevFirst};
                const unsigned prevLength = length[prev];
                length[nextFree] = static_cast<std::uint16_t>(prevLength + 1);
                head[nextFree] = prevLength < HeadBytes
                                     ? head[prev] | std::uint64_t{last} << (8 * prevLength)
                                     : head[prev];
                ++nextFree;
                if (nextFree == (1u << width) - 1 && width < LzwMaxWidth) ++width;
            }
        }

        const unsigned size = length[code];
        if (staged + size > StagingSize && !flush()) return DecodeStatus::sinkFull;
        std::uint8_t* out = staging.data() + staged;
        // The tail past the head, from the last byte back; every entry's prefix is an
        // older entry, so the walk ends after size - HeadBytes steps.
        unsigned walk = code;
        for (unsigned n = size; n > HeadBytes; --n) {
            const LzwString& entry = table[walk];
            out[n - 1] = static_cast<std::uint8_t>(entry.color_ix);
            walk = entry.prefix_code;
        }
        const std::uint64_t first = head[code];
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, &first, HeadBytes);
        } else {
            for (unsigned k = 0; k < HeadBytes; ++k) out[k] = static_cast<std::uint8_t>(first >> (8 * k));
        }
        staged += size;
        prev = code;
    }
}

}  // namespace imgwork
