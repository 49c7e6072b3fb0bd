// The one place where a strip's bytes meet their codec: ReadStrip calls it for every
// strip, and any other piece of an image (a tile's rows) can call it the same way.
#pragma once

#include <tuple>

#include "codec/codec.h"
#include "codec/none.h"
#include "tiff/imgwork.h"

namespace imgwork {

// The strip's outcome from how its decoding ended, by the codec's rule for damage.
inline StripOutcome OutcomeOf(const Codec& codec, DecodeStatus status) {
    switch (status) {
        case DecodeStatus::memoryShort: return {DecodeStatus::ok, false, true};
        case DecodeStatus::notThisImage: return {DecodeStatus::badCode, false};
        case DecodeStatus::badCode: return {status, codec.onDamage == OnDamage::keepRows};
        case DecodeStatus::truncated: return {status, codec.onShortStream == OnDamage::keepRows};
        default: return {status, true};
    }
}

// Decodes one piece from source into sink through the codec PrepareCodec made ready
// (none: copied, as the detection let it through). The sink holds the piece's rows.
template <class Source, class Sink>
StripOutcome DecodeStrip(TIFFIMG& handle, const Codec* codec, const StripPiece& piece, Source& source, Sink& sink) {
    const Codec& c = codec != nullptr ? *codec : StoredCodec;
    CodecState* state = c.makeState != nullptr ? CodecStateOf(handle, c) : nullptr;
    if (c.makeState != nullptr && state == nullptr) return {DecodeStatus::ok, false, true};
    const CodecCall call{handle, state, piece};
    return OutcomeOf(c, std::get<DecodeFn<Source, Sink>>(c.decode)(call, source, sink));
}

}  // namespace imgwork
