#include "strip/parallel_plan.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "codec/codec.h"
#include "strip/decoder_state.h"
#include "strip/lzw_split.h"

namespace imgwork {

namespace {

// The codecs' costs, and the conversion's below, were measured on 8,000 x 6,000 files:
// a decoder's time grows with the rows it makes and with the codes it reads (LZW of a
// photograph takes four times as long as LZW of a scan), the reader's with the bytes of
// converted rows it writes for each byte of decoded rows.
constexpr double ConvertNs = 0.1;
constexpr double ConvertedByteNs = 0.25;
// A new worker's start (its thread, its image and buffers, the first touch of its
// places) and one hand-over of a batch (the lock, and at times a wake).
constexpr double StartNs = 300e3;
constexpr double HandOverNs = 3e3;
// A reader that catches up with its workers sleeps until they have decoded a round of
// batches; it comes back this much later than the last of them. Workers that take more
// than this share of the reader's time to decode keep it waiting so.
constexpr double WakeNs = 50e3;
constexpr double WorkersAhead = 0.8;
// Less decoding than this is over before a woken core has come to it.
constexpr double LeastDecodeNs = 5e6;
// Rows through the temporary file: written by the decoders, read back by the reader.
constexpr double FileWriteNs = 0.3;
constexpr double FileReadNs = 0.2;
// Rows decoded on another core come to the reader's through the caches: this much for
// every byte, in the reader's time.
constexpr double HandOffNs = 0.25;
// A worker more must take this share of the time off, and all of them this much, at no
// more than this many times the CPU of one thread (below the bound that holds, for the
// machine's noise).
constexpr double StepGain = 0.02;
constexpr double TotalGain = 0.15;
constexpr double MostCpu = 1.4;
// Strips or chunks a hand-over takes: about this many bytes, within these counts.
constexpr std::uint64_t BatchBytes = 96u << 10;
constexpr unsigned MaxBatch = 32;

// The first number of the text at p, and where it ends.
double NumberAt(const char*& p, const char* end) {
    double v = 0;
    while (p < end && (*p < '0' || *p > '9')) ++p;
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    if (p < end && *p == '.') {
        double scale = 0.1;
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p, scale /= 10) v += (*p - '0') * scale;
    }
    return v;
}

}  // namespace

PlanCost CostWith(const DecodingCost& cost, std::uint64_t pieces, unsigned batch, unsigned workers) {
    const double serial = cost.decode + cost.convert;
    if (workers == 0) return {serial, serial};
    const double handOvers = static_cast<double>(pieces) / std::max(1u, batch) * HandOverNs;
    // The workers decode; the reader converts, and decodes only what no worker has begun,
    // which is little once they run.
    const double decoding = cost.decode * (1 + cost.sideBySide * workers);
    const double reader = cost.convert + cost.handOff;
    const double perWorker = decoding / workers;
    // A reader about as fast as its workers waits for them a round of batches at a time.
    const double waits =
        perWorker > reader * WorkersAhead ? static_cast<double>(pieces) / (std::max(1u, batch) * static_cast<double>(workers)) * WakeNs : 0;
    const double fixed = workers * StartNs + handOvers;
    return {std::max(reader, perWorker) + waits + fixed, decoding + reader + fixed};
}

unsigned WorkersThatPay(const DecodingCost& cost, std::uint64_t pieces, unsigned batch, unsigned limit) {
    const double serial = cost.decode + cost.convert;
    if (cost.decode < LeastDecodeNs) return 0;
    unsigned best = 0;
    double bestTime = serial;
    for (unsigned w = 1; w <= limit; ++w) {
        const PlanCost plan = CostWith(cost, pieces, batch, w);
        // CPU grows with every worker: none past the bound pays.
        if (plan.cpu > serial * MostCpu) break;
        // One worker may keep the reader waiting where two would not.
        if (plan.wall > bestTime * (1 - StepGain)) {
            if (best == 0 && w == 1) continue;
            break;
        }
        best = w;
        bestTime = plan.wall;
    }
    return bestTime <= serial * (1 - TotalGain) ? best : 0;
}

unsigned FreeCores() {
    unsigned cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
    // "0.52 0.58 0.59 3/467 12345": the last minute's load, then the threads runnable now
    // (this one among them).
    char text[128];
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cores;
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0) return cores;
    const char* p = text;
    const char* end = text + got;
    const double lastMinute = NumberAt(p, end);
    (void)NumberAt(p, end);
    (void)NumberAt(p, end);
    const double runnable = NumberAt(p, end);
    const double others = std::max(runnable - 1, lastMinute);
    const unsigned busy = others >= cores ? cores : static_cast<unsigned>(others + 0.5);
    return std::max(1u, cores - std::min(busy, cores));
}

