// JBIG decoding of one strip (Compression 34661): one bilevel JBIG image (a BIE) of
// the strip's width and at most its rows, rows on byte boundaries, 1 for black as the
// bilevel strips of the other compressions hold them. The coded bits may come reversed
// (see JbigState::Begin).
//
// A BIE of one layer, as libtiff and fax software write it, is decoded line by line
// with three lines of memory, at any size. One of several resolution layers can only be
// decoded whole, into an image as large as its header says held until the end with as
// much again of libjbig's own: such a strip of more than DecodedLimit bytes is refused as
// beyond the memory it may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "strip/decode_status.h"
#include "codec/codec.h"
#include "codec/library_codec.h"

namespace imgwork {

struct JbigShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;

    std::uint64_t DecodedBytes() const { return (std::uint64_t{width} + 7) / 8 * rows; }
};

// How a BIE is decoded, told by its header.
enum class JbigStart : std::uint8_t {
    lines,        // line by line: Feed, then NextLine
    whole,        // whole: DecodeBie
    wrongShape,   // not of the strip's width, or taller than it
    damaged,      // not a BIE
    beyondMemory, // one to decode whole, larger than the memory it may take
};

// What Decode came to.
enum class JbigLine : std::uint8_t {
    needBytes,  // the bytes fed are used up
    ended,      // the image is complete
    stopped,    // a line found no room
    damaged,
};

// Where decoded lines go: one call a line.
struct JbigLines {
    void* sink;
    bool (*put)(void* sink, const std::uint8_t* line, std::size_t n);
    std::uint32_t rows;   // the most the strip holds
    std::uint32_t taken = 0;
    bool overflowed = false;   // more lines than the strip holds
    bool Take(const std::uint8_t* line, std::size_t n) {
        overflowed = taken == rows;
        if (overflowed) return false;
        ++taken;
        return put(sink, line, n);
    }
};

class JbigState {
public:
    using Shape = JbigShape;
    // The shape of the piece the image's tags say; false for an image it does not decode.
    bool ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const;

    static constexpr std::size_t HeaderBytes = 20;
    static constexpr std::size_t CodedLimit = std::size_t{1} << 20;
    static constexpr std::size_t DecodedLimit = std::size_t{3} << 19;
    static constexpr std::size_t FeedBytes = std::size_t{16} << 10;

    JbigState();
    ~JbigState();
    JbigState(const JbigState&) = delete;
    JbigState& operator=(const JbigState&) = delete;

    // Reads the header (head, which it may put right): a strip within DecodedLimit is
    // decoded whole, as ever; a larger one line by line where its header allows.
    JbigStart Begin(std::uint8_t* head, std::size_t size, const JbigShape& shape);
    // Where the next at most FeedBytes coded bytes go, then Fed(n) once they are there.
    std::uint8_t* FeedArea();
    void Fed(std::size_t n);
    // Decodes what was fed into to; last says no more bytes will come.
    JbigLine Decode(JbigLines& to, bool last);

    // Decodes the BIE in coded (which it changes: bits put right, a NEWLEN applied);
    // then image and imageBytes give its rows, which are fewer than the strip's when
    // the BIE ends early.
    WholeResult DecodeBie(std::uint8_t* coded, std::size_t size, const JbigShape& shape);
    const std::uint8_t* Image() const;
    std::size_t ImageBytes() const;

    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

    CodecBlock coded;

private:
    struct Decoder;
    struct Lines;
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Lines> lines_;
    bool reversed_ = false;
};

// Decodes one strip from source into sink; a BIE of fewer rows than the strip leaves
// the rest out (ok: the caller compares what was written).
template <class Source, class Sink>
DecodeStatus DecodeWhole(JbigState& state, Source& source, Sink& sink, std::uint32_t byteCount, const JbigShape& shape) {
    // libjbig writes into the bytes it decodes, so they are always a copy of our own.
    const bool whole = shape.DecodedBytes() <= JbigState::DecodedLimit;
    if (whole && byteCount > JbigState::CodedLimit) return DecodeStatus::memoryShort;
    std::uint8_t header[JbigState::HeaderBytes];
    std::uint8_t* head = whole ? state.coded.Sized(byteCount > sizeof header ? byteCount : sizeof header) : header;
    if (head == nullptr) return DecodeStatus::memoryShort;
    bool ended = false;
    const std::size_t held = Gather(source, head, byteCount < sizeof header ? byteCount : sizeof header, ended);
    switch (state.Begin(head, held, shape)) {
        case JbigStart::lines: break;
        case JbigStart::whole: {
            const std::size_t size = held + Gather(source, head + held, byteCount - held, ended);
            const WholeResult result = state.DecodeBie(head, size, shape);
            if (result != WholeResult::ok) return WholeStatus(result);
            return Deliver(sink, state.Image(), state.ImageBytes());
        }
        case JbigStart::wrongShape: return DecodeStatus::notThisImage;
        case JbigStart::damaged: return DecodeStatus::badCode;
        case JbigStart::beyondMemory: return DecodeStatus::memoryShort;
    }
    JbigLines lines{&sink,
                    [](void* to, const std::uint8_t* line, std::size_t n) {
                        return Deliver(*static_cast<Sink*>(to), line, n) == DecodeStatus::ok;
                    },
                    shape.rows};
    std::uint64_t left = byteCount - held;
    for (bool last = left == 0;;) {
        switch (state.Decode(lines, last)) {
            case JbigLine::needBytes: {
                const std::size_t want = left < JbigState::FeedBytes ? static_cast<std::size_t>(left) : JbigState::FeedBytes;
                const std::size_t got = Gather(source, state.FeedArea(), want, ended);
                state.Fed(got);
                left -= got;
                last = left == 0 || got < want;
                break;
            }
            case JbigLine::ended: return DecodeStatus::ok;
            // A NEWLEN may come only after more lines than the strip holds.
            case JbigLine::stopped: return lines.overflowed ? DecodeStatus::notThisImage : DecodeStatus::sinkFull;
            case JbigLine::damaged: return DecodeStatus::badCode;
        }
    }
}

extern const Codec JbigCodec;

}  // namespace imgwork
