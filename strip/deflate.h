// Deflate decoding of one strip (Compression 8 and 32946): a zlib stream, header and
// checksum included. The predictor is left in the bytes for the caller.
//
// A strip held whole in memory and decoded into memory goes through libdeflate, which
// needs both buffers whole and is the faster; any other strip streams through zlib's
// inflate, whose memory stays at its 32 KiB window however large the strip. libdeflate
// says only that a stream failed, so a stream it refuses is decoded again by zlib,
// which tells how far it went and why it stopped.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

// The block through which inflate hands bytes to a sink that keeps its memory.
inline constexpr std::size_t DeflateStagingSize = 16384;

// What decoding keeps from strip to strip of a file: libdeflate's decompressor, zlib's
// stream with its window, and the staging block. Prepare allocates all of it, so no
// strip allocates.
class DeflateState {
public:
    DeflateState() = default;
    ~DeflateState();
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;

    // False when memory is short; true at once when prepared before.
    bool Prepare();
    bool Prepared() const { return streamOpen_; }
    // True when zlib could not get memory while decoding (it allocates nothing after
    // Prepare, so this marks a zlib that behaves otherwise).
    bool MemoryShort() const { return memoryShort_; }

    libdeflate_decompressor* Whole() const { return whole_.get(); }
    z_stream& Stream() { return stream_; }
    std::uint8_t* Staging() const { return staging_.get(); }
    void MarkMemoryShort() { memoryShort_ = true; }

private:
    struct FreeDecompressor {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> whole_;
    std::unique_ptr<std::uint8_t[]> staging_;
    z_stream stream_{};
    bool streamOpen_ = false;
    bool memoryShort_ = false;
};

namespace deflate_detail {

// zlib counts in unsigned int; larger spans go in pieces.
inline constexpr std::size_t ZlibChunk = UINT_MAX;

// A source that hands out the bytes that lie together.
template <class Source>
concept TakesSpans = requires(Source& source, const std::uint8_t*& span, std::size_t max) {
    { source.Take(span, max) } -> std::convertible_to<std::size_t>;
};

inline std::size_t Smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// Inflates from any source into any sink. The input is taken in the source's blocks
// (from a source that reads ahead, exactly the bytes the stream used); the output goes
// straight into a sink's memory where it has some, through the staging block otherwise.
template <class Source, class Sink>
DecodeStatus Inflate(DeflateState& state, Source& source, Sink& sink) {
    z_stream& z = state.Stream();
    inflateReset(&z);
    z.next_in = nullptr;
    z.avail_in = 0;

    // Input.
    const std::uint8_t* whole = nullptr;
    std::size_t wholeSize = 0, fed = 0;
    if constexpr (ReadsAhead<Source>) wholeSize = source.Peek(whole);
    bool dry = false;
    std::uint8_t bytewise[256];   // for a source that gives only single bytes
    auto feed = [&]() {
        const std::uint8_t* span = nullptr;
        std::size_t n;
        if constexpr (ReadsAhead<Source>) {
            span = whole + fed;
            n = Smaller(wholeSize - fed, ZlibChunk);
            fed += n;
        } else if constexpr (TakesSpans<Source>) {
            n = source.Take(span, ZlibChunk);
        } else {
            n = 0;
            for (int byte; n < sizeof bytewise && (byte = source.NextByte()) != EndOfData;)
                bytewise[n++] = static_cast<std::uint8_t>(byte);
            span = bytewise;
        }
        if (n == 0) return false;
        z.next_in = const_cast<Bytef*>(span);
        z.avail_in = static_cast<uInt>(n);
        return true;
    };

    // Output. Once the sink is full, one more byte of room tells a stream that has
    // more to give from one that is done.
    std::uint8_t probe = 0;
    std::uint8_t* const out = WritesInPlace<Sink> ? nullptr : state.Staging();
    std::size_t written = 0;   // into the sink's memory
    std::size_t room = 0;
    if constexpr (WritesInPlace<Sink>) room = sink.Room();
    bool full = false;

    auto finish = [&](DecodeStatus status) {
        if constexpr (WritesInPlace<Sink>) sink.Advance(written);
        if constexpr (ReadsAhead<Source>) source.Skip(fed - z.avail_in);
        return status;
    };

    for (;;) {
        if (z.avail_in == 0 && !dry) dry = !feed();
        std::uint8_t* given;
        if constexpr (WritesInPlace<Sink>) {
            full = written == room;
            given = full ? &probe : sink.Next() + written;
            z.avail_out = full ? 1u : static_cast<uInt>(Smaller(room - written, ZlibChunk));
        } else {
            full = sink.Full();
            given = out;
            z.avail_out = static_cast<uInt>(DeflateStagingSize);
        }
        z.next_out = given;
        const uInt before = z.avail_out;
        const int result = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = before - z.avail_out;
        if constexpr (WritesInPlace<Sink>) {
            if (full && produced > 0) return finish(DecodeStatus::sinkFull);
            written += produced;
        } else if (produced > 0) {
            const auto kept = sink.Written();
            sink.PutBytes(out, produced);
            if (sink.Written() - kept != produced) return finish(DecodeStatus::sinkFull);
        }
        switch (result) {
            case Z_OK:
            case Z_BUF_ERROR:
                break;
            case Z_STREAM_END:
                return finish(DecodeStatus::ok);
            case Z_MEM_ERROR:
                state.MarkMemoryShort();
                return finish(DecodeStatus::truncated);
            default:   // a damaged stream, or one that asks for a preset dictionary
                return finish(DecodeStatus::badCode);
        }
        if (z.avail_in == 0 && dry) {
            // The bytes ran out before the checksum: a strip already complete stands.
            if constexpr (WritesInPlace<Sink>) full = written == room;
            else full = sink.Full();
            return finish(full ? DecodeStatus::ok : DecodeStatus::truncated);
        }
    }
}

}  // namespace deflate_detail

// Decodes one strip's zlib stream from source into sink; state was prepared.
//   ok        the stream ended (the sink may hold fewer bytes than its room: the
//             caller compares), or the strip was complete when the bytes ran out;
//   truncated the bytes ran out before the stream ended and the strip was complete;
//   badCode   the stream is damaged (a bad header, block, code, distance or
//             checksum) or needs a preset dictionary; what came before is in the sink;
//   sinkFull  the stream gave more than the sink's room; the sink is full.
// From a source that reads ahead, exactly the bytes the stream used are taken. Into
// memory, the bytes past what was decoded may change when a stream fails.
template <class Source, class Sink>
DecodeStatus DecodeDeflate(DeflateState& state, Source& source, Sink& sink) {
    if constexpr (ReadsAhead<Source> && WritesInPlace<Sink>) {
        const std::uint8_t* in = nullptr;
        const std::size_t inSize = source.Peek(in);
        std::size_t used = 0, produced = 0;
        if (libdeflate_zlib_decompress_ex(state.Whole(), in, inSize, sink.Next(), sink.Room(), &used,
                                          &produced) == LIBDEFLATE_SUCCESS) {
            source.Skip(used);
            sink.Advance(produced);
            return DecodeStatus::ok;
        }
    }
    return deflate_detail::Inflate(state, source, sink);
}

}  // namespace imgwork
