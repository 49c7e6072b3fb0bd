// ZSTD decoding of one strip (Compression 50000): one zstd frame. The predictor is left
// in the bytes for the caller.
//
// zstd keeps the frame's window behind what it has put out. It fills its buffer from
// the start for each frame, so what becomes resident is what the strip decodes, up to
// the window the frame declares: a strip of at most HistoryLimit bytes keeps its
// window in memory. A larger strip's window, of any size the format allows, is in a
// mapped temporary file whose pages leave the process whenever it holds ResidentAllowance more than after the last time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "strip/decode_status.h"
#include "codec/codec.h"
#include "codec/library_codec.h"

namespace imgwork {

// Decoded through DecodeStreamedStrip.
class ZstdState {
public:
    static constexpr std::uint64_t HistoryLimit = std::uint64_t{2} << 20;
    static constexpr std::uint64_t ResidentAllowance = std::uint64_t{1} << 20;

    ZstdState();
    ~ZstdState();
    ZstdState(const ZstdState&) = delete;
    ZstdState& operator=(const ZstdState&) = delete;

    // The decoder context and the staging block; false when memory is short.
    bool Prepare();
    // A new frame for a strip of decodedBytes.
    bool Begin(std::uint64_t decodedBytes);
    StreamStep Run(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);
    std::uint8_t* Staging() { return staging_.Sized(CodecStagingSize); }

    // What a worker decoding strips of decodedBytes keeps, at most.
    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    CodecBlock staging_;
};

extern const Codec ZstdCodec;

}  // namespace imgwork
