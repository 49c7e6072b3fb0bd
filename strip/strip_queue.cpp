#include "strip/strip_queue.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace imgwork {

namespace {

// Two strips waiting for every worker keep the workers busy while the reader catches up,
// and bound the memory: at most 65,535 bytes a strip.
constexpr unsigned SlotsPerWorker = 2;
// Into the file: a few workers keep up with the reader; each holds a window of this
// size, and the file holds no more than this many bytes of strips waiting.
constexpr unsigned MaxFileWorkers = 4;
constexpr std::size_t WorkerWindowSize = std::size_t{1} << 18;
constexpr std::uint64_t MaxWaitingFileBytes = std::uint64_t{1} << 28;

}  // namespace

void StripQueueStopper::operator()(StripQueue* queue) const { delete queue; }

unsigned DecodeThreads(unsigned requested) {
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 1;
    return requested == 0 ? cores : std::min(requested, cores);
}

StripQueue::StripQueue(const TIFFIMG& handle, StripDecoder decoder, std::uint64_t stripBytes, TempFile* file)
    : decoder_(decoder),
      fax_(FaxParamsOf(handle)),
      huffman_(handle.ctx->work->huffman.get()),
      rowsPerStrip_(handle.rowsPerStrip),
      rowBytes_(handle.stripInfo->rowBytes),
      oldStyleLzw_(handle.ctx->reading == Reading::Extended),
      strips_(handle.stripsPerImage),
      stripBytes_(stripBytes),
      tempFile_(file),
      streamed_(handle.ctx->work->strip.streamed),
      wholeStrip_(handle.stripInfo->stripBuffer.size()) {}

