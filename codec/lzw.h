// LZW decoding of one strip: 8-bit characters, codes of 9 to 12 bits packed most
// significant bit first, the width growing one entry early.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"
#include "tiff/imgwork.h"

namespace imgwork {

inline constexpr unsigned LzwClearCode = 256;
inline constexpr unsigned LzwEndCode = 257;
inline constexpr unsigned LzwFirstFree = 258;
inline constexpr unsigned LzwTableSize = 4096;
inline constexpr unsigned LzwMaxWidth = 12;

struct LzwString {
    std::uint16_t prefixCode;
    std::uint16_t colorIx;
    std::uint16_t firstIx;
};

// Every working array of the LZW decoders, 200 KB together: kept with the context so
// that a host thread with a small stack can decode.
struct LzwTable {
    static constexpr unsigned Entries = 4096;
    static constexpr unsigned HeadBytes = 8;
    // Into memory: the first bytes of each entry, then where each string was written
    // (high 32 bits) with its length (low 32 bits). One array, so that one base reaches
    // both with a scaled index; each half has a spare slot for what a full table adds.
    static constexpr unsigned PlacedSlots = Entries + 1;
    std::array<std::uint64_t, 2 * PlacedSlots> placed;
    // Into any sink: the prefix chains, lengths and heads, and the staging block.
    std::array<LzwString, Entries> strings;
    std::array<std::uint16_t, Entries> length;
    std::array<std::uint64_t, Entries> head;
    std::array<std::uint8_t, 2 * Entries + HeadBytes> staging;
};

// Allocates the string table once per file (kept while it exists); false when memory
// is short.
bool AllocateLzwTable(ImgContext& ctx);
// The file's string table; null before it is allocated.
LzwTable* LzwTableOf(ImgContext& ctx);

// Today's LZW, and the old form that the extended reading tells by a strip's first bytes.
extern const Codec LzwCodec;
extern const Codec LzwOldCodec;

namespace lzw_detail {

// A sink that shows the decoder a window of its memory, which it may send out at a
// Clear Code: nothing decoded before one is copied from again.
template <class Sink>
concept RebasesAtClear = WritesInPlace<Sink> && requires(Sink& sink) { sink.Rebase(); };

// Codes of the stream, most significant bit first. A source that reads ahead, or holds
// a block of the file in hand, is read seven bytes at a time and gets back at the end
// the whole bytes no code reached (a block's bytes only: those of a block left behind
// stay used); any other is read a byte at a time. What the source gives up is then the
// bytes up to the one that holds the last code's last bit.
template <class Source>
class CodeReader {
    // A block of the file in hand: a new one comes from NextByte once it is read.
    static constexpr bool Blocks = HoldsBytes<Source> && !ReadsAhead<Source>;
    static constexpr bool Windowed = ReadsAhead<Source> || Blocks;

public:
    explicit CodeReader(Source& source) : source_(source) {
        std::size_t size = 0;
        if constexpr (ReadsAhead<Source>) size = source.Peek(start_);
        else if constexpr (Blocks) size = source.InHand(start_);
        at_ = start_;
        end_ = start_ + size;
    }
    // False when the source runs dry before width more bits.
    bool Fill(unsigned width) {
        if (held_ >= width) return true;
        if constexpr (Windowed) {
            if (end_ - at_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, at_, sizeof word);
                if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
                // The eighth byte's top bits may land below the bits counted; the next
                // fill puts the same bits there again.
                bits_ |= word >> held_;
                at_ += (63 - held_) >> 3;
                held_ |= 56;
                return true;
            }
        }
        return FillByBytes(width);
    }
    // The next code; Fill(width) came first.
    unsigned Take(unsigned width) {
        const auto code = static_cast<unsigned>(bits_ >> (64 - width));
        bits_ <<= width;
        held_ -= width;
        return code;
    }
    // Tells the source what was used: everything when it ran dry.
    void Finish(bool ranDry) {
        if constexpr (Windowed) {
            const auto read = static_cast<std::size_t>(at_ - start_);
            const std::size_t unreached = ranDry ? 0 : std::min<std::size_t>(read, held_ / 8);
            if constexpr (ReadsAhead<Source>) source_.Skip(read - unreached);
            else source_.Used(read - unreached);
        }
    }

private:
    // Near a block's end, or from a source of single bytes.
    bool FillByBytes(unsigned width) {
        if constexpr (Windowed) {
            while (held_ < width) {
                if (at_ == end_) {
                    if constexpr (Blocks) {
                        if (!NextBlock()) return false;
                        continue;
                    }
                    return false;
                }
                bits_ |= std::uint64_t{*at_++} << (56 - held_);
                held_ += 8;
            }
        } else {
            while (held_ < width) {
                const int byte = source_.NextByte();
                if (byte == EndOfData) return false;
                bits_ |= static_cast<std::uint64_t>(byte) << (56 - held_);
                held_ += 8;
            }
        }
        return true;
    }
    // The block read, the next one from the file: its first byte into the bits, the
    // rest in hand. False at the strip's end. Once a block: kept out of the decoding loop.
    [[gnu::noinline]] bool NextBlock() {
        source_.Used(static_cast<std::size_t>(at_ - start_));
        start_ = at_ = end_ = nullptr;
        const int byte = source_.NextByte();
        if (byte == EndOfData) return false;
        bits_ |= static_cast<std::uint64_t>(byte) << (56 - held_);
        held_ += 8;
        const std::size_t size = source_.InHand(start_);
        at_ = start_;
        end_ = start_ + size;
        return true;
    }