DecodingCost CostOf(const TIFFIMG& handle, const Codec* codec, bool intoFile) {
    const StripInfo& info = *handle.stripInfo;
    const double decoded = static_cast<double>(info.rowBytes) * handle.imageLength;
    // The stored bytes are at most the file's.
    const double coded = std::min(static_cast<double>(handle.fileHandle.Size()), decoded * 2);
    const Codec::Cost per = codec != nullptr ? codec->cost : Codec::Cost{};
    // A converted row holds 3 bytes a pixel in colour, 1 in grey or palette.
    const double outPerPixel = handle.samplesPerPixel >= 3 ? 3.0 : 1.0;
    const double decodedPerPixel = handle.imageWidth != 0 ? static_cast<double>(info.rowBytes) / handle.imageWidth : 1;
    const double outPerByte = decodedPerPixel > 0 ? outPerPixel / decodedPerPixel : 1;
    DecodingCost cost{decoded * per.perDecoded + coded * per.perCoded, decoded * (ConvertNs + ConvertedByteNs * outPerByte),
                      0, per.sideBySide};
    if (intoFile) {
        cost.decode += decoded * FileWriteNs;
        cost.convert += decoded * FileReadNs;
    } else {
        cost.handOff = decoded * HandOffNs;
    }
    return cost;
}

unsigned BatchOf(std::uint64_t stripBytes, bool intoFile) {
    if (intoFile || stripBytes == 0) return 1;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(BatchBytes / stripBytes, 1, MaxBatch));
}

unsigned DecodeThreads(unsigned requested) {
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 1;
    return requested == 0 ? cores : std::min(requested, cores);
}

unsigned RowHelpersFor(const TIFFIMG& handle, double rowWorkNs) {
    const unsigned requested = handle.ctx->threads;
    const unsigned threads = requested != 0 ? DecodeThreads(requested) : FreeCores();
    if (threads < 2 || !(rowWorkNs > 0)) return 0;
    const unsigned others = threads - 1;
    const Codec* codec = CodecOf(handle);
    const DecodingCost cost = CostOf(handle, codec, false);
    // Rows read as they are stored have no decoding to share out.
    const bool decodes = handle.stripInfo->directRead == 0 && codec != nullptr && !codec->storedAsIs &&
                         cost.decode >= LeastDecodeNs;
    // Decoding beside other threads goes at their shared pace.
    const double decode = decodes ? cost.decode * (1 + cost.sideBySide) : 0;
    // Past the number that keeps the work within the reader's own, more only wait.
    const double pace = std::max(cost.convert, 1.0);
    const auto keepingPace = static_cast<unsigned>(std::min<double>(std::ceil(rowWorkNs / pace), others));
    if (requested == 0 && rowWorkNs < LeastDecodeNs) return 0;
    if (decode == 0) return keepingPace;
    // The threads shared with the decoding as the two costs are; the decoding keeps a
    // thread wherever it has work worth one, and takes the only one beside the reader
    // when its share is the larger.
    const auto share = static_cast<unsigned>(others * rowWorkNs / (rowWorkNs + decode) + 0.5);
    return std::min({share, keepingPace, others > 1 ? others - 1 : others});
}

ParallelPlan PlanFor(const TIFFIMG& handle, std::uint64_t stripBytes, bool inMemory) {
    const unsigned requested = handle.ctx->threads;
    unsigned threads = requested != 0 ? DecodeThreads(requested) : FreeCores();
    // Threads the caller runs on the rows are not the decoding's.
    const unsigned rowHelpers = handle.ctx->work ? handle.ctx->work->strip.rowHelpers : 0;
    threads = threads > rowHelpers ? threads - rowHelpers : 1;
    if (threads < 2) return {};
    const Codec* codec = CodecOf(handle);
    // A few strips large enough to share out go faster one at a time on every thread
    // than side by side on a few. The split reads the codes itself, in FillOrder 1 only.
    const bool split = !inMemory && !handle.stripInfo->layout.active && codec != nullptr && codec->sharesOneStrip &&
                       !handle.bitsReversed &&
                       handle.stripsPerImage < threads && stripBytes >= 2 * LzwSplit::MinGroupBytes;
    unsigned workers = threads - 1;
    if (requested == 0) {
        // Chunks are counted as strips; a split strip is handed over once.
        workers = split ? WorkersThatPay(CostOf(handle, codec, true), 1, 1, workers)
                        : WorkersThatPay(CostOf(handle, codec, !inMemory), handle.stripsPerImage,
                                         BatchOf(stripBytes, !inMemory), workers);
        if (workers == 0) return {};
    }
    return {split ? PlanKind::split : PlanKind::queue, workers, 0};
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
