// CCITT two-dimensional decoding of one bilevel strip: Group 4 (Compression 4, every
// row coded against the one above it, no EOLs), and Group 3 with an EOL and a tag bit
// in front of every row (Compression 3; the tag bit picks a one-dimensional row or one
// coded against the row above). Rows come out as the one-dimensional decoders give
// them: one bit per pixel, most significant bit first, white and black runs in the
// patterns of FaxParams, the bits past the width 0.
//
// A row is kept as its changing elements: the positions where a run of the other
// colour starts, never falling, followed by three copies of the width, so that the
// element after any real one and the one after that can always be read. A run of
// length 0 leaves two equal elements: encoders code the next row against them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "strip/byte_io.h"
#include "codec/ccitt.h"
#include "strip/decode_status.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace fax2d {

inline constexpr std::uint32_t EolBits = 0x001;   // 000000000001, 12 bits

enum class Mode : std::uint8_t { pass, horizontal, vertical, extension, zeros };
struct ModeCode {
    Mode mode;
    std::int8_t delta;     // vertical: a1 - b1
    std::uint8_t length;
};

// The mode codes by the next 7 bits. Seven 0-bits start an EOL or nothing; 0000001
// starts an extension (uncompressed mode), which is not decoded.
inline constexpr unsigned ModeBits = 7;
constexpr std::array<ModeCode, 1u << ModeBits> MakeModeCodes() {
    std::array<ModeCode, 1u << ModeBits> table{};
    struct Entry {
        unsigned value, length;
        Mode mode;
        int delta;
    };
    constexpr Entry entries[] = {
        {0b1, 1, Mode::vertical, 0},        {0b011, 3, Mode::vertical, 1},
        {0b010, 3, Mode::vertical, -1},     {0b001, 3, Mode::horizontal, 0},
        {0b0001, 4, Mode::pass, 0},         {0b000011, 6, Mode::vertical, 2},
        {0b000010, 6, Mode::vertical, -2},  {0b0000011, 7, Mode::vertical, 3},
        {0b0000010, 7, Mode::vertical, -3}, {0b0000001, 7, Mode::extension, 0},
        {0b0000000, 7, Mode::zeros, 0},
    };
    for (const Entry& e : entries) {
        const unsigned spread = 1u << (ModeBits - e.length);
        for (unsigned i = e.value * spread; i < (e.value + 1) * spread; ++i)
            table[i] = ModeCode{e.mode, static_cast<std::int8_t>(e.delta), static_cast<std::uint8_t>(e.length)};
    }
    return table;
}
inline constexpr std::array<ModeCode, 1u << ModeBits> ModeCodes = MakeModeCodes();

enum class LineEnd { done, endOfBlock, endOfData, badCode };

using fax::CodeFound;
using fax::RunCode;
using fax::TakeRunCode;

// Where one row stands: the pixels done, the colour of the next ones and the coding
// line's elements so far.
struct RowState {
    std::int32_t a0;        // -1 before the first pixel
    unsigned colour;        // 0 white, 1 black
    std::uint16_t* coding;
    std::uint32_t changes;
    std::uint32_t maxChanges;

    std::uint32_t Start() const { return a0 < 0 ? 0u : static_cast<std::uint32_t>(a0); }
    bool Room(std::uint32_t n) const { return maxChanges - changes >= n; }
    // A colour change at x, never left of the last one; Room came first.
    void Change(std::uint32_t x) {
        coding[changes++] = static_cast<std::uint16_t>(x);
        colour ^= 1u;
    }
};

// What a failed row reports, as the one-dimensional decoders do: the pixel reached,
// the row, the colour, the code and the run.
struct Failure {
    std::uint32_t x, colour, length, value, run;
};

// Make-up codes until a terminating one: the whole run, or a failure to report. An
// EOL counts as a make-up run of 2,624, as in one-dimensional rows.
template <class Source>
inline LineEnd TakeRun(fax::BitReader<Source>& reader, const HuffmanTables& tables, unsigned colour,
                       std::uint32_t x, std::uint32_t width, std::uint32_t& total, Failure& failure) {
    std::uint32_t pending = 0;
    for (;;) {
        RunCode code{};
        const CodeFound found = TakeRunCode(reader, tables, colour, code);
        if (found == CodeFound::endOfData) return LineEnd::endOfData;
        if (found == CodeFound::noCode) {
            failure = Failure{x, colour, code.length, code.value, pending};
            return LineEnd::badCode;
        }
        if (code.run >= 64) {
            pending = pending + code.run < fax::RunCeiling ? pending + code.run : fax::RunCeiling;
            continue;
        }
        total = pending + code.run;
        if (x + total > width) {
            failure = Failure{x + total, colour, code.length, code.value, total};
            return LineEnd::badCode;
        }
        return LineEnd::done;
    }
}

