// How a conversion's decoding is shared out over threads: not at all, strips (or
// chunks) decoded ahead by a queue of workers, or one large strip split among workers
// of its own (strip/strip_queue.h, strip/lzw_split.h). PIXFEED_THREADS, the context's
// threads, bounds every thread a plan runs, the reader's own included.
//
// Threads cost the reader a wait and a wake for every hand-over and each new thread its
// start, so without PIXFEED_THREADS they are taken only where the decoding they take
// off the reader outweighs that: the codec's cost per byte against the conversion's,
// the bytes in the file, and the cores that nothing else runs on at the time; and only
// as many as keep the CPU within a bound of one thread's.
//
// Whatever ran off the reader's path stands in for the serial decoding only where it
// cannot differ from it; ResultStands is that one rule, and anything it refuses is
// decoded again on the reader's path, so that rows, messages and status are those of a
// run on one thread.
#pragma once

#include <cstdint>

#include "tiff/imgwork.h"

namespace imgwork {

struct Codec;

enum class PlanKind : std::uint8_t { none, queue, split };

struct ParallelPlan {
    PlanKind kind = PlanKind::none;
    unsigned workers = 0;       // threads beside the reader that decode
    unsigned scanHelpers = 0;   // a split's threads that scan parts of its stream ahead
};

// Threads for decoding, the reader's own included: what the caller asked for (0: no
// preference), never more than the machine's cores.
unsigned DecodeThreads(unsigned requested);

// Cores this process may run on, less those that other work keeps busy now (the
// runnable threads and the load of the last minute); at least 1, the caller's own.
unsigned FreeCores();

// What a run of the image on one thread costs, in nanoseconds: decoding, which workers
// can take, and the reader's own converting and writing of the rows; and what rows
// decoded by a worker cost the reader more.
struct DecodingCost {
    double decode = 0;
    double convert = 0;
    double handOff = 0;
    double sideBySide = 0;   // the codec's (Codec::Cost)
};
DecodingCost CostOf(const TIFFIMG& handle, const Codec* codec, bool intoFile);

// The wall time and the CPU, in nanoseconds, of work of this cost in pieces handed over
// batch at a time to workers beside the reader (none: the reader alone).
struct PlanCost {
    double wall = 0;
    double cpu = 0;
};
PlanCost CostWith(const DecodingCost& cost, std::uint64_t pieces, unsigned batch, unsigned workers);

// The fewest workers (at most limit) within a small step of the fastest for work of
// this cost in pieces handed over batch at a time, at a bounded multiple of one
// thread's CPU; none where they would not pay.
unsigned WorkersThatPay(const DecodingCost& cost, std::uint64_t pieces, unsigned batch, unsigned limit);

// Strips or chunks of stripBytes that a worker of a queue takes at once.
unsigned BatchOf(std::uint64_t stripBytes, bool intoFile);

// The plan for the image's strips or chunks, each stripBytes decoded, into memory or
// into the temporary file.
ParallelPlan PlanFor(const TIFFIMG& handle, std::uint64_t stripBytes, bool inMemory);
// A split strip's plan, its threads shared between decoding and scanning its
// byteCount coded bytes.
ParallelPlan SplitPlanFor(const TIFFIMG& handle, std::uint64_t stripBytes, std::uint32_t byteCount);

// Threads beside the reader for work of its own on the converted rows, rowWorkNs in all
// (a colour transform): with PIXFEED_THREADS, its threads beside the reader shared with
// the decoding as their costs are; without, as many as keep that work within the
// reader's converting and writing. None where they would not pay. PlanFor leaves the
// ones the caller runs (StripState::rowHelpers) out of the decoding's threads.
unsigned RowHelpersFor(const TIFFIMG& handle, double rowWorkNs);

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
