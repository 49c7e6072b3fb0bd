// JBIG decoding of one strip (Compression 34661): one bilevel JBIG image (a BIE) of
// the strip's width and at most its rows, rows on byte boundaries, 1 for black as the
// bilevel strips of the other compressions hold them. The coded bits may come reversed
// (see JbigState::Decode).
//
// libjbig decodes into an image as large as the BIE's header says, held until the end
// with as much again of its own (1.5 MiB covers a page at 300 dpi):
// a strip of more than DecodedLimit bytes is refused as beyond the memory it may take,
// and a header larger than the strip is refused before anything is decoded.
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

class JbigState {
public:
    using Shape = JbigShape;
    // The shape of the piece the image's tags say; false for an image it does not decode.
    bool ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const;

    static constexpr std::size_t CodedLimit = std::size_t{1} << 20;
    static constexpr std::size_t DecodedLimit = std::size_t{3} << 19;

    JbigState();
    ~JbigState();
    JbigState(const JbigState&) = delete;
    JbigState& operator=(const JbigState&) = delete;

    // Decodes the BIE in coded (which it changes: bits put right, a NEWLEN applied);
    // then image and imageBytes give its rows, which are fewer than the strip's when
    // the BIE ends early.
    WholeResult Decode(std::uint8_t* coded, std::size_t size, const JbigShape& shape);
    const std::uint8_t* Image() const;
    std::size_t ImageBytes() const;

    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

    CodecBlock coded;

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
};

// Decodes one strip from source into sink; a BIE of fewer rows than the strip leaves
// the rest out (ok: the caller compares what was written).
template <class Source, class Sink>
DecodeStatus DecodeWhole(JbigState& state, Source& source, Sink& sink, std::uint32_t byteCount, const JbigShape& shape) {
    if (shape.DecodedBytes() > JbigState::DecodedLimit || byteCount > JbigState::CodedLimit)
        return DecodeStatus::memoryShort;
    // libjbig writes into the bytes it decodes, so they are always a copy of our own.
    std::uint8_t* to = state.coded.Sized(byteCount);
    if (to == nullptr) return DecodeStatus::memoryShort;
    std::size_t size = 0;
    bool tooLong = false;
    if constexpr (ReadsAhead<Source>) {
        CodecBlock unused;
        const std::uint8_t* held = WholeStrip(source, byteCount, JbigState::CodedLimit, unused, size, tooLong);
        if (size > 0) std::memcpy(to, held, size);
    } else if (WholeStrip(source, byteCount, JbigState::CodedLimit, state.coded, size, tooLong) == nullptr) {
        return DecodeStatus::memoryShort;
    }
    const WholeResult result = state.Decode(to, size, shape);
    if (result != WholeResult::ok) return WholeStatus(result);
    return Deliver(sink, state.Image(), state.ImageBytes());
}

extern const Codec JbigCodec;

}  // namespace imgwork