// An EOL where a row's first code belongs ends the strip's data.
template <class Source>
inline bool AtEndOfLine(fax::BitReader<Source>& reader) {
    reader.Fill();
    return reader.Held() >= 12 && reader.Peek16() >> 4 == EolBits;
}

// A row of runs, white first, as in Group 3 one-dimensional coding.
template <class Source>
LineEnd DecodeOneDRow(fax::BitReader<Source>& reader, const HuffmanTables& tables, fax::RowBuilder& builder,
                      RowState& state, std::uint32_t width, Failure& failure) {
    if (AtEndOfLine(reader)) return LineEnd::endOfBlock;
    std::uint32_t x = 0;
    while (x < width) {
        std::uint32_t run = 0;
        const LineEnd end = TakeRun(reader, tables, state.colour, x, width, run, failure);
        if (end != LineEnd::done) return end;
        if (!state.Room(1)) {
            failure = Failure{x + run, state.colour, 0, 0, run};
            return LineEnd::badCode;
        }
        builder.Paint(x, run, state.colour != 0);
        x += run;
        state.a0 = static_cast<std::int32_t>(x);
        state.Change(x);
    }
    return LineEnd::done;
}

// A row coded against the one above it (reference: its changing elements).
template <class Source>
LineEnd DecodeTwoDRow(fax::BitReader<Source>& reader, const HuffmanTables& tables, fax::RowBuilder& builder,
                      RowState& state, const std::uint16_t* reference, std::uint32_t width, Failure& failure) {
    const auto end = static_cast<std::int32_t>(width);
    std::uint32_t i = 0;   // the first reference element right of a0
    while (state.a0 < end) {
        while (static_cast<std::int32_t>(reference[i]) <= state.a0) ++i;
        // b1 is the first element right of a0 that starts the colour a0 is not; the
        // elements alternate, starting with black, so its index has a0's colour's parity.
        const std::uint32_t j = i + ((i ^ state.colour) & 1u);
        const std::uint32_t b1 = reference[j];
        const std::uint32_t b2 = reference[j + 1];
        const std::uint32_t start = state.Start();

        reader.Fill();
        const unsigned held = reader.Held();
        const std::uint32_t window = reader.Peek16();
        const ModeCode mode = ModeCodes[window >> (16 - ModeBits)];
        if (mode.length > held) return LineEnd::endOfData;
        switch (mode.mode) {
        case Mode::pass:
            reader.Consume(mode.length);
            builder.Paint(start, b2 - start, state.colour != 0);
            state.a0 = static_cast<std::int32_t>(b2);
            break;
        case Mode::vertical: {
            const std::int32_t a1 = static_cast<std::int32_t>(b1) + mode.delta;
            if (a1 < static_cast<std::int32_t>(start) || a1 > end || !state.Room(1)) {
                failure = Failure{a1 < 0 ? 0u : static_cast<std::uint32_t>(a1), state.colour, mode.length,
                                  window >> (16 - mode.length), 0};
                return LineEnd::badCode;
            }
            reader.Consume(mode.length);
            builder.Paint(start, static_cast<std::uint32_t>(a1) - start, state.colour != 0);
            state.a0 = a1;
            state.Change(static_cast<std::uint32_t>(a1));
            break;
        }
        case Mode::horizontal: {
            reader.Consume(mode.length);
            std::uint32_t first = 0, second = 0;
            LineEnd got = TakeRun(reader, tables, state.colour, start, width, first, failure);
            if (got != LineEnd::done) return got;
            got = TakeRun(reader, tables, state.colour ^ 1u, start + first, width, second, failure);
            if (got != LineEnd::done) return got;
            if (!state.Room(2)) {
                failure = Failure{start + first + second, state.colour, mode.length, 1, second};
                return LineEnd::badCode;
            }
            builder.Paint(start, first, state.colour != 0);
            builder.Paint(start + first, second, state.colour == 0);
            state.Change(start + first);
            state.Change(start + first + second);
            state.a0 = static_cast<std::int32_t>(start + first + second);
            break;
        }
        case Mode::zeros:
            // An EOL before the row's first pixel is the end of the data (Group 4's end
            // of block is two of them); anywhere else, or without the 1-bit, it is bad.
            if (state.a0 < 0 && held >= 12 && window >> 4 == EolBits) return LineEnd::endOfBlock;
            // 0-bits up to the strip's end: whatever they began is cut off.
            if (held < 12 && window >> 4 == 0) return LineEnd::endOfData;
            [[fallthrough]];
        case Mode::extension:
            failure = Failure{start, state.colour, mode.length, window >> (16 - mode.length), 0};
            return LineEnd::badCode;
        }
    }
    return LineEnd::done;
}

