#include "codec/deflate.h"

#include <algorithm>
#include <new>

#include "codec/io.h"
#include "strip/decoder_state.h"

namespace imgwork {

DeflateState::~DeflateState() {
    if (streamOpen_) inflateEnd(&stream_);
}

bool DeflateState::Prepare() {
    if (streamOpen_) return true;
    if (!whole_) whole_.reset(libdeflate_alloc_decompressor());
    if (!staging_) staging_.reset(new (std::nothrow) std::uint8_t[DeflateStagingSize]);
    if (!fast_) fast_.reset(new (std::nothrow) inflate_state);
    if (!whole_ || !staging_ || !fast_) return false;
    isal_inflate_init(fast_.get());
    stream_ = z_stream{};
    if (inflateInit(&stream_) != Z_OK) return false;
    // The Adler-32 check is made by the caller of inflate (see Inflate).
    if (inflateValidate(&stream_, 0) != Z_OK) {
        inflateEnd(&stream_);
        return false;
    }
    // zlib takes its window on the first bytes it puts out and keeps it through every
    // reset; one byte decoded here takes it now, so that no strip asks for memory.
    static constexpr std::uint8_t OneByte[] = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    std::uint8_t byte = 0xFF;
    stream_.next_in = const_cast<Bytef*>(OneByte);
    stream_.avail_in = sizeof OneByte;
    stream_.next_out = &byte;
    stream_.avail_out = 1;
    if (inflate(&stream_, Z_NO_FLUSH) != Z_STREAM_END || byte != 0) {
        inflateEnd(&stream_);
        return false;
    }
    streamOpen_ = true;
    return true;
}

std::uint8_t* DeflateState::Block::Sized(std::size_t wanted) {
    if (size != wanted) {
        bytes.reset(new (std::nothrow) std::uint8_t[wanted]);
        size = bytes ? wanted : 0;
    }
    return bytes.get();
}

std::uint8_t* DeflateState::CodedBlock() { return coded_.Sized(limits.wholeCoded); }

std::uint8_t* DeflateState::DecodedBlock() { return decoded_.Sized(limits.wholeDecoded); }

namespace {

struct DeflateCodecState final : CodecState {
    DeflateState deflate;
};

CodecStatePtr MakeDeflateState() { return CodecStatePtr(new (std::nothrow) DeflateCodecState); }

Prepared PrepareDeflate(TIFFIMG&, CodecState& state, std::uint16_t) {
    return static_cast<DeflateCodecState&>(state).deflate.Prepare() ? Prepared::ready : Prepared::memoryShort;
}

// libdeflate, zlib with its window and ISA-L; whole strips that are not in memory
// already are gathered into blocks of up to the limits, touched as far as a strip
// reaches.
std::uint64_t DeflateWorkerBytes(const TIFFIMG& image, std::uint64_t stripBytes, bool intoFile) {
    const DeflateLimits limits;
    const bool chunked = image.stripInfo->layout.active;
    std::uint64_t largest = limits.wholeCoded;
    if (!chunked) {
        largest = 0;
        for (const StripEntry& entry : image.stripInfo->stripTable)
            largest = std::max<std::uint64_t>(largest, entry.byteCount);
    }
    std::uint64_t bytes = (96u << 10) + sizeof(inflate_state);
    if (image.stripInfo->streamed || chunked) bytes += std::min<std::uint64_t>(limits.wholeCoded, largest);
    if (intoFile || chunked) bytes += std::min<std::uint64_t>(limits.wholeDecoded, stripBytes);
    return bytes;
}

struct Deflate {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        DeflateState& state = StateOf<DeflateCodecState>(call).deflate;
        const DecodeStatus status = DecodeDeflate(state, source, sink);
        if (state.MemoryShort()) return DecodeStatus::memoryShort;
        // A stream that ends before the strip's rows leaves the rest blank.
        const bool shortOfRows = sink.Written() < call.piece.decodedBytes;
        return status == DecodeStatus::ok && shortOfRows ? DecodeStatus::truncated : status;
    }
};

}  // namespace

// A match of 258 bytes from two bits of codes; the blocks' headers add nothing.
const Codec DeflateCodec{
    .predictor = true,
    .expansion = {true, 1032, 0, 1032},
    .makeState = &MakeDeflateState,
    .prepare = &PrepareDeflate,
    .workerBytes = &DeflateWorkerBytes,
    .decode = MakeDecodeTable<Deflate>(),
    .cost = {0.5, 5.0},
};

}  // namespace imgwork
