#include "codec/lzw.h"

#include <memory>
#include <new>

#include "codec/io.h"
#include "strip/decoder_state.h"

namespace imgwork {

namespace {

// The string table, 200 KB: written before it is read, so that pages a strip never
// touches cost nothing.
struct LzwState final : CodecState {
    LzwTable table;
};

CodecStatePtr MakeLzwState() { return CodecStatePtr(new (std::nothrow) LzwState); }

std::uint64_t LzwWorkerBytes(const TIFFIMG&, std::uint64_t, bool intoFile) {
    // Into memory the decoder touches only the places of its strings.
    return intoFile ? sizeof(LzwTable) : sizeof(LzwTable::placed) + (8u << 10);
}

const Codec* LzwForStrip(const Codec& self, const TIFFIMG& image, const std::uint8_t* first, std::size_t held) {
    // Old-style LZW shows in the strip's first bytes, where the extended reading looks for it.
    const bool extended = image.ctx != nullptr && image.ctx->reading == Reading::Extended;
    return extended && IsOldStyleLzw(first, held) ? &LzwOldCodec : &self;
}

struct Lzw {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeLzwThroughWindow(StateOf<LzwState>(call).table, source, sink);
    }
};

struct LzwOld {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeLzwOld(StateOf<LzwState>(call).table, source, sink);
    }
};

}  // namespace

// A code takes 9 bits at least and gives a string of at most 4096 bytes.
constexpr Expansion LzwExpansion{true, 4096, 0, 4096};

const Codec LzwCodec{
    .predictor = true,
    .writesInPlace = true,
    .sharesOneStrip = true,
    .expansion = LzwExpansion,
    .makeState = &MakeLzwState,
    .workerBytes = &LzwWorkerBytes,
    .forStrip = &LzwForStrip,
    .decode = MakeDecodeTable<Lzw>(),
    .cost = {0.4, 1.3, 0.12},
};

const Codec LzwOldCodec{
    .predictor = true,
    .writesInPlace = true,
    .expansion = LzwExpansion,
    .makeState = &MakeLzwState,
    .workerBytes = &LzwWorkerBytes,
    .decode = MakeDecodeTable<LzwOld>(),
    .cost = {0.4, 1.3, 0.12},
};

bool AllocateLzwTable(ImgContext& ctx) {
    return ctx.work && ctx.work->codecStates.Get(&MakeLzwState) != nullptr;
}

LzwTable* LzwTableOf(ImgContext& ctx) {
    if (!ctx.work) return nullptr;
    CodecState* state = ctx.work->codecStates.Find(&MakeLzwState);
    return state != nullptr ? &static_cast<LzwState*>(state)->table : nullptr;
}

}  // namespace imgwork
