/*
 * Keeps decoder states in a fixed set of slots keyed by the function that makes them, so codecs
 * naming the same function share one state from strip to strip. PrepareCodec creates a state on
 * first need; CodecStateOf only looks it up, so it gives null until then.
 */
#include "strip/dispatch.h"

#include "strip/decoder_state.h"

namespace imgwork {

CodecState* CodecStates::Find(MakeCodecState make) const {
    for (const Slot& slot : slots_)
        if (slot.make == make) return slot.state.get();
    return nullptr;
}

CodecState* CodecStates::Get(MakeCodecState make) {
    if (CodecState* state = Find(make)) return state;
    for (Slot& slot : slots_) {
        if (slot.make != nullptr) continue;
        slot.state = make();
        if (!slot.state) return nullptr;
        // Set only once the state exists, so a failed make leaves the slot free for a later call.
        slot.make = make;
        return slot.state.get();
    }
    // Every slot taken (no file has this many kinds): the oldest goes.
    slots_[0].state.reset();
    slots_[0].state = make();
    // After a failed make the null key marks the slot free again.
    slots_[0].make = slots_[0].state ? make : nullptr;
    return slots_[0].state.get();
}

void CodecStates::Clear() {
    for (Slot& slot : slots_) {
        slot.state.reset();
        slot.make = nullptr;
    }
}

CodecState* CodecStateOf(const TIFFIMG& handle, const Codec& codec) {
    if (handle.ctx == nullptr || !handle.ctx->work || codec.makeState == nullptr) return nullptr;
    return handle.ctx->work->codecStates.Find(codec.makeState);
}

// On false, memoryShort tells a lack of memory from a codec that was not ready for another reason.
bool PrepareCodec(TIFFIMG& handle, const Codec* codec, std::uint16_t width, bool& memoryShort) {
    memoryShort = false;
    if (codec == nullptr || codec->makeState == nullptr) return true;
    CodecState* state = handle.ctx->work->codecStates.Get(codec->makeState);
    if (state == nullptr) {
        memoryShort = true;
        return false;
    }
    if (codec->prepare == nullptr) return true;
    const Prepared prepared = codec->prepare(handle, *state, width);
    memoryShort = prepared == Prepared::memoryShort;
    return prepared == Prepared::ready;
}

std::uint64_t CodecWorkerBytes(const TIFFIMG& handle, const Codec* codec, std::uint64_t stripBytes, bool intoFile) {
    return codec != nullptr && codec->workerBytes != nullptr ? codec->workerBytes(handle, stripBytes, intoFile) : 0;
}

}  // namespace imgwork
