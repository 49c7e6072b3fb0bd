// How a conversion's decoding is shared out over threads: not at all, strips (or
// chunks) decoded ahead by a queue of workers, or one large strip split among workers
// of its own (strip/strip_queue.h, strip/lzw_split.h). PIXFEED_THREADS, the context's
// threads, bounds every thread a plan runs, the reader's own included.
//
// Whatever ran off the reader's path stands in for the serial decoding only where it
// cannot differ from it; ResultStands is that one rule, and anything it refuses is
// decoded again on the reader's path, so that rows, messages and status are those of a
// run on one thread.
#pragma once

#include <cstdint>

#include "tiff/imgwork.h"

namespace imgwork {

enum class PlanKind : std::uint8_t { none, queue, split };

struct ParallelPlan {
    PlanKind kind = PlanKind::none;
    unsigned workers = 0;       // threads beside the reader that decode
    unsigned scanHelpers = 0;   // a split's threads that scan parts of its stream ahead
};

// Threads for decoding, the reader's own included: what the caller asked for (0: no
// preference), never more than the machine's cores.
unsigned DecodeThreads(unsigned requested);

// The plan for the image's strips or chunks, each stripBytes decoded, into memory or
// into the temporary file.
ParallelPlan PlanFor(const TIFFIMG& handle, std::uint64_t stripBytes, bool inMemory);
// A split strip's plan, its threads shared between decoding and scanning its
// byteCount coded bytes.
ParallelPlan SplitPlanFor(const TIFFIMG& handle, std::uint64_t stripBytes, std::uint32_t byteCount);

// How a piece decoded off the reader's path came out.
struct OffPathResult {
    bool complete = false;    // as far as the serial decoding would take it: read, ended, every row there
    bool quiet = false;       // nothing reported, no failure or read error, memory had
    bool sourceHeld = true;   // the file still holds the bytes it was decoded from
};

inline bool ResultStands(const OffPathResult& result) {
    return result.complete && result.quiet && result.sourceHeld;
}

}  // namespace imgwork
