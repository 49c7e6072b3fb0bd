#include "strip/deflate.h"

#include <new>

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

}  // namespace imgwork
