// Deflate decoding of one strip (Compression 8 and 32946): a zlib stream, header and
// checksum included. The predictor is left in the bytes for the caller.
//
// A strip whose coded and decoded bytes fit in memory within DeflateLimits goes through
// libdeflate, which needs both whole and is the faster; any other strip streams
// through zlib's inflate, whose memory stays at its 32 KiB window however large the
// strip. libdeflate says only that a stream failed, so a stream it refuses is decoded
// again by zlib, which tells how far it went and why it stopped. A sink's memory may be
// a window that goes out when full (the temporary file's): a whole strip must then fit
// its room, and inflate fills it again each time it has gone out.
//
// The limits stay at 1 MiB each: with the temporary file's window that is what an
// 8 MiB process can hold. zlib streams at about half libdeflate's speed, so a larger
// strip streams through ISA-L's inflate, as fast as libdeflate in a fixed state of its
// own. Its result stands only for a clean end with every check passed; any other
// stream is decoded again from its start by zlib, so that how far a damaged strip goes
// and why it stops stay zlib's.
#pragma once

#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

// The block through which inflate hands bytes to a sink that keeps its memory.
inline constexpr std::size_t DeflateStagingSize = 16384;

// How large a strip may be to be decoded whole. A strip whose source or sink is not
// memory already is gathered into blocks of these sizes, taken on the first such strip
// of a file; a source that knows its strip is longer streams it from the first byte.
// A wholeCoded of 0 streams every strip.
struct DeflateLimits {
    std::size_t wholeCoded = std::size_t{1} << 20;
    std::size_t wholeDecoded = std::size_t{1} << 20;
};

// What decoding keeps from strip to strip of a file: libdeflate's decompressor, ISA-L's
// state with its history, zlib's stream with its window, the staging block, and the
// blocks for whole strips.
class DeflateState {
public:
    DeflateState() = default;
    ~DeflateState();
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;

    // Allocates all but the blocks for whole strips, so that streaming allocates
    // nothing; false when memory is short; true at once when prepared before.
    bool Prepare();
    bool Prepared() const { return streamOpen_; }
    // True when zlib could not get memory while decoding (it allocates nothing after
    // Prepare, so this marks a zlib that behaves otherwise).
    bool MemoryShort() const { return memoryShort_; }

    DeflateLimits limits;

    libdeflate_decompressor* Whole() const { return whole_.get(); }
    z_stream& Stream() { return stream_; }
    inflate_state& Fast() { return *fast_; }
    // True when the last streamed strip was decoded by zlib rather than ISA-L.
    bool LastStreamedByZlib() const { return lastByZlib_; }
    void MarkStreamedBy(bool zlib) { lastByZlib_ = zlib; }
    std::uint8_t* Staging() const { return staging_.get(); }
    void MarkMemoryShort() { memoryShort_ = true; }
    // The blocks for whole strips, sized by limits; null when memory is short (the
    // strip then streams).
    std::uint8_t* CodedBlock();
    std::uint8_t* DecodedBlock();

private:
    struct FreeDecompressor {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
        std::uint8_t* Sized(std::size_t wanted);
    };
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> whole_;
    std::unique_ptr<std::uint8_t[]> staging_;
    std::unique_ptr<inflate_state> fast_;
    Block coded_, decoded_;
    z_stream stream_{};
    bool streamOpen_ = false;
    bool memoryShort_ = false;
    bool lastByZlib_ = false;
};

namespace deflate_detail {

// zlib counts in unsigned int; larger spans go in pieces.
inline constexpr std::size_t ZlibChunk = UINT_MAX;

inline std::size_t Smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// The bytes of a stream: first those already in memory (all of them for a source that
// reads ahead), then the rest of the source.
struct Lead {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool rest = false;   // the source may hold more after them
};

// Hands out a stream's bytes a span at a time: the lead's, then the source's blocks.
template <class Source>
struct Spans {
    const Lead& lead;
    Source& source;
    std::size_t fed = 0;   // of the lead
    std::uint8_t bytewise[256] = {};   // for a source that gives only single bytes

    // The next span's size, 0 once the bytes are used up.
    std::size_t Next(const std::uint8_t*& span) {
        span = nullptr;
        std::size_t size = 0;
        if (fed < lead.size) {
            span = lead.bytes + fed;
            size = Smaller(lead.size - fed, ZlibChunk);
            fed += size;
        } else if (lead.rest) {
            if constexpr (TakesSpans<Source>) {
                size = source.Take(span, ZlibChunk);
            } else {
                for (int byte; size < sizeof bytewise && (byte = source.NextByte()) != EndOfData;)
                    bytewise[size++] = static_cast<std::uint8_t>(byte);
                span = bytewise;
            }
        }
        return size;
    }
};

// Inflates into any sink. The input comes in the source's blocks (from a source that
// reads ahead, exactly the bytes the stream used are taken); the output goes straight
// into a sink's memory where it has some, as much as it has room for at a time, and
// through the staging block otherwise. zlib leaves the Adler-32 check to libdeflate's,
// which is several times faster.
template <class Source, class Sink>
DecodeStatus Inflate(DeflateState& state, const Lead& lead, Source& source, Sink& sink) {
    z_stream& z = state.Stream();
    inflateReset(&z);
    z.next_in = nullptr;
    z.avail_in = 0;

    // Input. The checksum is the last four bytes the stream used, which may lie in
    // the spans before the last one: `last` keeps their final bytes.
    Spans<Source> spans{lead, source};
    bool dry = false;
    const std::uint8_t* span = nullptr;
    std::size_t spanSize = 0;
    std::uint32_t last = 0;
    auto keepLast = [&last](const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = n > 4 ? n - 4 : 0; i < n; ++i) last = last << 8 | bytes[i];
    };
    // The span before is used up; span and spanSize change only when bytes come.
    auto feed = [&]() {
        keepLast(span, spanSize);
        spanSize = spans.Next(span);
        if (spanSize == 0) {
            span = nullptr;
            return false;
        }
        z.next_in = const_cast<Bytef*>(span);
        z.avail_in = static_cast<uInt>(spanSize);
        return true;
    };

