// What the decoders built on a compression library share: a stream decoder run one
// block at a time between a source and a sink (ZSTD, LZMA), and a strip taken whole
// for a library that decodes only whole strips (WebP, LERC, JBIG, JPEG XL). The
// libraries' own headers stay in each decoder's source; these templates see only
// blocks of bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "strip/byte_io.h"
#include "strip/decode_status.h"
#include "tiff/imgwork.h"

namespace imgwork {

// A block of bytes kept from strip to strip, taken only as large as asked for and never
// cleared, so that only what a strip writes becomes resident.
class CodecBlock {
public:
    // At least size bytes; null when memory is short.
    std::uint8_t* Sized(std::size_t size) {
        if (size > size_ || !bytes_) {
            bytes_.reset(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]);
            size_ = bytes_ ? size : 0;
        }
        return bytes_.get();
    }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};


// How one step of a library's stream decoder ended.
enum class StreamEnd : std::uint8_t {
    more,          // it wants more input or more room
    ended,         // the stream ended cleanly
    damaged,       // the stream is not one the library decodes
    memoryShort,   // the library could not get, or may not take, the memory it asks for
};

struct StreamStep {
    std::size_t used = 0;       // input bytes taken
    std::size_t produced = 0;   // output bytes written
    StreamEnd end = StreamEnd::more;
};

// The block through which a stream decoder hands bytes to a sink without memory.
inline constexpr std::size_t CodecStagingSize = 16384;

// Runs a stream decoder (Run(in, inSize, out, outSize) -> StreamStep, and Staging())
// from source into sink:
//   ok          the stream ended, or the strip was complete when the bytes ran out;
//   truncated   the bytes ran out first;
//   badCode     the stream is damaged; what came before is in the sink;
//   sinkFull    the stream gave more than the sink's room;
//   memoryShort the library could not have, or may not take, its memory.
// Once the sink is full, one byte of room tells a stream with more to give from one
// that is done; a source that reads ahead gives up exactly the bytes the stream used.
template <class Codec, class Source, class Sink>
DecodeStatus DecodeStreamed(Codec& codec, Source& source, Sink& sink) {
    const std::uint8_t* span = nullptr;
    std::size_t spanSize = 0;
    std::size_t peeked = 0;
    bool dry = false;
    std::uint8_t bytewise[256];
    if constexpr (ReadsAhead<Source>) {
        peeked = spanSize = source.Peek(span);
        dry = true;
    }
    auto finish = [&](DecodeStatus status) {
        if constexpr (ReadsAhead<Source>) source.Skip(peeked - spanSize);
        return status;
    };
    auto full = [&sink]() {
        if constexpr (WritesInPlace<Sink>) return sink.Room() == 0;
        else return sink.Full();
    };
    std::uint8_t probe = 0;
    for (int idle = 0;;) {
        if (spanSize == 0 && !dry) {
            if constexpr (TakesSpans<Source>) {
                spanSize = source.Take(span, std::size_t{1} << 20);
            } else {
                for (int byte; spanSize < sizeof bytewise && (byte = source.NextByte()) != EndOfData;)
                    bytewise[spanSize++] = static_cast<std::uint8_t>(byte);
                span = bytewise;
            }
            dry = spanSize == 0;
        }
        std::uint8_t* out = nullptr;
        std::size_t room = 0;
        if constexpr (WritesInPlace<Sink>) {
            room = sink.Room();
            out = room == 0 ? &probe : sink.Next();
            if (room == 0) room = 1;
        } else {
            out = codec.Staging();
            room = CodecStagingSize;
        }
        const StreamStep step = codec.Run(span, spanSize, out, room);
        span += step.used;
        spanSize -= step.used;
        if (step.produced > 0) {
            if constexpr (WritesInPlace<Sink>) {
                if (out == &probe) return finish(DecodeStatus::sinkFull);
                sink.Advance(step.produced);
            } else {
                const auto before = sink.Written();
                sink.PutBytes(out, step.produced);
                if (sink.Written() - before != step.produced) return finish(DecodeStatus::sinkFull);
            }
        }
        switch (step.end) {
            case StreamEnd::ended: return finish(DecodeStatus::ok);
            case StreamEnd::damaged: return finish(DecodeStatus::badCode);
            case StreamEnd::memoryShort: return finish(DecodeStatus::memoryShort);
            case StreamEnd::more: break;
        }
        // A step that moved nothing: out of bytes, or a library that cannot go on.
        idle = step.used == 0 && step.produced == 0 ? idle + 1 : 0;
        if (idle >= 2 || (idle == 1 && spanSize == 0 && dry))
            return finish(spanSize == 0 && dry ? (full() ? DecodeStatus::ok : DecodeStatus::truncated)
                                               : DecodeStatus::badCode);
    }
}

// What decoding a piece came to.
enum class WholeResult : std::uint8_t {
    ok,
    damaged,       // not an image the library decodes, or cut short
    wrongShape,    // an image of another size or kind than the piece
    memoryShort,   // beyond what the piece may take, or the library found no memory
};

// The status of a whole piece's decoding.
constexpr DecodeStatus WholeStatus(WholeResult result) {
    switch (result) {
        case WholeResult::ok: return DecodeStatus::ok;
        case WholeResult::memoryShort: return DecodeStatus::memoryShort;
        case WholeResult::wrongShape: return DecodeStatus::notThisImage;
        case WholeResult::damaged: break;
    }
    return DecodeStatus::badCode;
}