template <bool Group3, class Source, class Sink>
DecodeStatus DecodeStrip(ImgContext& ctx, const HuffmanTables& tables, const FaxParams& params, FaxLines& lines,
                         Source& source, Sink& sink, std::uint32_t byteCount) {
    const std::uint32_t width = params.width;
    // Empty rows take no bits; there is nothing to decode.
    if (width == 0 || params.rows == 0) return DecodeStatus::ok;
    if (!lines.Fits(params.width)) return DecodeStatus::badCode;
    const bool tagged = Group3 && (params.t4Options & 1u) != 0;
    fax::BitReader<Source> reader(source, byteCount, params.lsbFirst);
    fax::RowBuilder builder(params.width, params.whiteRunByte, params.blackRunByte);
    // The row above the first is white: no elements.
    std::uint16_t* reference = lines.Reference();
    reference[0] = reference[1] = reference[2] = params.width;
    for (std::uint32_t row = 0; row < params.rows; ++row) {
        if (sink.Full()) return DecodeStatus::ok;
        // Rows need not start on a byte: only a strip out of bits ends here.
        reader.Fill();
        if (reader.Held() == 0) return DecodeStatus::truncated;
        bool oneD = false;
        if constexpr (Group3) {
            if (!fax::FindEndOfLine(reader)) return DecodeStatus::truncated;
            if (tagged) {
                reader.Fill();
                if (reader.Held() == 0) return DecodeStatus::truncated;
                oneD = reader.Peek16() >> 15 != 0;
                reader.Consume(1);
            } else {
                oneD = true;
            }
        }
        RowState state{-1, 0, lines.Coding(), 0, FaxLines::MaxChanges(params.width)};
        Failure failure{};
        builder.Begin();
        const LineEnd end = oneD ? DecodeOneDRow(reader, tables, builder, state, width, failure)
                                 : DecodeTwoDRow(reader, tables, builder, state, reference, width, failure);
        switch (end) {
        case LineEnd::done:
            break;
        case LineEnd::endOfBlock:
            return DecodeStatus::ok;
        case LineEnd::endOfData:
            builder.PutStart(sink, state.Start(), true);
            return DecodeStatus::truncated;
        case LineEnd::badCode:
            fax::ReportDecodingError(ctx, failure.x, row, failure.colour, failure.length, failure.value, failure.run);
            builder.PutStart(sink, state.Start(), false);
            return DecodeStatus::badCode;
        }
        builder.Put(sink);
        std::uint16_t* coding = lines.Coding();
        coding[state.changes] = coding[state.changes + 1] = coding[state.changes + 2] = params.width;
        lines.Swap();
        reference = lines.Reference();
    }
    return DecodeStatus::ok;
}

}  // namespace fax2d

// Compression 4. tables: BuildHuffmanTables's; lines: prepared for the width (badCode
// without decoding otherwise). ok when the rows are done or the end of block came,
// truncated when the strip's bytes end first, badCode after a reported decoding error;
// a broken row puts its complete bytes, a row cut off by the end of the bytes what it
// has, and rows not reached are not put.
template <class Source, class Sink>
DecodeStatus DecodeGroup4(ImgContext& ctx, const HuffmanTables& tables, const FaxParams& params, FaxLines& lines,
                          Source& source, Sink& sink, std::uint32_t byteCount) {
    return fax2d::DecodeStrip<false>(ctx, tables, params, lines, source, sink, byteCount);
}

// Compression 3: every row behind an EOL (fill bits before it skipped), then with
// T4Options bit 0 a tag bit, 1 for a one-dimensional row and 0 for one coded against
// the row above. Outcomes as DecodeGroup4's; an EOL where a row's first code belongs
// ends the data (ok).
template <class Source, class Sink>
DecodeStatus DecodeGroup3TwoD(ImgContext& ctx, const HuffmanTables& tables, const FaxParams& params,
                              FaxLines& lines, Source& source, Sink& sink, std::uint32_t byteCount) {
    return fax2d::DecodeStrip<true>(ctx, tables, params, lines, source, sink, byteCount);
}

}  // namespace imgwork