    // Output. Once the sink is full, one more byte of room tells a stream that has
    // more to give from one that is done.
    std::uint8_t probe = 0;
    std::uint8_t* const staging = WritesInPlace<Sink> ? nullptr : state.Staging();
    std::uint32_t check = 1;

    auto finish = [&](DecodeStatus status) {
        if constexpr (ReadsAhead<Source>) source.Skip(spans.fed - z.avail_in);
        return status;
    };

    for (;;) {
        if (z.avail_in == 0 && !dry) dry = !feed();
        std::size_t room = 0;
        if constexpr (WritesInPlace<Sink>) {
            room = sink.Room();
            z.next_out = room == 0 ? &probe : sink.Next();
            z.avail_out = room == 0 ? 1u : static_cast<uInt>(Smaller(room, ZlibChunk));
        } else {
            z.next_out = staging;
            z.avail_out = static_cast<uInt>(DeflateStagingSize);
        }
        const uInt before = z.avail_out;
        const int result = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = before - z.avail_out;
        if (produced > 0) {
            const std::uint8_t* made = z.next_out - produced;
            if constexpr (WritesInPlace<Sink>) {
                if (room == 0) return finish(DecodeStatus::sinkFull);
                check = libdeflate_adler32(check, made, produced);
                sink.Advance(produced);
            } else {
                check = libdeflate_adler32(check, made, produced);
                const auto kept = sink.Written();
                sink.PutBytes(made, produced);
                if (sink.Written() - kept != produced) return finish(DecodeStatus::sinkFull);
            }
        }
        switch (result) {
            case Z_OK:
            case Z_BUF_ERROR:
                break;
            case Z_STREAM_END:
                if (span != nullptr) keepLast(span, static_cast<std::size_t>(z.next_in - span));
                return finish(last == check ? DecodeStatus::ok : DecodeStatus::badCode);
            case Z_MEM_ERROR:
                state.MarkMemoryShort();
                return finish(DecodeStatus::truncated);
            default:   // a damaged stream, or one that asks for a preset dictionary
                return finish(DecodeStatus::badCode);
        }
        // The bytes ran out before the checksum: a strip already complete stands.
        if (z.avail_in == 0 && dry) {
            bool full = false;
            if constexpr (WritesInPlace<Sink>) full = sink.Room() == 0;
            else full = sink.Full();
            return finish(full ? DecodeStatus::ok : DecodeStatus::truncated);
        }
    }
}

// The two header bytes as zlib and libdeflate take them: Deflate, a window of at most
// 32 KiB, no preset dictionary, and the check. ISA-L lets a larger window through.
inline bool ZlibHeaderSound(std::uint8_t cmf, std::uint8_t flg) {
    return (cmf & 0x0F) == 8 && cmf >> 4 <= 7 && (flg & 0x20) == 0 && (cmf << 8 | flg) % 31 == 0;
}

// What ISA-L can stream: a source it can give back exactly what it used to, or start
// again from; a sink whose memory it can write, restarted when it is a window.
template <class Source, class Sink>
concept StreamsFast =
    (ReadsAhead<Source> || requires(Source& source) { source.Rewind(); }) && WritesInPlace<Sink> &&
    (!TellsWhatIsLeft<Sink> || requires(Sink& sink) { sink.Restart(); });