// A strip's coded bytes in one piece, up to limit of them: in place for a source that
// holds the strip in memory, gathered into block otherwise. Null when the strip is
// longer than limit (tooLong) or memory is short.
template <class Source>
const std::uint8_t* WholeStrip(Source& source, std::uint32_t byteCount, std::size_t limit, CodecBlock& block,
                               std::size_t& size, bool& tooLong) {
    size = 0;
    tooLong = byteCount > limit;
    if (tooLong) return nullptr;
    if constexpr (ReadsAhead<Source>) {
        const std::uint8_t* bytes = nullptr;
        size = source.Peek(bytes);
        if (size > byteCount) size = byteCount;
        source.Skip(size);
        return bytes;
    }
    std::uint8_t* to = block.Sized(byteCount);
    if (to == nullptr) return nullptr;
    bool ended = false;
    size = Gather(source, to, byteCount, ended);
    return to;
}

// Where a whole-strip decoder writes decodedBytes: straight into the sink's memory when
// it holds them all, into block otherwise (then Deliver hands them on). Null when
// memory is short.
template <class Sink>
std::uint8_t* WholeOutput(Sink& sink, std::size_t decodedBytes, CodecBlock& block) {
    if constexpr (WritesInPlace<Sink> && !TellsWhatIsLeft<Sink>) {
        if (sink.Room() >= decodedBytes) return sink.Next();
    }
    return block.Sized(decodedBytes);
}

// Counts or copies the n decoded bytes at out into the sink; sinkFull when it had no
// room for all of them.
template <class Sink>
DecodeStatus Deliver(Sink& sink, const std::uint8_t* out, std::size_t n) {
    if constexpr (WritesInPlace<Sink> && !TellsWhatIsLeft<Sink>) {
        if (out == sink.Next()) {
            sink.Advance(n);
            return DecodeStatus::ok;
        }
    }
    const auto before = sink.Written();
    sink.PutBytes(out, n);
    return static_cast<std::size_t>(sink.Written() - before) == n ? DecodeStatus::ok : DecodeStatus::sinkFull;
}

// The blocks and limits of a decoder that takes whole pieces.
struct WholeBlocks {
    std::size_t codedLimit;
    std::size_t decodedLimit;
    CodecBlock coded;
    CodecBlock decoded;
};

// Decodes one piece of byteCount coded bytes and decodedBytes decoded ones through
// decode(coded, size, out) -> WholeResult, which writes exactly decodedBytes at out:
// ok, badCode (damaged), notThisImage (another shape), memoryShort (beyond the
// limits, or short).
template <class Source, class Sink, class Decode>
DecodeStatus DecodeWholePiece(WholeBlocks& blocks, Source& source, Sink& sink, std::uint32_t byteCount,
                              std::uint64_t decodedBytes, Decode&& decode) {
    if (decodedBytes > blocks.decodedLimit) return DecodeStatus::memoryShort;
    std::size_t size = 0;
    bool tooLong = false;
    const std::uint8_t* coded = WholeStrip(source, byteCount, blocks.codedLimit, blocks.coded, size, tooLong);
    if (coded == nullptr) return DecodeStatus::memoryShort;
    const auto n = static_cast<std::size_t>(decodedBytes);
    std::uint8_t* out = WholeOutput(sink, n, blocks.decoded);
    if (out == nullptr) return DecodeStatus::memoryShort;
    const WholeResult result = decode(coded, size, out);
    if (result != WholeResult::ok) return WholeStatus(result);
    return Deliver(sink, out, n);
}

// Decodes one strip of decodedBytes through a stream decoder's state (Begin, then
// DecodeStreamed); ok also when the stream ended before the strip's rows did (the
// caller compares what was written).
template <class State, class Source, class Sink>
DecodeStatus DecodeStreamedStrip(State& state, Source& source, Sink& sink, std::uint64_t decodedBytes) {
    if (!state.Begin(decodedBytes)) return DecodeStatus::memoryShort;
    return DecodeStreamed(state, source, sink);
}

// Decodes one piece of byteCount coded bytes through a whole-piece decoder's state
// (blocks, Decode(coded, size, out, shape)) for a shape that knows its DecodedBytes().
template <class State, class Shape, class Source, class Sink>
DecodeStatus DecodeWhole(State& state, Source& source, Sink& sink, std::uint32_t byteCount, const Shape& shape) {
    return DecodeWholePiece(
        state.blocks, source, sink, byteCount, shape.DecodedBytes(),
        [&state, &shape](const std::uint8_t* coded, std::size_t size, std::uint8_t* out) {
            return state.Decode(coded, size, out, shape);
        });
}

// What the codecs read of an image beside its layout.

// Value i of a directory entry of SHORT or LONG values, read where it lies without
// moving the file's position (workers share none); fallback when it is absent or
// cannot be read.
std::uint32_t EntryValueOf(const TIFFIMG& image, std::uint16_t tag, std::uint32_t i, std::uint32_t fallback);

// Samples of a pixel in one piece: 1 in a separate plane.
std::uint16_t PieceSamples(const TIFFIMG& image);

// Bits of a sample as the file holds it, before any reshaping to the class's.
std::uint16_t PieceBits(const TIFFIMG& image);

// Rows a piece's image holds: a strip its own, a tile all of its length even where
// the image ends inside it.
std::uint32_t PieceImageRows(const TIFFIMG& image, std::uint32_t rows, std::uint32_t fullRows);

// A stream that ended before the piece's rows leaves the rest blank: truncated.
template <class Sink>
DecodeStatus EndedShort(DecodeStatus status, const Sink& sink, std::uint64_t decodedBytes) {
    return status == DecodeStatus::ok && sink.Written() < decodedBytes ? DecodeStatus::truncated : status;
}

}  // namespace imgwork
