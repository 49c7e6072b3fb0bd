// WebP decoding of one strip or tile (Compression 50001): one WebP image, lossy or
// lossless, of the piece's width and rows, into RGB or RGBA rows (three or four 8-bit
// samples). An image without alpha in a four-sample piece comes out opaque.
//
// A piece of at most DecodedLimit bytes (and CodedLimit stored) is decoded whole in
// memory. A larger one is decoded into a mapped temporary file a few rows at a time,
// its stored bytes in another where the source does not hold them: the rows go on to
// the sink as libwebp gives them, and their pages leave the process. libwebp keeps a
// lossless image's pixels (four bytes each) or a lossy one's alpha plane of its own,
// which no file can take: a piece whose decoding holds more than WorkLimit that way is
// refused as beyond the memory it may take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strip/decode_status.h"
#include "codec/codec.h"
#include "codec/library_codec.h"
#include "codec/mapped_memory.h"

namespace imgwork {

struct WebpShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint16_t samples = 3;   // 3 or 4

    std::uint64_t DecodedBytes() const { return std::uint64_t{width} * rows * samples; }
};

// Where a piece decoded a few rows at a time puts them: put(context, rows, n) is
// false when the sink had no room for all n bytes.
struct WebpRows {
    void* context;
    bool (*put)(void* context, const std::uint8_t* rows, std::size_t n);
};

// Decoded through DecodeWebp.
class WebpState {
public:
    using Shape = WebpShape;
    // The shape of the piece the image's tags say; false for an image it does not decode.
    bool ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const;

    static constexpr std::size_t CodedLimit = std::size_t{5} << 18;
    static constexpr std::size_t DecodedLimit = std::size_t{1} << 20;
    static constexpr std::uint64_t WorkLimit = std::uint64_t{2} << 20;
    // Stored bytes handed to libwebp at a time, for a piece beyond memory.
    static constexpr std::size_t FeedStep = std::size_t{4} << 10;

    // The piece's coded bytes into out, exactly width x rows x samples of them.
    WholeResult Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const WebpShape& shape);
    // The same for a piece beyond memory, its rows to rows as they come: ok, badCode,
    // notThisImage, memoryShort, sinkFull.
    DecodeStatus DecodeRows(const std::uint8_t* coded, std::size_t size, const WebpShape& shape, WebpRows rows);
    // Room for a piece's stored bytes beyond memory; null when memory is short.
    std::uint8_t* CodedRoom(std::size_t size) { return coded_.Map(size) ? coded_.data() : nullptr; }
    // The stored bytes' pages out of the process.
    void DropCoded() { coded_.Drop(); }

    // What a worker decoding pieces of decodedBytes keeps, at most.
    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

    WholeBlocks blocks{CodedLimit, DecodedLimit, {}, {}};

private:
    MappedMemory coded_;
    MappedMemory decoded_;
};

// One piece of byteCount stored bytes: whole in memory where it fits, a few rows at a
// time through the mapped files otherwise.
template <class Source, class Sink>
DecodeStatus DecodeWebp(WebpState& state, Source& source, Sink& sink, std::uint32_t byteCount, const WebpShape& shape) {
    if (shape.DecodedBytes() <= WebpState::DecodedLimit && byteCount <= WebpState::CodedLimit)
        return DecodeWhole(state, source, sink, byteCount, shape);
    const std::uint8_t* coded = nullptr;
    std::size_t size = 0;
    if constexpr (ReadsAhead<Source>) {
        size = source.Peek(coded);
        if (size >= byteCount) {
            size = byteCount;
            source.Skip(size);
        }
    }
    if (size < byteCount) {
        std::uint8_t* room = state.CodedRoom(byteCount);
        if (room == nullptr) return DecodeStatus::memoryShort;
        bool ended = false;
        size = 0;
        while (size < byteCount && !ended) {
            const std::size_t part = byteCount - size < (std::size_t{256} << 10) ? byteCount - size : std::size_t{256} << 10;
            size += Gather(source, room + size, part, ended);
            state.DropCoded();
        }
        coded = room;
    }
    auto put = [](void* context, const std::uint8_t* rows, std::size_t n) {
        Sink& to = *static_cast<Sink*>(context);
        const auto before = to.Written();
        to.PutBytes(rows, n);
        return static_cast<std::size_t>(to.Written() - before) == n;
    };
    return state.DecodeRows(coded, size, shape, WebpRows{&sink, put});
}

extern const Codec WebpCodec;

}  // namespace imgwork
