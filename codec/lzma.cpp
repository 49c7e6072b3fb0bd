#include "codec/lzma.h"

#include <lzma.h>

#include <algorithm>

#include "codec/library_parts.h"
#include "codec/mapped_memory.h"

namespace imgwork {

namespace {

// liblzma's own state beside the dictionary: the LZMA2 decoder's probabilities and the
// stream's index and checks.
constexpr std::uint64_t StreamOverhead = std::uint64_t{256} << 10;
// A larger strip's dictionary is in a mapped file: any size the format allows.
constexpr std::uint64_t MappedLimit = (std::uint64_t{4} << 30) + StreamOverhead;
// liblzma's probabilities and index stay on the heap; the dictionary goes to the file.
constexpr std::size_t MappedThreshold = std::size_t{1} << 20;
constexpr std::size_t MappedStep = 256;

void* AllocateMapped(void* arena, std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return MappedArena::AllocateHook(arena, count * size);
}

}  // namespace

struct LzmaState::Stream {
    lzma_stream z = LZMA_STREAM_INIT;
    bool open = false;
    ~Stream() {
        if (open) lzma_end(&z);
    }
};

// The stream for strips of more than HistoryLimit bytes, its allocator beside it.
struct LzmaState::MappedStream {
    MappedArena arena{MappedThreshold};
    lzma_allocator allocator{&AllocateMapped, &MappedArena::FreeHook, &arena};
    Stream stream;
    MappedStream() { stream.z.allocator = &allocator; }
};

LzmaState::LzmaState() = default;
LzmaState::~LzmaState() = default;

bool LzmaState::Prepare() {
    if (!stream_) stream_.reset(new (std::nothrow) Stream);
    return stream_ && Staging() != nullptr;
}

bool LzmaState::Begin(std::uint64_t decodedBytes) {
    if (!stream_) return false;
    const bool mapped = decodedBytes > HistoryLimit;
    if (mapped && !mapped_) mapped_.reset(new (std::nothrow) MappedStream);
    if (mapped && !mapped_) return false;
    current_ = mapped ? &mapped_->stream : stream_.get();
    const std::uint64_t limit = mapped ? MappedLimit : DictionaryLimit + StreamOverhead;
    // The same stream again: liblzma keeps its allocations where the sizes agree.
    if (lzma_stream_decoder(&current_->z, limit, 0) != LZMA_OK) return false;
    current_->open = true;
    return true;
}

StreamStep LzmaState::Run(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    lzma_stream& z = current_->z;
    // A mapped dictionary is read back where the stream refers to it: a bounded step
    // bounds the pages one step can touch.
    if (current_ != stream_.get() && outSize > MappedStep) outSize = MappedStep;
    z.next_in = in;
    z.avail_in = inSize;
    z.next_out = out;
    z.avail_out = outSize;
    const lzma_ret result = lzma_code(&z, LZMA_RUN);
    StreamStep step{inSize - z.avail_in, outSize - z.avail_out, StreamEnd::more};
    // What the dictionary took in since the last time leaves the process; what the
    // stream refers to again comes back from the file.
    if (mapped_ && current_ == &mapped_->stream) mapped_->arena.DropBeyond(ResidentAllowance);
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

// A range coder's likeliest decision takes at least 0.022 bits and a match of 273 bytes
// fourteen of them: some 7,100 bytes for each stored byte at most.
const Codec LzmaCodec{
    .predictor = true,
    .expansion = {true, std::uint64_t{8} << 10, 0, 0},
    .makeState = &MakeLibraryState<LzmaState>,
    .prepare = &PrepareLibraryState<LzmaState>,
    .workerBytes = &LibraryWorkerBytes<LzmaState>,
    .decode = MakeDecodeTable<StreamKernel<LzmaState>>(),
};

}  // namespace imgwork