// Inflates through ISA-L; true for a clean end with every check passed, with the
// source and sink as zlib would leave them. False for any other stream, with nothing
// taken from a source that reads ahead and nothing counted in a memory sink; a window
// sink then holds part of the strip and a source without read-ahead is part way in,
// so the caller starts both again.
template <class Source, class Sink>
bool InflateFast(DeflateState& state, const Lead& lead, Source& source, Sink& sink) {
    inflate_state& s = state.Fast();
    isal_inflate_reset(&s);
    s.crc_flag = ISAL_ZLIB;   // checks the Adler-32 as well
    s.next_in = nullptr;
    s.avail_in = 0;

    Spans<Source> spans{lead, source};
    std::size_t headSeen = 0;   // the first two bytes, for the checks ISA-L leaves out
    std::uint8_t head[2] = {0, 0};
    bool dry = false;
    auto feed = [&]() {
        const std::uint8_t* span = nullptr;
        const std::size_t spanSize = spans.Next(span);
        if (spanSize == 0) return false;
        for (std::size_t i = 0; headSeen < 2 && i < spanSize; ++i) head[headSeen++] = span[i];
        s.next_in = const_cast<std::uint8_t*>(span);
        s.avail_in = static_cast<std::uint32_t>(spanSize);
        return true;
    };

    // Into fixed memory the bytes are counted once the stream has passed; a window
    // goes out as it fills. Once the strip is full, one byte of room tells a stream
    // that has more to give.
    constexpr bool window = TellsWhatIsLeft<Sink>;
    std::uint8_t* const memory = sink.Next();
    const std::size_t capacity = sink.Room();
    std::size_t written = 0;
    std::uint8_t probe = 0;
    for (;;) {
        if (s.avail_in == 0 && !dry) dry = !feed();
        const std::size_t room = window ? sink.Room() : capacity - written;
        std::uint8_t* const to = room == 0 ? &probe : window ? sink.Next() : memory + written;
        s.next_out = to;
        s.avail_out = room == 0 ? 1u : static_cast<std::uint32_t>(Smaller(room, ZlibChunk));
        const std::uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
        const int result = isal_inflate(&s);
        const std::size_t produced = outBefore - s.avail_out;
        if (produced > 0) {
            if (room == 0) return false;
            if constexpr (window) sink.Advance(produced);
            else written += produced;
        }
        if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT && result != ISAL_OUT_OVERFLOW) return false;
        if (s.block_state == ISAL_BLOCK_FINISH) break;
        if (s.avail_in == 0 && dry) return false;
        // Input and room both there and neither used: a state it cannot leave.
        if (produced == 0 && s.avail_in == inBefore && s.avail_in != 0) return false;
    }
    if (headSeen < 2 || !ZlibHeaderSound(head[0], head[1]) || s.tmp_in_size != 0) return false;
    if constexpr (!window) sink.Advance(written);
    // Whole bytes it read ahead into its bit buffer go back with the rest of the span.
    if constexpr (ReadsAhead<Source>) {
        const std::size_t unused = s.avail_in + static_cast<std::size_t>(s.read_in_length > 0 ? s.read_in_length / 8 : 0);
        source.Skip(spans.fed - unused);
    }
    return true;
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
    using namespace deflate_detail;
    const DeflateLimits& limits = state.limits;
    Lead lead;
    bool longer = false;   // than the coded block: the strip streams from its first byte
    if constexpr (ReadsInto<Source>) longer = source.Remaining() > limits.wholeCoded;
    if constexpr (ReadsAhead<Source>) {
        lead.size = source.Peek(lead.bytes);
    } else if (limits.wholeCoded != 0 && !longer) {
        if (std::uint8_t* block = state.CodedBlock()) {
            bool ended = false;
            lead.size = Gather(source, block, limits.wholeCoded, ended);
            lead.bytes = block;
            lead.rest = !ended;
        } else {
            lead.rest = true;
        }
    } else {
        lead.rest = true;
    }
    if (limits.wholeCoded != 0 && !lead.rest && lead.size <= limits.wholeCoded) {
        std::size_t used = 0, produced = 0;
        if constexpr (WritesInPlace<Sink>) {
            // A strip longer than the window cannot be decoded whole into it.
            bool fits = true;
            if constexpr (TellsWhatIsLeft<Sink>) fits = sink.Left() <= sink.Room();
            if (fits && libdeflate_zlib_decompress_ex(state.Whole(), lead.bytes, lead.size, sink.Next(), sink.Room(),
                                                      &used, &produced) == LIBDEFLATE_SUCCESS) {
                if constexpr (ReadsAhead<Source>) source.Skip(used);
                sink.Advance(produced);
                return DecodeStatus::ok;
            }
        } else if (std::uint8_t* block = state.DecodedBlock()) {
            if (libdeflate_zlib_decompress_ex(state.Whole(), lead.bytes, lead.size, block, limits.wholeDecoded, &used,
                                              &produced) == LIBDEFLATE_SUCCESS) {
                if constexpr (ReadsAhead<Source>) source.Skip(used);
                const auto before = sink.Written();
                sink.PutBytes(block, produced);
                return sink.Written() - before == produced ? DecodeStatus::ok : DecodeStatus::sinkFull;
            }
        }
    }
    if constexpr (StreamsFast<Source, Sink>) {
        if (InflateFast(state, lead, source, sink)) {
            state.MarkStreamedBy(false);
            return DecodeStatus::ok;
        }
        if constexpr (!ReadsAhead<Source>) {
            // The lead came from the source: all of it is read again.
            source.Rewind();
            lead = Lead{nullptr, 0, true};
        }
        if constexpr (TellsWhatIsLeft<Sink>) sink.Restart();
    }
    state.MarkStreamedBy(true);
    return Inflate(state, lead, source, sink);
}

// Compression 8, and 32946 as the same.
extern const Codec DeflateCodec;

}  // namespace imgwork
