#include "strip/thread_plan.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "strip/decoder_state.h"
#include "strip/strip_queue.h"

namespace imgwork {

namespace {

// What one thread spends, in nanoseconds, measured on 8,000 x 6,000 files: a decoder's
// time grows with the rows it makes and with the codes it reads (LZW of a photograph
// takes four times as long as LZW of a scan), the reader's with the rows it converts
// and writes for each byte of decoded rows.
struct PerByte {
    double decoded;
    double coded;
};

PerByte DecoderCostOf(StripDecoder decoder) {
    switch (decoder) {
        case StripDecoder::packBits: return {0.15, 0.1};
        case StripDecoder::lzw:
        case StripDecoder::lzwOld: return {0.4, 1.3};
        case StripDecoder::deflate: return {0.5, 5.0};
        case StripDecoder::jpeg:
        case StripDecoder::jpegInterchange: return {0.5, 5.0};
        case StripDecoder::modifiedHuffman:
        case StripDecoder::group3:
        case StripDecoder::group3TwoD:
        case StripDecoder::group4: return {1.0, 20.0};
        case StripDecoder::copy:
        case StripDecoder::none: break;
    }
    return {0.05, 0.0};
}

// A new worker's start (its thread, its image and buffers, the first touch of its
// places) and one hand-over of a batch (the lock, and at times a wake).
constexpr double StartNs = 300e3;
constexpr double HandOverNs = 3e3;
// Less decoding than this is over before a woken core has come to it.
constexpr double LeastDecodeNs = 5e6;
// Rows through the temporary file: written by the decoders, read back by the reader.
constexpr double FileWriteNs = 0.3;
constexpr double FileReadNs = 0.2;
// Threads decoding side by side share the memory's bandwidth: each goes at this much
// of one thread's pace.
constexpr double SideBySide = 0.85;
// A worker more must take this share of the time off, and all of them this much.
constexpr double StepGain = 0.02;
constexpr double TotalGain = 0.15;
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

unsigned WorkersThatPay(const DecodingCost& cost, std::uint64_t pieces, unsigned batch, unsigned limit) {
    const double serial = cost.decode + cost.convert;
    if (cost.decode < LeastDecodeNs) return 0;
    const double handOvers = static_cast<double>(pieces) / std::max(1u, batch) * HandOverNs;
    unsigned best = 0;
    double bestTime = serial;
    for (unsigned w = 1; w <= limit; ++w) {
        const double shared = (cost.decode / SideBySide + cost.convert) / (w + 1);
        const double time = std::max(cost.convert, shared) + w * StartNs + handOvers;
        if (time > bestTime * (1 - StepGain)) break;
        best = w;
        bestTime = time;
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

DecodingCost CostOf(const TIFFIMG& handle, StripDecoder decoder, bool intoFile) {
    const StripInfo& info = *handle.stripInfo;
    const double decoded = static_cast<double>(info.rowBytes) * handle.imageLength;
    // The stored bytes are at most the file's.
    const double coded = std::min(static_cast<double>(handle.fileHandle.Size()), decoded * 2);
    const PerByte per = DecoderCostOf(decoder);
    // A converted row holds 3 bytes a pixel in colour, 1 in grey or palette.
    const double outPerPixel = handle.samplesPerPixel >= 3 ? 3.0 : 1.0;
    const double decodedPerPixel = handle.imageWidth != 0 ? static_cast<double>(info.rowBytes) / handle.imageWidth : 1;
    const double outPerByte = decodedPerPixel > 0 ? outPerPixel / decodedPerPixel : 1;
    DecodingCost cost{decoded * per.decoded + coded * per.coded, decoded * (0.1 + 0.25 * outPerByte)};
    if (intoFile) {
        cost.decode += decoded * FileWriteNs;
        cost.convert += decoded * FileReadNs;
    }
    return cost;
}

unsigned PlanWorkers(const TIFFIMG& handle, StripDecoder decoder, unsigned batch, bool intoFile) {
    const unsigned requested = handle.ctx->threads;
    if (requested != 0) return DecodeThreads(requested) - 1;
    const unsigned free = FreeCores();
    if (free <= 1) return 0;
    // Chunks are counted as strips.
    return WorkersThatPay(CostOf(handle, decoder, intoFile), handle.stripsPerImage, batch, free - 1);
}

unsigned PlanSplitThreads(const TIFFIMG& handle) {
    const unsigned requested = handle.ctx->threads;
    if (requested != 0) return DecodeThreads(requested);
    const unsigned free = FreeCores();
    if (free <= 1) return 1;
    return 1 + WorkersThatPay(CostOf(handle, StripDecoder::lzw, true), 1, 1, free - 1);
}

unsigned BatchOf(std::uint64_t stripBytes, bool intoFile) {
    if (intoFile || stripBytes == 0) return 1;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(BatchBytes / stripBytes, 1, MaxBatch));
}

}  // namespace imgwork
