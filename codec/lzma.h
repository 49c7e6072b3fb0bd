// LZMA decoding of one strip (Compression 34925): one .xz stream of LZMA2, its checks
// included. The predictor is left in the bytes for the caller.
//
// liblzma keeps a dictionary as large as the stream declares, and fills it from the
// start for each stream: what becomes resident is what the strip decodes, up to that
// size. A strip of at most HistoryLimit bytes may declare a dictionary of up to
// DictionaryLimit (preset 9 takes 64 MiB) in memory. A larger strip's dictionary, of
// any size the format allows, is in a mapped temporary file whose pages leave the
// process whenever it holds ResidentAllowance more than after the last time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "strip/decode_status.h"
#include "codec/codec.h"
#include "codec/library_codec.h"

namespace imgwork {

// Decoded through DecodeStreamedStrip.
class LzmaState {
public:
    static constexpr std::uint64_t HistoryLimit = std::uint64_t{2} << 20;
    static constexpr std::uint64_t DictionaryLimit = std::uint64_t{256} << 20;
    static constexpr std::uint64_t ResidentAllowance = std::uint64_t{1} << 20;

    LzmaState();
    ~LzmaState();
    LzmaState(const LzmaState&) = delete;
    LzmaState& operator=(const LzmaState&) = delete;

    // The stream and the staging block; false when memory is short.
    bool Prepare();
    // A new stream for a strip of decodedBytes; false when memory is short.
    bool Begin(std::uint64_t decodedBytes);
    StreamStep Run(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);
    std::uint8_t* Staging() { return staging_.Sized(CodecStagingSize); }

    // What a worker decoding strips of decodedBytes keeps, at most.
    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

private:
    struct Stream;
    struct MappedStream;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<MappedStream> mapped_;
    Stream* current_ = nullptr;
    CodecBlock staging_;
};

extern const Codec LzmaCodec;

}  // namespace imgwork
