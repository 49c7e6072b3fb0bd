// The codec object's parts that the codecs built on a library share (codec/zstd.cpp
// and the others): the decoder's state kept in a CodecState, built on first use, made
// ready by its Prepare where it has one, its workers' bytes as it declares them, and
// its decoding for every source and sink. A codec's source puts them together in its
// Codec; only those sources include this header.
#pragma once

#include <new>

#include "codec/codec.h"
#include "codec/io.h"
#include "codec/library_codec.h"

namespace imgwork {

template <class State>
struct LibraryCodecState final : CodecState {
    State codec;
};

template <class State>
CodecStatePtr MakeLibraryState() {
    return CodecStatePtr(new (std::nothrow) LibraryCodecState<State>);
}

// State::Prepare(), or State::Prepare(image) for a decoder that reads the file's tags.
template <class State>
Prepared PrepareLibraryState(TIFFIMG& image, CodecState& state, std::uint16_t) {
    State& s = static_cast<LibraryCodecState<State>&>(state).codec;
    bool ready = true;
    if constexpr (requires { s.Prepare(image); }) ready = s.Prepare(image);
    else ready = s.Prepare();
    return ready ? Prepared::ready : Prepared::memoryShort;
}

template <class State>
std::uint64_t LibraryWorkerBytes(const TIFFIMG&, std::uint64_t stripBytes, bool) {
    return State::WorkerBytes(stripBytes);
}

// A stream decoder's strip: the piece's bytes through DecodeStreamedStrip.
template <class State>
struct StreamKernel {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        State& state = StateOf<LibraryCodecState<State>>(call).codec;
        const std::uint64_t owed = call.piece.decodedBytes;
        return EndedShort(DecodeStreamedStrip(state, source, sink, owed), sink, owed);
    }
};

// A whole-piece decoder's piece: its shape from State::ShapeOf(image, piece, shape)
// (false: no image this decoder decodes), then DecodeWhole.
template <class State>
struct WholeKernel {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        State& state = StateOf<LibraryCodecState<State>>(call).codec;
        typename State::Shape shape;
        if (!state.ShapeOf(call.image, call.piece, shape)) return DecodeStatus::notThisImage;
        const DecodeStatus status = DecodeWhole(state, source, sink, call.piece.byteCount, shape);
        return EndedShort(status, sink, call.piece.decodedBytes);
    }
};

}  // namespace imgwork