StripQueuePtr StripQueue::Start(const TIFFIMG& handle, StripDecoder decoder, unsigned workers,
                                std::uint64_t stripBytes, TempFile* file) {
    StripQueuePtr queue;
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return queue;
    switch (decoder) {
        case StripDecoder::copy:
        case StripDecoder::lzw:
        case StripDecoder::packBits:
            break;
        case StripDecoder::modifiedHuffman:
        case StripDecoder::group3:
            if (!handle.ctx->work->huffman) return queue;
            break;
        default:
            return queue;
    }
    workers = std::min<unsigned>(workers, handle.stripsPerImage > 0 ? handle.stripsPerImage - 1u : 0u);
    if (file != nullptr) workers = std::min(workers, MaxFileWorkers);
    if (workers == 0 || stripBytes == 0) return queue;
    std::size_t depth = std::size_t{workers} * SlotsPerWorker;
    if (file != nullptr) {
        // The workers' places take no more than half of what the filesystem has free,
        // and the file grows no larger than this process may make a file: one thread
        // would never write past the reader's place.
        std::uint64_t room = std::min<std::uint64_t>(MaxWaitingFileBytes, FreeSpaceOf(file->fd()) / 2);
        const std::uint64_t limit = FileSizeLimit();
        room = std::min(room, limit > stripBytes ? limit - stripBytes : 0);
        depth = static_cast<std::size_t>(std::min<std::uint64_t>(depth, room / stripBytes));
        if (depth < 2) return queue;
        workers = std::min<unsigned>(workers, static_cast<unsigned>(depth));
    } else if (stripBytes > AllocLimit) {
        return queue;
    }
    // Short memory or no thread to be had leaves the reading on one thread.
    try {
        queue.reset(new StripQueue(handle, decoder, stripBytes, file));
        StripQueue& q = *queue;
        if (!q.file_.Duplicate(handle.fileHandle)) return {};
        q.table_ = handle.stripInfo->stripTable;
        q.slots_.resize(depth);
        for (std::size_t i = 0; i < depth; ++i) {
            Slot& slot = q.slots_[i];
            if (file != nullptr) {
                // The reader's own strips keep the file's start, which the probe reserved.
                slot.fileAt = (i + 1) * stripBytes;
            } else if (!slot.rows.Allocate(static_cast<std::size_t>(stripBytes))) {
                return {};
            }
        }
        const std::size_t rawSize = q.streamed_ ? std::min<std::size_t>(BlockSize, q.wholeStrip_) : q.wholeStrip_;
        for (unsigned i = 0; i < workers; ++i) {
            auto worker = std::make_unique<Worker>();
            // The table is written before it is read, so it needs no clearing; pages
            // never touched cost no memory.
            if (q.decoder_ == StripDecoder::lzw) {
                worker->lzw.reset(new (std::nothrow) LzwTable);
                if (!worker->lzw) break;
            }
            if (!worker->raw.Allocate(rawSize)) break;
            if (file != nullptr && !worker->window.Allocate(WorkerWindowSize)) break;
            Worker* w = worker.get();
            w->quiet.reporter = [w](const char*) { w->reported = true; };
            q.workers_.push_back(std::move(worker));
            try {
                w->thread = std::thread([&q, w] { q.Run(*w); });
            } catch (const std::system_error&) {
                q.workers_.pop_back();
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (queue->workers_.empty()) return {};
    return queue;
}

StripQueue::~StripQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

void StripQueue::Run(Worker& worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t depth = slots_.size();
    for (;;) {
        if (!stopping_ && !(next_ < strips_ && next_ < expected_ + Ahead())) {
            ++idle_;
            // Every waking answers the reader's call, even one that finds the places taken
            // already by a worker that was awake: the next call must reach the sleepers.
            do {
                workReady_.wait(lock);
                wakePending_ = false;
            } while (!stopping_ && !(next_ < strips_ && next_ < expected_ + Ahead()));
            --idle_;
        }
        if (stopping_) return;
        const std::uint32_t k = next_++;
        started_ = true;
        const std::uint64_t generation = generation_;
        Slot& slot = slots_[k % depth];
        ++busy_;
        lock.unlock();
        DecodeStatus status = DecodeStatus::ok;
        const bool stands = Decode(worker, k, slot, status);
        lock.lock();
        --busy_;
        if (generation == generation_) {
            slot.strip = k;
            slot.ready = true;
            slot.stands = stands;
            slot.status = status;
        }
        // Only the reader waits here: for this strip, or for a restart to settle.
        if (waitingFor_ == k || busy_ == 0) stripReady_.notify_one();
    }
}

bool StripQueue::Decode(Worker& worker, std::uint32_t k, Slot& slot, DecodeStatus& status) {
    if (tempFile_ == nullptr) {
        MemorySink sink(slot.rows.data(), slot.rows.size());
        // A strip that leaves rows unwritten keeps there what the reader's memory held.
        return DecodeInto(worker, k, sink, status) && sink.Written() == slot.rows.size();
    }
    TempFileSink sink(worker.window.data(), worker.window.size(), *tempFile_, stripBytes_, slot.fileAt);
    // A record that did not reach the file fails the reader's strip, and a short strip
    // reads back what the reader's block held.
    const bool decoded = DecodeInto(worker, k, sink, status);
    return sink.Finish() && decoded && sink.Full();
}

template <class Source, class Sink>
StripOutcome StripQueue::DecodeWith(Worker& worker, Source& source, Sink& sink, std::uint32_t byteCount) {
    using namespace dispatch_detail;
    switch (decoder_) {
        case StripDecoder::modifiedHuffman:
        case StripDecoder::group3: {
            FaxParams params = fax_;
            params.rows = rowsPerStrip_;
            const int result = decoder_ == StripDecoder::modifiedHuffman
                                   ? DecodeModifiedHuffman(worker.quiet, *huffman_, params, source, sink, byteCount)
                                   : DecodeGroup3(worker.quiet, *huffman_, params, source, sink, byteCount);
            if (result == 0) return {};
            return {DecodeStatus::badCode, false};
        }
        case StripDecoder::lzw:
            return Kept(DecodeLzwThroughWindow(*worker.lzw, source, sink));
        case StripDecoder::packBits:
            return Kept(DecodePackBits(source, sink, rowsPerStrip_, rowBytes_, byteCount));
        default:
            return Kept(CopyStrip(source, sink, byteCount));
    }
}

template <class Sink>
bool StripQueue::DecodeInto(Worker& worker, std::uint32_t k, Sink& sink, DecodeStatus& status) {
    if (k >= table_.size()) return false;
    const StripEntry entry = table_[k];
    // The reader's positioning would fail there.
    if (entry.offset > file_.Size()) return false;
    worker.reported = false;
    // An old-style LZW strip, told by its first bytes, is the reader's to decode.
    auto oldStyle = [&](const std::uint8_t* first, std::size_t held) {
        return decoder_ == StripDecoder::lzw && oldStyleLzw_ && IsOldStyleLzw(first, held);
    };
    if (streamed_) {
        StreamSource source(file_, worker.raw.data(), worker.raw.size(), entry.byteCount, entry.offset);
        (void)source.Exhausted();
        if (source.ReadFailed()) return false;
        if (oldStyle(worker.raw.data(), std::min<std::size_t>(worker.raw.size(), entry.byteCount))) return false;
        const StripOutcome outcome = DecodeWith(worker, source, sink, entry.byteCount);
        status = outcome.status;
        if (!outcome.read || source.ReadFailed()) return false;
    } else {
        const std::size_t want = std::min<std::size_t>(entry.byteCount, worker.raw.size());
        const std::int64_t got = file_.ReadAt(worker.raw.data(), want, entry.offset);
        if (got < 0) return false;
        if (oldStyle(worker.raw.data(), static_cast<std::size_t>(got))) return false;
        PlainSource source(worker.raw.data(), static_cast<std::size_t>(got));
        const StripOutcome outcome = DecodeWith(worker, source, sink, entry.byteCount);
        status = outcome.status;
        if (!outcome.read) return false;
    }
    return !worker.reported;
}

std::size_t StripQueue::Ahead() const {
    // The reader reads its strip back from its place in the file until it takes the
    // next one, so that place is not decoded into before.
    return tempFile_ != nullptr ? slots_.size() - 1 : slots_.size();
}

bool StripQueue::WakeWorkers() {
    // Waking a thread costs the reader more than a strip's conversion: sleeping workers
    // are woken once half the places are free, not for every one.
    if (idle_ == 0 || wakePending_ || next_ >= strips_) return false;
    const std::size_t limit = expected_ + Ahead();
    const std::size_t free = limit > next_ ? limit - next_ : 0;
    if (free < std::max<std::size_t>(1, Ahead() / 2)) return false;
    wakePending_ = true;
    return true;
}

void StripQueue::Restart(std::uint32_t k, std::unique_lock<std::mutex>& lock) {
    ++generation_;
    waitingFor_ = NoStrip;
    stripReady_.wait(lock, [&] { return busy_ == 0; });
    for (Slot& slot : slots_) slot.ready = false;
    next_ = k;
    expected_ = k;
}

bool StripQueue::Take(std::uint32_t k, ZeroBlock& memory, std::uint64_t& fileAt, DecodeStatus& status,
                      bool wanted) {
    if (k >= strips_ || (tempFile_ == nullptr && memory.size() != stripBytes_)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (k != expected_) {
        Restart(k, lock);
        workReady_.notify_all();
    }
    Slot& slot = slots_[k % slots_.size()];
    // No worker has begun it: the reader decodes it sooner than it could wait for one,
    // once the workers run (a new thread may take a while to get a core).
    if (next_ == k && started_) {
        ++next_;
        expected_ = k + 1;
        const bool wake = WakeWorkers();
        lock.unlock();
        if (wake) workReady_.notify_all();
        return false;
    }
    waitingFor_ = k;
    stripReady_.wait(lock, [&] { return slot.ready && slot.strip == k; });
    waitingFor_ = NoStrip;
    slot.ready = false;
    const bool stands = slot.stands && wanted;
    if (stands && tempFile_ == nullptr) std::swap(memory, slot.rows);
    if (stands) {
        fileAt = slot.fileAt;
        status = slot.status;
    }
    expected_ = k + 1;
    const bool wake = WakeWorkers();
    lock.unlock();
    if (wake) workReady_.notify_all();
    return stands;
}

}  // namespace imgwork