    Source& source_;
    const std::uint8_t* start_ = nullptr;
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t bits_ = 0;   // the next bit of the stream is the top bit
    unsigned held_ = 0;
};

// State of the in-place decoder between runs of codes of one width.
template <class Source>
struct InPlaceState {
    CodeReader<Source>& reader;
    std::uint64_t* heads;     // the places follow the heads, LzwTable::PlacedSlots further
    std::uint8_t* out;
    std::size_t room;
    std::int64_t fastLimit;   // while written is at most this, any string of up to 8 bytes fits with its store
    std::size_t written;
    std::uint64_t prevHead;   // the previous string; there always is one inside a run
    std::uint64_t prevPlace;
    unsigned nextFree;
};

// What ended a run of codes of one width.
enum class RunEnd { widthGrows, clearCode, stopped };

// A place: where a string was written in the high 32 bits, its length in the low ones,
// so that one byte more is one more.
inline constexpr unsigned LzwPlaceShift = 32;
inline std::uint64_t LzwPlace(std::size_t at, std::size_t length) {
    return std::uint64_t{at} << LzwPlaceShift | length;
}

// Codes of Width bits until the width grows, a Clear Code comes or decoding stops
// (status then says how). Each width has a loop of its own, so the shifts and the
// growth check are constants. The Clear Code and the end code have entries of length 0:
// they take the path of long strings and are told apart there, so short strings pay
// for no test of their own.
template <unsigned Width, class Source>
[[gnu::always_inline]] inline RunEnd DecodeRun(InPlaceState<Source>& s, DecodeStatus& status) {
    constexpr unsigned HeadBytes = LzwTable::HeadBytes;
    // The places are reached from the heads' base, which saves the loop a register.
    std::uint64_t* const heads = s.heads;
    constexpr unsigned Places = LzwTable::PlacedSlots;
    std::uint8_t* const out = s.out;
    for (;;) {
        if (!s.reader.Fill(Width)) {
            status = DecodeStatus::truncated;
            return RunEnd::stopped;
        }
        const unsigned code = s.reader.Take(Width);
        std::uint64_t first;
        if (code < s.nextFree) [[likely]] {
            first = heads[code] & 0xFF;
        } else if (code == s.nextFree) {
            // The previous string and its own first byte: the entry added now.
            first = s.prevHead & 0xFF;
        } else {
            status = DecodeStatus::badCode;
            return RunEnd::stopped;
        }
        // A full table has no code at or past nextFree and takes no more entries until
        // the next Clear Code: what it adds goes to the spare slot, never read. Below the
        // widest codes it is never full. The entry added for a Clear Code or the end code
        // is never read either.
        {
            const auto prevLength = static_cast<std::uint32_t>(s.prevPlace);
            heads[s.nextFree] = prevLength < HeadBytes ? s.prevHead | first << (8 * prevLength) : s.prevHead;
            heads[Places + s.nextFree] = s.prevPlace + 1;
            if constexpr (Width < LzwMaxWidth)
                ++s.nextFree;
            else
                s.nextFree += s.nextFree < LzwTableSize ? 1 : 0;
        }

        const std::uint64_t head = heads[code];
        const std::uint64_t place = heads[Places + code];
        const auto length = static_cast<std::size_t>(static_cast<std::uint32_t>(place));
        std::uint8_t* to = out + s.written;
        if (length - 1 < HeadBytes && static_cast<std::int64_t>(s.written) <= s.fastLimit &&
            std::endian::native == std::endian::little) [[likely]] {
            std::memcpy(to, &head, HeadBytes);
        } else if (length == 0) {
            if (code == LzwClearCode) return RunEnd::clearCode;
            status = DecodeStatus::ok;
            return RunEnd::stopped;
        } else if (s.room - s.written >= length + HeadBytes && std::endian::native == std::endian::little) {
            std::memcpy(to, &head, HeadBytes);
            // Eight bytes at a time: the string lies at least eight bytes back (it ends
            // at most one byte past where it goes, when the code is nextFree), so each
            // word read was written before. The up to seven bytes past the string are
            // overwritten by the next one.
            const std::uint8_t* from = out + (place >> LzwPlaceShift);
            for (std::size_t i = HeadBytes; i < length; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, from + i, sizeof word);
                std::memcpy(to + i, &word, sizeof word);
            }
        } else {
            // Near the end of the memory: exactly what fits, byte by byte and forward.
            const std::uint8_t* from = out + (place >> LzwPlaceShift);
            const std::size_t n = length < s.room - s.written ? length : s.room - s.written;
            for (std::size_t i = 0; i < n; ++i)
                to[i] = i < HeadBytes ? static_cast<std::uint8_t>(head >> (8 * i)) : from[i];
            if (n < length) {
                s.written += n;
                status = DecodeStatus::sinkFull;
                return RunEnd::stopped;
            }
        }
        s.prevHead = head;
        s.prevPlace = LzwPlace(s.written, length);
        s.written += length;
        if constexpr (Width < LzwMaxWidth) {
            if (s.nextFree == (1u << Width) - 1) return RunEnd::widthGrows;
        }
    }
}

