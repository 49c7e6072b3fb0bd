#include "codec/lzma.h"

#include <lzma.h>

#include <algorithm>

#include "codec/library_parts.h"

namespace imgwork {

namespace {

// liblzma's own state beside the dictionary: the LZMA2 decoder's probabilities and the
// stream's index and checks.
constexpr std::uint64_t StreamOverhead = std::uint64_t{256} << 10;

}  // namespace

struct LzmaState::Stream {
    lzma_stream z = LZMA_STREAM_INIT;
    bool open = false;
    ~Stream() {
        if (open) lzma_end(&z);
    }
};

LzmaState::LzmaState() = default;
LzmaState::~LzmaState() = default;

bool LzmaState::Prepare() {
    if (!stream_) stream_.reset(new (std::nothrow) Stream);
    return stream_ && Staging() != nullptr;
}

bool LzmaState::Begin(std::uint64_t decodedBytes) {
    if (!stream_) return false;
    const std::uint64_t limit = (decodedBytes <= HistoryLimit ? DictionaryLimit : HistoryLimit) + StreamOverhead;
    // The same stream again: liblzma keeps its allocations where the sizes agree.
    if (lzma_stream_decoder(&stream_->z, limit, 0) != LZMA_OK) return false;
    stream_->open = true;
    return true;
}

StreamStep LzmaState::Run(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    lzma_stream& z = stream_->z;
    z.next_in = in;
    z.avail_in = inSize;
    z.next_out = out;
    z.avail_out = outSize;
    const lzma_ret result = lzma_code(&z, LZMA_RUN);
    StreamStep step{inSize - z.avail_in, outSize - z.avail_out, StreamEnd::more};
    switch (result) {
        case LZMA_OK:
        case LZMA_BUF_ERROR:   // no progress this time; the caller tells why
            break;
        case LZMA_STREAM_END:
            step.end = StreamEnd::ended;
            break;
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR:
            step.end = StreamEnd::memoryShort;
            break;
        default:   // not .xz, damaged, a check that failed, options it does not know
            step.end = StreamEnd::damaged;
            break;
    }
    return step;
}

std::uint64_t LzmaState::WorkerBytes(std::uint64_t decodedBytes) {
    return StreamOverhead + CodecStagingSize + std::min(decodedBytes, HistoryLimit);
}

const Codec LzmaCodec{
    .predictor = true,
    .makeState = &MakeLibraryState<LzmaState>,
    .prepare = &PrepareLibraryState<LzmaState>,
    .workerBytes = &LibraryWorkerBytes<LzmaState>,
    .decode = MakeDecodeTable<StreamKernel<LzmaState>>(),
};

}  // namespace imgwork
