// How many threads a conversion's strips are decoded on. Threads cost the reader a
// wait and a wake for every hand-over and each new thread its start, so by default
// they are taken only where the decoding they take off the reader outweighs that: the
// compression's cost per byte against the conversion's, the bytes in the file, and the
// cores that nothing else runs on at the time. A thread count the caller asked for is
// taken as asked, within the cores.
#pragma once

#include <cstdint>

#include "strip/compression_table.h"
#include "tiff/imgwork.h"

namespace imgwork {

// Cores this process may run on, less those that other work keeps busy now (the
// runnable threads and the load of the last minute); at least 1, the caller's own.
unsigned FreeCores();

// What a run of the image on one thread costs, in nanoseconds: decoding and converting.
struct DecodingCost {
    double decode = 0;    // the decoder's share, which workers can take
    double convert = 0;   // the reader's own: converting and writing the rows
};
DecodingCost CostOf(const TIFFIMG& handle, StripDecoder decoder, bool intoFile);

// The fewest workers (at most limit) within a small step of the fastest for work of
// this cost in pieces handed over batch at a time; none where they would not pay.
unsigned WorkersThatPay(const DecodingCost& cost, std::uint64_t pieces, unsigned batch, unsigned limit);

// Threads beside the reader's own to decode the image's strips or chunks, each a
// hand-over of batch pieces: none where they would not pay.
unsigned PlanWorkers(const TIFFIMG& handle, StripDecoder decoder, unsigned batch, bool intoFile);

// Threads in all for one large strip shared out by its codes (the reader's included).
unsigned PlanSplitThreads(const TIFFIMG& handle);

// Strips or chunks of stripBytes a worker takes at once.
unsigned BatchOf(std::uint64_t stripBytes, bool intoFile);

}  // namespace imgwork
