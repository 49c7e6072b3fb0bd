// CCITT one-dimensional (Modified Huffman) decoding of one bilevel strip, without
// end-of-line codes and with rows on byte boundaries (Compression 2), or with an EOL in
// front of every row (Compression 3). Rows come out one bit per pixel, most significant
// bit first, white and black runs in the patterns of FaxParams.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <memory>
#include <new>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "tiff/imgwork.h"

namespace imgwork {

inline constexpr std::uint16_t EolRunLength = 2624;   // an EOL inside a row counts as this
inline constexpr unsigned LongestFaxCode = 15;        // no code is searched beyond this

// The codes of up to ShortCodeBits bits, looked up by the next ShortCodeBits bits of
// the stream: the run and the code's length, or length 0 when a longer code starts
// there. Made from the same code lists as the Huffman tables.
inline constexpr unsigned ShortCodeBits = 9;
struct ShortCode {
    std::uint16_t run;
    std::uint8_t length;
};
using ShortCodeTable = std::array<ShortCode, 1u << ShortCodeBits>;
extern const ShortCodeTable WhiteShortCodes;
extern const ShortCodeTable BlackShortCodes;

// One row of a Huffman table: the codes of one length.
struct HuffmanRow {
    std::int16_t largestCode;               // -1 when no code has this length
    std::array<std::uint16_t, 256> slots;   // run length by code value, 0 for none
};
using HuffmanTable = std::array<HuffmanRow, 16>;
struct HuffmanTables {
    HuffmanTable white;
    HuffmanTable black;
};

// The changing elements of the row above and of the row being decoded, sized by the
// width once and reused row after row.
class FaxLines {
public:
    // False when memory is short; keeps what it holds when that is big enough.
    bool Prepare(std::uint16_t width) {
        const std::size_t need = Need(width);
        if (capacity_ >= need) return true;
        std::unique_ptr<std::uint16_t[]> a(new (std::nothrow) std::uint16_t[need]);
        std::unique_ptr<std::uint16_t[]> b(new (std::nothrow) std::uint16_t[need]);
        if (!a || !b) return false;
        reference_ = std::move(a);
        coding_ = std::move(b);
        capacity_ = need;
        return true;
    }
    bool Fits(std::uint16_t width) const { return capacity_ >= Need(width); }
    // Elements a row may have before the three copies of the width: a row of runs of
    // 1 has width + 1; runs of 0 add more, and a row with more than this is refused.
    static constexpr std::uint32_t MaxChanges(std::uint16_t width) { return 2 * std::uint32_t{width} + 2; }
    std::uint16_t* Reference() { return reference_.get(); }
    std::uint16_t* Coding() { return coding_.get(); }
    void Swap() { reference_.swap(coding_); }

private:
    static constexpr std::size_t Need(std::uint16_t width) { return std::size_t{MaxChanges(width)} + 3; }