// Into memory (or a window of it, see RebasesAtClear): an entry's string is the
// previous string plus one byte, so it lies in the output where the previous string
// was written. Each entry keeps that place, its
// length and its first eight bytes: most strings go out in one store, and only a
// longer one's tail is copied from the earlier output; no prefix chain is walked.
template <class Source, class Sink>
DecodeStatus DecodeInPlace(LzwTable& table, Source& source, Sink& sink) {
    constexpr unsigned HeadBytes = LzwTable::HeadBytes;
    // The first byte of head is in its low bits. Only entries below LzwFirstFree and
    // from there below nextFree are read, and those were written since the reset.
    std::uint64_t* const heads = table.placed.data();
    std::uint64_t* const places = heads + LzwTable::PlacedSlots;
    for (unsigned i = 0; i < 256; ++i) {
        heads[i] = i;
        places[i] = LzwPlace(0, 1);
    }
    for (unsigned i = LzwClearCode; i < LzwFirstFree; ++i) heads[i] = places[i] = 0;
    CodeReader<Source> reader(source);
    const std::size_t room = sink.Room();
    const std::int64_t fastLimit = static_cast<std::int64_t>(room) - 2 * static_cast<std::int64_t>(HeadBytes);
    InPlaceState<Source> s{reader, heads, sink.Next(), room, fastLimit,
                           0, 0, 0, LzwFirstFree};
    auto finish = [&](DecodeStatus status) {
        sink.Advance(s.written);
        reader.Finish(status == DecodeStatus::truncated);
        return status;
    };

    for (;;) {
        if constexpr (RebasesAtClear<Sink>) {
            // After a reset no entry points back into what was written: the window can
            // go out and start again.
            if (s.written >= s.room / 2) {
                sink.Advance(s.written);
                sink.Rebase();
                s.out = sink.Next();
                s.room = sink.Room();
                s.fastLimit = static_cast<std::int64_t>(s.room) - 2 * static_cast<std::int64_t>(HeadBytes);
                s.written = 0;
            }
        }
        // After a reset (and at the start) the first code is a single byte, or another
        // Clear Code, or the end.
        s.nextFree = LzwFirstFree;
        unsigned code;
        do {
            if (!reader.Fill(9)) return finish(DecodeStatus::truncated);
            code = reader.Take(9);
        } while (code == LzwClearCode);
        if (code == LzwEndCode) return finish(DecodeStatus::ok);
        if (code > 255) return finish(DecodeStatus::badCode);
        if (s.written == s.room) return finish(DecodeStatus::sinkFull);
        s.out[s.written] = static_cast<std::uint8_t>(code);
        s.prevHead = code;
        s.prevPlace = LzwPlace(s.written, 1);
        ++s.written;

        DecodeStatus status = DecodeStatus::ok;
        RunEnd end = DecodeRun<9>(s, status);
        if (end == RunEnd::widthGrows) end = DecodeRun<10>(s, status);
        if (end == RunEnd::widthGrows) end = DecodeRun<11>(s, status);
        if (end == RunEnd::widthGrows) end = DecodeRun<12>(s, status);
        if (end == RunEnd::stopped) return finish(status);
    }
}

