#include "codec/zstd.h"

#define ZSTD_STATIC_LINKING_ONLY   // ZSTD_createDCtx_advanced
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "codec/library_parts.h"
#include "codec/mapped_memory.h"

namespace imgwork {

namespace {

// The largest window log a strip of at most HistoryLimit bytes may declare: zstd's own
// default for frames it decodes. A larger strip's window is in a mapped file, so any
// window the format allows.
constexpr int AnyWindowLog = 27;
constexpr int MappedWindowLog = ZSTD_WINDOWLOG_MAX_64;
// zstd's context and its input block stay on the heap; its window goes to the file.
constexpr std::size_t MappedThreshold = std::size_t{1} << 20;
constexpr std::size_t MappedStep = std::size_t{16} << 10;

}  // namespace

struct ZstdState::Context {
    struct Free {
        void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
    };
    std::unique_ptr<ZSTD_DCtx, Free> dctx;
    // For strips of more than HistoryLimit bytes: the arena goes after the context.
    MappedArena arena{MappedThreshold};
    std::unique_ptr<ZSTD_DCtx, Free> mappedDctx;
    ZSTD_DCtx* current = nullptr;
    std::uint8_t magic[4] = {};
    std::size_t magicSeen = 0;
    bool magicChecked = false;
    // The frame's header (18 bytes at most) and what the frame has put out: zstd checks
    // the declared content size only where it decodes a frame in one pass, so a frame
    // fed in pieces is held to it here.
    std::uint8_t header[18] = {};
    std::size_t headerSeen = 0;
    std::uint64_t produced = 0;
};

ZstdState::ZstdState() = default;
ZstdState::~ZstdState() = default;

bool ZstdState::Prepare() {
    if (context_ && context_->dctx) return Staging() != nullptr;
    if (!context_) context_.reset(new (std::nothrow) Context);
    if (!context_) return false;
    context_->dctx.reset(ZSTD_createDCtx());
    return context_->dctx && Staging() != nullptr;
}

bool ZstdState::Begin(std::uint64_t decodedBytes) {
    if (!context_ || !context_->dctx) return false;
    Context& c = *context_;
    const bool mapped = decodedBytes > HistoryLimit;
    if (mapped && !c.mappedDctx) {
        const ZSTD_customMem memory{&MappedArena::AllocateHook, &MappedArena::FreeHook, &c.arena};
        c.mappedDctx.reset(ZSTD_createDCtx_advanced(memory));
        if (!c.mappedDctx) return false;
    }
    c.current = mapped ? c.mappedDctx.get() : c.dctx.get();
    ZSTD_DCtx_reset(c.current, ZSTD_reset_session_and_parameters);
    c.magicSeen = 0;
    c.magicChecked = false;
    c.headerSeen = 0;
    c.produced = 0;
    const int log = mapped ? MappedWindowLog : AnyWindowLog;
    return !ZSTD_isError(ZSTD_DCtx_setParameter(c.current, ZSTD_d_windowLogMax, log));
}

StreamStep ZstdState::Run(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    // zstd decodes a frame that lies whole in one call's input in one pass, which refuses
    // frames its streaming takes (an RLE block of no bytes without its byte); the first
    // byte alone keeps every strip on the streaming path, however its bytes come.
    if (context_->magicSeen == 0) inSize = std::min<std::size_t>(inSize, 1);
    ZSTD_inBuffer input{in, inSize, 0};
    Context& c = *context_;
    // A mapped window is read back where the frame refers to it. zstd decodes a block
    // (128 KiB at most) whole into its window, so a bounded step lets the pages a block
    // touched leave before the next.
    if (c.current != c.dctx.get() && outSize > MappedStep) outSize = MappedStep;
    ZSTD_outBuffer output{out, outSize, 0};
    const std::size_t result = ZSTD_decompressStream(c.current, &output, &input);
    StreamStep step{input.pos, output.pos, StreamEnd::more};
    // What the window took in since the last time leaves the process; what the frame
    // refers to again comes back from the file.
    if (c.current == c.mappedDctx.get()) c.arena.DropBeyond(ResidentAllowance);
    // The strip is one frame of today's format. zstd would also take the formats before
    // 1.0, whose decoders put out bytes they never decoded; no frame puts anything out
    // before its magic number has passed.
    for (std::size_t i = 0; c.magicSeen < sizeof c.magic && i < input.pos; ++i) c.magic[c.magicSeen++] = in[i];
    for (std::size_t i = 0; c.headerSeen < sizeof c.header && i < input.pos; ++i) c.header[c.headerSeen++] = in[i];
    c.produced += output.pos;
    if (c.magicSeen == sizeof c.magic && !c.magicChecked) {
        c.magicChecked = true;
        const std::uint32_t magic = std::uint32_t{c.magic[0]} | std::uint32_t{c.magic[1]} << 8 |
                                    std::uint32_t{c.magic[2]} << 16 | std::uint32_t{c.magic[3]} << 24;
        if (magic != ZSTD_MAGICNUMBER) return {step.used, 0, StreamEnd::damaged};
    }
    if (ZSTD_isError(result)) {
        const ZSTD_ErrorCode code = ZSTD_getErrorCode(result);
        step.end = code == ZSTD_error_memory_allocation || code == ZSTD_error_frameParameter_windowTooLarge
                       ? StreamEnd::memoryShort
                       : StreamEnd::damaged;
    } else if (result == 0) {
        const unsigned long long declared = ZSTD_getFrameContentSize(c.header, c.headerSeen);
        const bool known = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR;
        step.end = known && declared != c.produced ? StreamEnd::damaged : StreamEnd::ended;
    }
    return step;
}

std::uint64_t ZstdState::WorkerBytes(std::uint64_t decodedBytes) {
    // The context with its block buffers, the staging block and the history the strip
    // fills: a larger strip's, in the file, what it touched since the last Drop.
    return (std::uint64_t{400} << 10) + CodecStagingSize + std::min(decodedBytes, HistoryLimit);
}

// A block of one byte repeated is four stored bytes for 128 KiB, the most a block gives.
const Codec ZstdCodec{
    .predictor = true,
    .expansion = {true, std::uint64_t{32} << 10, 0, 0},
    .makeState = &MakeLibraryState<ZstdState>,
    .prepare = &PrepareLibraryState<ZstdState>,
    .workerBytes = &LibraryWorkerBytes<ZstdState>,
    .decode = MakeDecodeTable<StreamKernel<ZstdState>>(),
};

}  // namespace imgwork
