// CCITT one-dimensional (Modified Huffman) decoding of one bilevel strip, without
// end-of-line codes and with rows on byte boundaries (Compression 2), or with an EOL in
// front of every row (Compression 3). Rows come out one bit per pixel, most significant
// bit first, white and black runs in the patterns whiteRunByte and blackRunByte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "strip/byte_io.h"
#include "tiff/imgwork.h"

namespace imgwork {

inline constexpr std::uint16_t EolRunLength = 2624;   // an EOL inside a row counts as this
inline constexpr unsigned LongestFaxCode = 15;        // no code is searched beyond this

// Builds both Huffman tables into the context and fixes the bit order from fillOrder
// (setting fillOrder to 1 for FillOrder 2). 0, or -1 when memory is short.
int BuildHuffmanTables(TIFFIMG& handle);

namespace fax {

constexpr std::array<std::uint8_t, 256> MakeReversedBits() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> ReversedBits = MakeReversedBits();

// Runs are summed in 32 bits; a stream of make-up codes stops growing the sum here,
// far past any row, so it cannot wrap.
inline constexpr std::uint32_t RunCeiling = 1u << 30;

// The strip's bits, one byte fetched whenever the last one is used up, never more than
// byteCount bytes and never past the source's end.
template <class Source>
class BitReader {
public:
    BitReader(Source& source, std::uint32_t byteCount, bool lsbFirst)
        : source_(source), left_(byteCount), lsbFirst_(lsbFirst) {}
    // False at the end of the strip's bytes.
    bool ReadBit(unsigned& bit) {
        if (held_ == 0) {
            if (left_ == 0) return false;
            const int byte = source_.NextByte();
            if (byte == EndOfData) {
                left_ = 0;
                return false;
            }
            --left_;
            bits_ = lsbFirst_ ? ReversedBits[static_cast<std::size_t>(byte)] : static_cast<unsigned>(byte);
            held_ = 8;
        }
        --held_;
        bit = (bits_ >> held_) & 1u;
        return true;
    }
    // The rest of the current byte; the next bit is the next byte's first.
    void DropHeldBits() { held_ = 0; }
    bool AllFetched() const { return left_ == 0; }

private:
    Source& source_;
    std::uint32_t left_;
    unsigned bits_ = 0;
    unsigned held_ = 0;
    bool lsbFirst_;
};

// Packs runs of pixels, first pixel in the top bit; whole bytes go out as one PutRun.
template <class Sink>
class BitWriter {
public:
    explicit BitWriter(Sink& sink) : sink_(sink) {}
    void PutRun(std::uint8_t pattern, std::uint32_t count) {
        if (filled_ != 0) {
            const unsigned take = count < 8 - filled_ ? count : 8 - filled_;
            const unsigned mask = (0xFFu >> filled_) & ~(0xFFu >> (filled_ + take));
            partial_ |= pattern & mask;
            filled_ += take;
            count -= take;
            if (filled_ < 8) return;
            sink_.PutByte(static_cast<std::uint8_t>(partial_));
            partial_ = 0;
            filled_ = 0;
        }
        if (count >= 8) sink_.PutRun(pattern, count / 8);
        filled_ = count % 8;
        partial_ = pattern & ~(0xFFu >> filled_) & 0xFFu;
    }
    // Puts a partly filled byte, its unused low bits 0.
    void FlushBits() {
        if (filled_ == 0) return;
        sink_.PutByte(static_cast<std::uint8_t>(partial_));
        partial_ = 0;
        filled_ = 0;
    }

private:
    Sink& sink_;
    unsigned partial_ = 0;
    unsigned filled_ = 0;
};

enum class RowEnd { done, endOfData, runPastRow, noCode };

inline void ReportDecodingError(ImgContext& ctx, std::uint32_t x, std::uint32_t row, unsigned colour,
                                unsigned length, std::uint32_t value, std::uint32_t run) {
    ReportText(ctx, "(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n", static_cast<long>(x),
               static_cast<long>(row), static_cast<int>(colour), static_cast<int>(length),
               static_cast<unsigned>(value), static_cast<int>(run));
}

// Decodes the runs of one row, starting white, and flushes its last byte. A row
// whose runs go past width, or a code that matches nothing within 15 bits, is
// reported and ends the strip.
template <class Source, class Sink>
RowEnd DecodeRow(ImgContext& ctx, const HuffmanTables& tables, BitReader<Source>& reader,
                 BitWriter<Sink>& writer, std::uint32_t width, std::uint32_t row) {
    // The run-0 codes have slot value 0, like the slots without a code.
    constexpr unsigned ZeroRunLength[2] = {8, 10};
    constexpr std::uint32_t ZeroRunValue[2] = {0x35, 0x37};
    const std::uint8_t pattern[2] = {ctx.whiteRunByte, ctx.blackRunByte};
    std::uint32_t x = 0;
    std::uint32_t pending = 0;   // make-up runs waiting for their terminating code
    unsigned colour = 0;
    while (x < width) {
        const HuffmanTable& table = colour == 0 ? tables.white : tables.black;
        std::uint32_t value = 0;
        unsigned length = 0;
        std::uint32_t run = 0;
        for (;;) {
            unsigned bit;
            if (!reader.ReadBit(bit)) return RowEnd::endOfData;
            value = value * 2 + bit;
            ++length;
            const HuffmanRow& codes = table[length];
            if (static_cast<std::int32_t>(value) <= codes.largestCode) {
                run = codes.slots[value];
                if (run != 0 || (length == ZeroRunLength[colour] && value == ZeroRunValue[colour])) break;
            }
            if (length == LongestFaxCode) {
                ReportDecodingError(ctx, x, row, colour, length, value, pending);
                return RowEnd::noCode;
            }
        }
        if (run >= 64) {
            pending = pending + run < RunCeiling ? pending + run : RunCeiling;
            continue;
        }
        const std::uint32_t total = run + pending;
        x += total;
        if (x > width) {
            ReportDecodingError(ctx, x, row, colour, length, value, total);
            return RowEnd::runPastRow;
        }
        writer.PutRun(pattern[colour], total);
        pending = 0;
        colour ^= 1u;
    }
    writer.FlushBits();
    return RowEnd::done;
}

// Skips bits up to and including the EOL: a 1-bit after at least 11 0-bits (counted
// in a 32-bit window from the search's start). False when the strip's bytes end first.
template <class Source>
bool FindEndOfLine(BitReader<Source>& reader) {
    std::uint32_t window = 0;
    unsigned count = 0;
    for (;;) {
        unsigned bit;
        if (!reader.ReadBit(bit)) return false;
        window = (window << 1) | bit;
        if (count < 12) ++count;
        if (count == 12 && window == 1) return true;
    }
}

}  // namespace fax

// Compression 2: rows start on byte boundaries. 0 (also when the strip's bytes end
// first, keeping the rows done), or -1 after a decoding error (reported).
template <class Source, class Sink>
int DecodeModifiedHuffman(TIFFIMG& handle, Source& source, Sink& sink, std::uint32_t byteCount) {
    if (handle.ctx == nullptr || !handle.ctx->huffman) return -1;
    ImgContext& ctx = *handle.ctx;
    // Empty rows take no bits; there is nothing to decode.
    if (handle.imageWidth == 0) return 0;
    fax::BitReader<Source> reader(source, byteCount, ctx.ccittLsbFirst);
    fax::BitWriter<Sink> writer(sink);
    for (std::uint32_t row = 0;;) {
        if (reader.AllFetched() || sink.Full()) return 0;
        reader.DropHeldBits();
        const fax::RowEnd end = fax::DecodeRow(ctx, *ctx.huffman, reader, writer, handle.imageWidth, row);
        if (end == fax::RowEnd::endOfData) {
            writer.FlushBits();
            return 0;
        }
        if (end != fax::RowEnd::done) return -1;
        if (++row == handle.rowsPerStrip) return 0;
    }
}

// Compression 3, one-dimensional: every row behind an EOL, rows not realigned. 0 (also
// when the strip's bytes end first), or -1 after a decoding error (reported).
template <class Source, class Sink>
int DecodeGroup3(TIFFIMG& handle, Source& source, Sink& sink, std::uint32_t byteCount) {
    if (handle.ctx == nullptr || !handle.ctx->huffman) return -1;
    ImgContext& ctx = *handle.ctx;
    fax::BitReader<Source> reader(source, byteCount, ctx.ccittLsbFirst);
    fax::BitWriter<Sink> writer(sink);
    for (std::uint32_t row = 0;;) {
        if (reader.AllFetched() || sink.Full()) return 0;
        if (!fax::FindEndOfLine(reader)) return 0;
        const fax::RowEnd end = fax::DecodeRow(ctx, *ctx.huffman, reader, writer, handle.imageWidth, row);
        if (end == fax::RowEnd::endOfData) {
            writer.FlushBits();
            return 0;
        }
        if (end != fax::RowEnd::done) return -1;
        if (++row == handle.rowsPerStrip) return 0;
    }
}

}  // namespace imgwork
