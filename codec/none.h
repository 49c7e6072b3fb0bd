// No compression (Compression 1, and a file that gives none): the strip's bytes are its
// rows. Also what a strip whose compression detection let through without a codec
// goes through.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace imgwork {

extern const Codec StoredCodec;

// ok, or truncated when the source ends before byteCount bytes do.
template <class Source, class Sink>
DecodeStatus CopyStrip(Source& source, Sink& sink, std::uint32_t byteCount) {
    std::size_t left = byteCount;
    while (left > 0 && !sink.Full()) {
        const std::uint8_t* span = nullptr;
        const std::size_t n = source.Take(span, left);
        if (n == 0) return DecodeStatus::truncated;
        sink.PutBytes(span, n);
        left -= n;
    }
    return DecodeStatus::ok;
}

}  // namespace imgwork