// Into any sink: strings are built from the table into a staging block, which goes to
// the sink in one piece when the next string might not fit, and at the end.
template <class Source, class Sink>
DecodeStatus DecodeStaged(LzwTable& table, Source& source, Sink& sink) {
    constexpr unsigned NoCode = 0xFFFF;
    constexpr unsigned HeadBytes = LzwTable::HeadBytes;
    // The slack takes the whole head of a string shorter than HeadBytes.
    constexpr std::size_t StagingSize = 2 * LzwTableSize;
    static_assert(sizeof table.staging == StagingSize + HeadBytes);
    std::array<LzwString, LzwTableSize>& strings = table.strings;
    for (unsigned i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint16_t>(i);
        strings[i] = LzwString{byte, byte, byte};
    }
    // Per entry: the string's length and its first HeadBytes bytes (the first byte in
    // the low bits), so most strings go out in one store and a long one is walked only
    // along its tail. Only entries below nextFree are read, and those were written since
    // the reset.
    std::array<std::uint16_t, LzwTableSize>& length = table.length;
    std::array<std::uint64_t, LzwTableSize>& head = table.head;
    for (unsigned i = 0; i < 256; ++i) {
        length[i] = 1;
        head[i] = i;
    }
    std::array<std::uint8_t, StagingSize + HeadBytes>& staging = table.staging;
    std::size_t staged = 0;
    CodeReader<Source> reader(source);
    // False when the sink dropped some of the staged bytes.
    auto flush = [&]() {
        const auto before = sink.Written();
        sink.PutBytes(staging.data(), staged);
        const bool kept = sink.Written() - before == staged;
        staged = 0;
        return kept;
    };
    // A string that did not fit came before whatever ended the decoding.
    auto finish = [&](DecodeStatus status) {
        reader.Finish(status == DecodeStatus::truncated);
        return flush() ? status : DecodeStatus::sinkFull;
    };

    unsigned width = 9;
    unsigned nextFree = LzwFirstFree;
    unsigned prev = NoCode;   // no previous string right after a reset

    for (;;) {
        if (!reader.Fill(width)) return finish(DecodeStatus::truncated);
        const unsigned code = reader.Take(width);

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
            if (code > nextFree) return finish(DecodeStatus::badCode);
            if (nextFree < LzwTableSize) {
                const std::uint16_t prevFirst = strings[prev].firstIx;
                const std::uint16_t last = code < nextFree ? strings[code].firstIx : prevFirst;
                strings[nextFree] = LzwString{static_cast<std::uint16_t>(prev), last, prevFirst};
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
        if (staged + size > StagingSize && !flush()) {
            reader.Finish(false);
            return DecodeStatus::sinkFull;
        }
        std::uint8_t* out = staging.data() + staged;
        // The tail past the head, from the last byte back; every entry's prefix is an
        // older entry, so the walk ends after size - HeadBytes steps.
        unsigned walk = code;
        for (unsigned n = size; n > HeadBytes; --n) {
            const LzwString& entry = strings[walk];
            out[n - 1] = static_cast<std::uint8_t>(entry.colorIx);
            walk = entry.prefixCode;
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

}  // namespace lzw_detail

// How a scan of a strip's codes ended.
enum class LzwScanEnd {
    running,    // more bytes wanted
    endCode,    // the end code came
    truncated,  // the bytes ran out first
    badCode,    // a code the decoders stop at as badCode
    tooLong,    // the strings outgrow the strip: the decoders stop there as sinkFull
};

// Walks a strip's codes as the decoders read them, without building a string: the
// width follows the count of codes since the Clear Code, and a string is one byte
// longer than its prefix, so each code's length is known from the lengths alone. Fed
// the coded bytes block by block; tells at each Clear Code the bit after it in the
// stream (a Clear Code is as wide as the codes before it, the one after it 9 bits) and
// the decoded bytes before it.
class LzwScan {
public:
    // limit: the decoded bytes the strip holds.
    explicit LzwScan(std::uint64_t limit) : limit_(limit) {
        for (unsigned i = 0; i < 256; ++i) length_[i] = 1;
    }
    // Scans the block's bytes, which follow the last block's; onClear(bitAfter, decoded)
    // at each Clear Code. The end so far: running until the codes end.
    template <class OnClear>
    LzwScanEnd Feed(const std::uint8_t* data, std::size_t size, OnClear&& onClear) {
        if (end_ != LzwScanEnd::running) return end_;
        Walk w{data, data + size, bits_, held_, nextFree_, prevLength_, decoded_, bitsUsed_};
        LzwScanEnd result = LzwScanEnd::running;
        unsigned width = width_;
        for (;;) {
            Step step;
            switch (width) {
                case 9: step = Run<9>(w); break;
                case 10: step = Run<10>(w); break;
                case 11: step = Run<11>(w); break;
                default: step = Run<12>(w); break;
            }
            if (step == Step::slow) step = One(w, width);
            if (step == Step::running) continue;
            if (step == Step::grows) {
                ++width;
                continue;
            }
            if (step == Step::clear && w.decoded <= limit_) {
                onClear(w.bitsUsed, w.decoded);
                width = 9;
                continue;
            }
            if (step == Step::needBytes) break;
            result = step == Step::endCode ? LzwScanEnd::endCode
                     : step == Step::badCode ? LzwScanEnd::badCode
                                             : LzwScanEnd::tooLong;
            break;
        }
        // Strings past the limit come before whatever ended the walk.
        if (w.decoded > limit_) result = LzwScanEnd::tooLong;
        bits_ = w.bits;
        held_ = w.held;
        width_ = width;
        nextFree_ = w.nextFree;
        prevLength_ = w.prevLength;
        decoded_ = w.decoded;
        bitsUsed_ = w.bitsUsed;
        end_ = result;
        return result;
    }
    // The end once the bytes are all fed: truncated when the codes had not ended.
    LzwScanEnd Finish() {
        if (end_ == LzwScanEnd::running) end_ = LzwScanEnd::truncated;
        return end_;
    }
    // Bytes the strings decoded so far hold. Past the limit (tooLong), where the walk
    // found it out is not exact, nor is this or which Clear Codes it told.
    std::uint64_t Decoded() const { return decoded_; }
    // Bits of the stream up to the last code's last (the end code's, once it came).
    std::uint64_t BitsUsed() const { return bitsUsed_; }

private:
    enum class Step { running, grows, clear, slow, needBytes, endCode, badCode, tooLong };
    struct Walk {
        const std::uint8_t* at;
        const std::uint8_t* end;
        std::uint64_t bits;      // the next bit of the stream is the top bit
        unsigned held;
        unsigned nextFree;
        unsigned prevLength;     // 0 right after a reset: no previous string
        std::uint64_t decoded;
        std::uint64_t bitsUsed;
    };

    // Ends a code that is no string; false for a string.
    static bool Special(unsigned code, Step& step) {
        if (code - LzwClearCode >= 2) return false;
        step = code == LzwClearCode ? Step::clear : Step::endCode;
        return true;
    }
    // The length of code's string, adding the entry it makes; false for a code past the
    // next free entry.
    bool Length(Walk& w, unsigned code, unsigned& length) {
        if (w.prevLength == 0) {
            length = 1;
            return code <= 255;
        }
        if (code > w.nextFree) return false;
        if (w.nextFree < LzwTableSize) {
            length_[w.nextFree] = static_cast<std::uint16_t>(w.prevLength + 1);
            ++w.nextFree;
        }
        length = length_[code];
        return true;
    }
    void Reset(Walk& w) {
        w.nextFree = LzwFirstFree;
        w.prevLength = 0;
    }

    // Codes of Width bits while eight bytes are left to refill from, until the width
    // grows or a code that is no string comes.
    template <unsigned Width>
    [[gnu::always_inline]] inline Step Run(Walk& w) {
        std::uint64_t bits = w.bits;
        unsigned held = w.held;
        const std::uint8_t* at = w.at;
        Step step = Step::slow;
        std::uint64_t decoded = w.decoded;
        unsigned codes = 0;
        // Eight bytes are loaded for every code, with no test of the bits held: the
        // branch it saves would go wrong every few codes.
        while (w.end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            // The eighth byte's top bits may land below the bits counted; the next fill
            // puts the same bits there again.
            bits |= word >> held;
            at += (63 - held) >> 3;
            held |= 56;
            const auto code = static_cast<unsigned>(bits >> (64 - Width));
            bits <<= Width;
            held -= Width;
            ++codes;
            if (Special(code, step)) {
                if (step == Step::clear) Reset(w);
                break;
            }
            unsigned length;
            if (!Length(w, code, length)) {
                step = Step::badCode;
                break;
            }
            decoded += length;
            w.prevLength = length;
            if constexpr (Width < LzwMaxWidth) {
                if (w.nextFree == (1u << Width) - 1) {
                    step = Step::grows;
                    break;
                }
            }
            // A strip's strings stay far below 2^63 bytes between these checks.
            if ((codes & 0xFFF) == 0 && decoded > limit_) {
                step = Step::tooLong;
                break;
            }
        }
        w.bits = bits;
        w.held = held;
        w.at = at;
        w.decoded = decoded;
        w.bitsUsed += std::uint64_t{codes} * Width;
        return step;
    }

    // One code near the block's end, a byte at a time.
    Step One(Walk& w, unsigned width) {
        while (w.held < width) {
            if (w.at == w.end) return Step::needBytes;
            w.bits |= std::uint64_t{*w.at++} << (56 - w.held);
            w.held += 8;
        }
        const auto code = static_cast<unsigned>(w.bits >> (64 - width));
        w.bits <<= width;
        w.held -= width;
        w.bitsUsed += width;
        Step step;
        if (Special(code, step)) {
            if (step == Step::clear) Reset(w);
            return step;
        }
        unsigned length;
        if (!Length(w, code, length)) return Step::badCode;
        w.decoded += length;
        w.prevLength = length;
        if (width < LzwMaxWidth && w.nextFree == (1u << width) - 1) return Step::grows;
        return Step::running;
    }

    std::array<std::uint16_t, LzwTableSize> length_{};
    std::uint64_t limit_;
    std::uint64_t bits_ = 0;
    unsigned held_ = 0;
    unsigned width_ = 9;
    unsigned nextFree_ = LzwFirstFree;
    unsigned prevLength_ = 0;
    std::uint64_t decoded_ = 0;
    std::uint64_t bitsUsed_ = 0;
    LzwScanEnd end_ = LzwScanEnd::running;
};

// Decodes one strip from source into sink until the end-of-information code.
//   ok        the end code came (also right after a Clear Code);
//   truncated the source ran dry first; what was decoded is in the sink;
//   badCode   a first code above 255 after a reset, or a code beyond the next free
//             entry: such a code has no string, so decoding stops there;
//   sinkFull  a string did not fit; the sink holds what fitted.
// Bytes after the one that holds the end code's last bit are never taken. Once the
// table is full, entries stop being added until the next Clear Code. Into memory,
// the up to seven bytes just past what was decoded may change when decoding stops
// early.
template <class Source, class Sink>
DecodeStatus DecodeLzw(LzwTable& table, Source& source, Sink& sink) {
    if constexpr (WritesInPlace<Sink>) {
        // Places in the output are kept in 32 bits.
        if (sink.Room() <= 0xFFFFFFFFu) return lzw_detail::DecodeInPlace(table, source, sink);
    }
    return lzw_detail::DecodeStaged(table, source, sink);
}


// LZW into any sink; into a window of the temporary file whose strings since a Clear
// Code outgrow it, once more from the start, each string built from the table's chains.
template <class Source, class Sink>
DecodeStatus DecodeLzwThroughWindow(LzwTable& table, Source& source, Sink& sink) {
    DecodeStatus status = DecodeLzw(table, source, sink);
    if constexpr (lzw_detail::RebasesAtClear<Sink>) {
        if (status == DecodeStatus::sinkFull && !sink.Full()) {
            source.Rewind();
            sink.Restart();
            status = lzw_detail::DecodeStaged(table, source, sink);
        }
    }
    return status;
}

// ---- The old form ----

// LZW as written before TIFF 6.0: codes stored least significant bit first, and the
// code width grows only when the next free entry passes the width's largest code (one
// entry later than today's form). Such strips begin with a Clear Code whose first byte
// is 0 and whose second byte has its low bit set, which today's form never gives.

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
