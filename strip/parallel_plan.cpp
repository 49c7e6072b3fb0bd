#include "strip/parallel_plan.h"

#include <algorithm>
#include <thread>

#include "codec/codec.h"
#include "strip/decoder_state.h"
#include "strip/lzw_split.h"

namespace imgwork {

unsigned DecodeThreads(unsigned requested) {
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 1;
    return requested == 0 ? cores : std::min(requested, cores);
}

ParallelPlan PlanFor(const TIFFIMG& handle, std::uint64_t stripBytes, bool inMemory) {
    const unsigned threads = DecodeThreads(handle.ctx->threads);
    if (threads < 2) return {};
    const Codec* codec = CodecOf(handle);
    // A few strips large enough to share out go faster one at a time on every thread
    // than side by side on a few.
    if (!inMemory && !handle.stripInfo->layout.active && codec != nullptr && codec->sharesOneStrip &&
        handle.stripsPerImage < threads && stripBytes >= 2 * LzwSplit::MinGroupBytes)
        return {PlanKind::split, threads - 1, 0};
    return {PlanKind::queue, threads - 1, 0};
}

ParallelPlan SplitPlanFor(const TIFFIMG& handle, std::uint64_t stripBytes, std::uint32_t byteCount) {
    ParallelPlan plan = PlanFor(handle, stripBytes, false);
    if (plan.kind != PlanKind::split) return plan;
    // A long stream's scan is what the workers wait for: up to half the threads beside
    // the reader scan parts of it ahead, the rest decode.
    const std::uint64_t parts = byteCount / LzwSplit::MinScanPart;
    const unsigned helpers = static_cast<unsigned>(
        std::min<std::uint64_t>({LzwSplit::MaxScanHelpers, parts > 0 ? parts - 1 : 0, plan.workers / 2}));
    plan.scanHelpers = helpers;
    plan.workers -= helpers;
    return plan;
}

}  // namespace imgwork