    std::unique_ptr<std::uint16_t[]> reference_;
    std::unique_ptr<std::uint16_t[]> coding_;
    std::size_t capacity_ = 0;
};

// Builds both Huffman tables into the context. 0, or -1 when memory is short.
int BuildHuffmanTables(TIFFIMG& handle);
// The context's tables; null before they are built.
const HuffmanTables* HuffmanTablesOf(const ImgContext& ctx);

// Modified Huffman (2), Group 3 (3) one- and two-dimensional, and Group 4 (4).
extern const Codec ModifiedHuffmanCodec;
extern const Codec Group3Codec;
extern const Codec Group3TwoDCodec;
extern const Codec Group4Codec;

// What a CCITT decoder needs of the image, taken once per strip; the image's fields
// stay as they are.
struct FaxParams {
    std::uint16_t width = 0;          // pixels per row
    std::uint32_t rows = 0;           // rows the strip holds
    bool lsbFirst = false;            // FillOrder 2: each byte's first bit is its lowest
    std::uint32_t t4Options = 0;      // Group 3: bit 0 set when rows carry a tag bit
    std::uint8_t whiteRunByte = 0;    // the pattern a run of each colour is written in
    std::uint8_t blackRunByte = 0;
};
FaxParams FaxParamsOf(const TIFFIMG& handle);

namespace fax {

inline constexpr const std::uint8_t (&ReversedBits)[256] = ReversedByte.of;

// Runs are summed in 32 bits; a stream of make-up codes stops growing the sum here,
// far past any row, so it cannot wrap.
inline constexpr std::uint32_t RunCeiling = 1u << 30;
inline constexpr std::size_t LongestRow = (65535 + 7) / 8;   // imageWidth is 16-bit

// The strip's bits in a 64-bit buffer, the next bit on top. Never takes more than
// byteCount bytes, nor any past the source's end.
template <class Source>
class BitReader {
public:
    BitReader(Source& source, std::uint32_t byteCount, bool lsbFirst)
        : source_(source), left_(byteCount), lsbFirst_(lsbFirst) {}
    // Tops the buffer up to at least 16 bits while the strip has bytes.
    void Fill() {
        if (held_ >= 16) return;
        while (held_ <= 56 && left_ != 0) {
            const int byte = source_.NextByte();
            if (byte == EndOfData) {
                left_ = 0;
                break;
            }
            --left_;
            const unsigned b = lsbFirst_ ? ReversedBits[static_cast<std::size_t>(byte)] : static_cast<unsigned>(byte);
            bits_ |= std::uint64_t{b} << (56 - held_);
            held_ += 8;
        }
    }
    // The next 16 bits, 0 past the strip's end.
    std::uint32_t Peek16() const { return static_cast<std::uint32_t>(bits_ >> 48); }
    std::uint64_t Bits() const { return bits_; }
    unsigned Held() const { return held_; }
    void Consume(unsigned n) {
        bits_ = n < 64 ? bits_ << n : 0;
        held_ -= n;
    }
    // The rest of the current byte; the next bit is the next byte's first.
    void DropHeldBits() { Consume(held_ % 8); }
    // True when every byte has been started: bytes taken ahead count as not fetched.
    bool AllFetched() const { return left_ == 0 && held_ < 8; }

private:
    Source& source_;
    std::uint32_t left_;
    std::uint64_t bits_ = 0;
    unsigned held_ = 0;
    bool lsbFirst_;
};

// One row built in place: the white pattern first, the black runs painted over it.
// Whole rows go to the sink in one piece; a broken row puts what a run-by-run writer
// would have put.
class RowBuilder {
public:
    // The width is 16-bit, as imageWidth is, so a row always fits.
    RowBuilder(std::uint16_t width, std::uint8_t white, std::uint8_t black)
        : width_(width), rowBytes_((width + 7) / 8), white_(white), black_(black) {}
    void Begin() { std::memset(row_.data(), white_, rowBytes_); }
    void Paint(std::uint32_t x, std::uint32_t n, bool black) {
        if (!black || black_ == white_ || n == 0) return;
        std::uint8_t* p = row_.data() + x / 8;
        const unsigned offset = x % 8;
        if (offset + n <= 8) {
            Blend(*p, (0xFFu >> offset) & ~(0xFFu >> (offset + n)));
            return;
        }
        Blend(*p++, 0xFFu >> offset);
        n -= 8 - offset;
        if (n >= 8) {
            std::memset(p, black_, n / 8);
            p += n / 8;
        }
        if (n % 8 != 0) Blend(*p, ~(0xFFu >> (n % 8)) & 0xFFu);
    }
    // The row's bits past its width are 0.
    template <class Sink>
    void Put(Sink& sink) {
        if (width_ % 8 != 0) row_[rowBytes_ - 1] &= static_cast<std::uint8_t>(~(0xFFu >> (width_ % 8)));
        sink.PutBytes(row_.data(), rowBytes_);
    }
    // The bytes that the first `done` pixels complete; with the partly filled one too
    // (its other bits 0) when keepPartial.
    template <class Sink>
    void PutStart(Sink& sink, std::uint32_t done, bool keepPartial) {
        std::size_t n = done / 8;
        if (keepPartial && done % 8 != 0) {
            row_[n] &= static_cast<std::uint8_t>(~(0xFFu >> (done % 8)));
            ++n;
        }
        sink.PutBytes(row_.data(), n);
    }

private:
    void Blend(std::uint8_t& byte, unsigned mask) {
        byte = static_cast<std::uint8_t>((byte & ~mask) | (black_ & mask));
    }

