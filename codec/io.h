// For a codec's source: the sources and sinks its decoding is built for, complete, and
// the table of its decoding over every pair of them.
#pragma once

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/temp_file.h"

namespace imgwork {

namespace codec_detail {

template <class Kernel, class... Pairs>
constexpr DecodeTable DecodeTableOf(CodecIoList<Pairs...>) {
    return DecodeTable{&Kernel::template Decode<typename Pairs::Source, typename Pairs::Sink>...};
}

}  // namespace codec_detail

// Kernel has `template <class Source, class Sink> static DecodeStatus Decode(const
// CodecCall&, Source&, Sink&)`.
template <class Kernel>
constexpr DecodeTable MakeDecodeTable() {
    return codec_detail::DecodeTableOf<Kernel>(CodecIo{});
}

// The codec's own state type behind the call.
template <class State>
State& StateOf(const CodecCall& call) {
    return static_cast<State&>(*call.state);
}

}  // namespace imgwork