    std::uint32_t width_;
    std::size_t rowBytes_;
    std::uint8_t white_;
    std::uint8_t black_;
    std::array<std::uint8_t, LongestRow> row_;
};

enum class RowEnd { done, endOfData, runPastRow, noCode };

inline void ReportDecodingError(ImgContext& ctx, std::uint32_t x, std::uint32_t row, unsigned colour,
                                unsigned length, std::uint32_t value, std::uint32_t run) {
    ReportText(ctx, "(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x),
               static_cast<long>(row), static_cast<int>(colour), static_cast<int>(length),
               static_cast<unsigned>(value), static_cast<int>(run));
}

// One code of a colour's run-length code: its run, length and value.
struct RunCode {
    std::uint32_t run = 0;
    unsigned length = 0;
    std::uint32_t value = 0;
};
enum class CodeFound { ok, noCode, endOfData };

// Takes the next code of the colour. Short codes are looked up; longer ones are
// searched in the Huffman tables one length at a time. noCode when nothing matches
// within LongestFaxCode bits (length and value then the last tried), endOfData when
// the code needs bits past the strip's end; neither consumes anything.
template <class Source>
inline CodeFound TakeRunCode(BitReader<Source>& reader, const HuffmanTables& tables, unsigned colour,
                             RunCode& code) {
    // The run-0 codes have slot value 0, like the slots without a code.
    constexpr unsigned ZeroRunLength[2] = {8, 10};
    constexpr std::uint32_t ZeroRunValue[2] = {0x35, 0x37};
    reader.Fill();
    const std::uint32_t window = reader.Peek16();
    const unsigned held = reader.Held();
    const ShortCode found = (colour == 0 ? WhiteShortCodes : BlackShortCodes)[window >> (16 - ShortCodeBits)];
    code.length = found.length;
    code.run = found.run;
    if (code.length == 0) {
        const HuffmanTable& rows = colour == 0 ? tables.white : tables.black;
        for (unsigned length = ShortCodeBits + 1;; ++length) {
            if (length > held) return CodeFound::endOfData;
            const std::uint32_t value = window >> (16 - length);
            const HuffmanRow& row = rows[length];
            code.length = length;
            code.value = value;
            if (static_cast<std::int32_t>(value) <= row.largestCode) {
                code.run = row.slots[value];
                if (code.run != 0 || (length == ZeroRunLength[colour] && value == ZeroRunValue[colour])) break;
            }
            if (length == LongestFaxCode) return CodeFound::noCode;
        }
    }
    // A code that needs bits past the strip's end is no code.
    if (code.length > held) return CodeFound::endOfData;
    code.value = window >> (16 - code.length);
    reader.Consume(code.length);
    return CodeFound::ok;
}

// Decodes the runs of one row, starting white, and puts it. A row whose runs go past
// width, or a code that matches nothing within 15 bits, is reported and ends the
// strip; so does running out of bits, quietly, with the pixels done so far put.
template <class Source, class Sink>
RowEnd DecodeRow(ImgContext& ctx, const HuffmanTables& tables, BitReader<Source>& reader, RowBuilder& builder,
                 Sink& sink, std::uint32_t width, std::uint32_t row) {
    builder.Begin();
    std::uint32_t x = 0;
    std::uint32_t pending = 0;   // make-up runs waiting for their terminating code
    unsigned colour = 0;
    while (x < width) {
        RunCode code;
        const CodeFound found = TakeRunCode(reader, tables, colour, code);
        if (found == CodeFound::noCode) {
            ReportDecodingError(ctx, x, row, colour, code.length, code.value, pending);
            builder.PutStart(sink, x, false);
            return RowEnd::noCode;
        }
        if (found == CodeFound::endOfData) {
            builder.PutStart(sink, x, true);
            return RowEnd::endOfData;
        }
        if (code.run >= 64) {
            pending = pending + code.run < RunCeiling ? pending + code.run : RunCeiling;
            continue;
        }
        const std::uint32_t total = code.run + pending;
        if (x + total > width) {
            ReportDecodingError(ctx, x + total, row, colour, code.length, code.value, total);
            builder.PutStart(sink, x, false);
            return RowEnd::runPastRow;
        }
        builder.Paint(x, total, colour != 0);
        x += total;
        pending = 0;
        colour ^= 1u;
    }
    builder.Put(sink);
    return RowEnd::done;
}

// Skips bits up to and including the EOL: a 1-bit after at least 11 0-bits (counted
// in a 32-bit window from the search's start, so after an earlier 1-bit it takes 31).
// False when the strip's bytes end first.
template <class Source>
bool FindEndOfLine(BitReader<Source>& reader) {
    unsigned zeros = 0;
    bool sawOne = false;
    for (;;) {
        reader.Fill();
        const unsigned held = reader.Held();
        if (held == 0) return false;
        const unsigned leading = static_cast<unsigned>(std::countl_zero(reader.Bits()));
        if (leading >= held) {
            zeros = zeros + held < 32 ? zeros + held : 32;
            reader.Consume(held);
            continue;
        }
        zeros = zeros + leading < 32 ? zeros + leading : 32;
        reader.Consume(leading + 1);
        if (zeros >= (sawOne ? 31u : 11u)) return true;
        sawOne = true;
        zeros = 0;
    }
}

// True when the next bits begin an EOL rather than a row: no white code starts with 8
// 0-bits, while fill bits and an EOL do.
template <class Source>
bool EndOfLineFollows(BitReader<Source>& reader) {
    reader.Fill();
    return reader.Held() >= 12 && std::countl_zero(reader.Bits()) >= 8;
}

}  // namespace fax

// Compression 2: rows start on byte boundaries. ok (also when the strip's bytes end
// first, keeping the rows done), or badCode after a decoding error (reported).
template <class Source, class Sink>
DecodeStatus DecodeModifiedHuffman(ImgContext& ctx, const HuffmanTables& tables, const FaxParams& params, Source& source,
                                   Sink& sink, std::uint32_t byteCount) {
    // Empty rows take no bits; there is nothing to decode.
    if (params.width == 0) return DecodeStatus::ok;
    fax::BitReader<Source> reader(source, byteCount, params.lsbFirst);
    fax::RowBuilder builder(params.width, params.whiteRunByte, params.blackRunByte);
    for (std::uint32_t row = 0;;) {
        if (reader.AllFetched() || sink.Full()) return DecodeStatus::ok;
        reader.DropHeldBits();
        const fax::RowEnd end = fax::DecodeRow(ctx, tables, reader, builder, sink, params.width, row);
        if (end == fax::RowEnd::endOfData) return DecodeStatus::ok;
        if (end != fax::RowEnd::done) return DecodeStatus::badCode;
        if (++row == params.rows) return DecodeStatus::ok;
    }
}

// Compression 3, one-dimensional: every row behind an EOL, rows not realigned. ok (also
// when the strip's bytes end first), or badCode after a decoding error (reported).
template <class Source, class Sink>
DecodeStatus DecodeGroup3(ImgContext& ctx, const HuffmanTables& tables, const FaxParams& params, Source& source, Sink& sink,
                          std::uint32_t byteCount) {
    fax::BitReader<Source> reader(source, byteCount, params.lsbFirst);
    fax::RowBuilder builder(params.width, params.whiteRunByte, params.blackRunByte);
    for (std::uint32_t row = 0;;) {
        if (reader.AllFetched() || sink.Full()) return DecodeStatus::ok;
        if (!fax::FindEndOfLine(reader)) return DecodeStatus::ok;
        // A page's leading EOL, before the first row's own, carries no row.
        while (row == 0 && fax::EndOfLineFollows(reader))
            if (!fax::FindEndOfLine(reader)) return DecodeStatus::ok;
        const fax::RowEnd end = fax::DecodeRow(ctx, tables, reader, builder, sink, params.width, row);
        if (end == fax::RowEnd::endOfData) return DecodeStatus::ok;
        if (end != fax::RowEnd::done) return DecodeStatus::badCode;
        if (++row == params.rows) return DecodeStatus::ok;
    }
}

// The same with the tables and parameters of the handle's context; badCode without tables.
template <class Source, class Sink>
DecodeStatus DecodeModifiedHuffman(TIFFIMG& handle, Source& source, Sink& sink, std::uint32_t byteCount) {
    const HuffmanTables* tables = handle.ctx != nullptr ? HuffmanTablesOf(*handle.ctx) : nullptr;
    if (tables == nullptr) return DecodeStatus::badCode;
    return DecodeModifiedHuffman(*handle.ctx, *tables, FaxParamsOf(handle), source, sink, byteCount);
}
template <class Source, class Sink>
DecodeStatus DecodeGroup3(TIFFIMG& handle, Source& source, Sink& sink, std::uint32_t byteCount) {
    const HuffmanTables* tables = handle.ctx != nullptr ? HuffmanTablesOf(*handle.ctx) : nullptr;
    if (tables == nullptr) return DecodeStatus::badCode;
    return DecodeGroup3(*handle.ctx, *tables, FaxParamsOf(handle), source, sink, byteCount);
}

}  // namespace imgwork
