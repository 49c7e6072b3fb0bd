#include "strip/strip_queue.h"

#include "convert/pixel_forms.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>


namespace imgwork {

namespace {

// Two batches waiting for every worker keep the workers busy while the reader catches
// up; strips that large take one, so that a worker or two fit the budget.
constexpr unsigned SlotsPerWorker = 2;
constexpr std::uint64_t TwoBatchesLimit = 128u << 10;
// Into the file: a few workers keep up with the reader; each holds a window of this
// size, and the file holds no more than this many bytes of strips waiting.
constexpr unsigned MaxFileWorkers = 4;
constexpr std::size_t WorkerWindowSize = std::size_t{1} << 18;
constexpr std::uint64_t MaxWaitingFileBytes = std::uint64_t{1} << 28;
// What the workers may hold together (their buffers, decoder state and places in
// memory), and what they and the reader's own buffers and decoder may hold: small
// strips get many workers, large ones few, and wide images' own buffers leave less.
constexpr std::uint64_t WorkerMemoryBudget = std::uint64_t{2} << 20;
constexpr std::uint64_t MemoryBudget = std::uint64_t{3} << 20;
// What a chunk worker touches beyond its buffers and decoder state, measured: its stack,
// its malloc arena, and the codec library's allocations for each piece kept there.
constexpr std::uint64_t ChunkWorkerOverhead = 320u << 10;

}  // namespace

void StripQueueStopper::operator()(StripQueue* queue) const { delete queue; }

StripQueue::StripQueue(const TIFFIMG& handle, std::uint64_t stripBytes, TempFile* file, unsigned batch)
    : chunked_(handle.stripInfo->layout.active),
      strips_(handle.stripsPerImage),
      stripBytes_(stripBytes),
      tempFile_(file),
      batch_(batch) {}

namespace {

std::uint64_t BuffersOf(const TIFFIMG& image) {
    const StripInfo& info = *image.stripInfo;
    return info.stripBuffer.size() + info.tempWriteBuffer.size() + info.chunk.piece.size() +
           info.chunk.segment.size() + info.chunk.scratch.size() + info.stripTable.size() * sizeof(StripEntry);
}

// The reader's own buffers for the strips or chunks, the strip memory and its decoder.
std::uint64_t ReaderBytes(const TIFFIMG& handle, std::uint64_t decoderBytes, std::uint64_t stripBytes, bool intoFile) {
    const TempFileState& temp = handle.ctx->work->strip.temp;
    // The pixel shape's tables (a deep palette's map) are the reader's, shared with the workers.
    const ChunkLayout& layout = handle.stripInfo->layout;
    const std::uint64_t shape = layout.shape ? sizeof(PixelShape) + layout.shape->map.size() : 0;
    return BuffersOf(handle) + temp.rowBuffer.size() + temp.readBack.size() + decoderBytes + shape +
           (intoFile ? BlockSize : stripBytes);
}

}  // namespace

StripQueuePtr StripQueue::Start(const TIFFIMG& handle, const Codec* decoder, unsigned workers,
                                std::uint64_t stripBytes, TempFile* file) {
    StripQueuePtr queue;
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return queue;
    workers = std::min<unsigned>(workers, handle.stripsPerImage > 0 ? handle.stripsPerImage - 1u : 0u);
    if (file != nullptr) workers = std::min(workers, MaxFileWorkers);
    if (workers == 0 || stripBytes == 0) return queue;
    const unsigned batch = BatchOf(stripBytes, file != nullptr);
    // Places in the file take no memory.
    const unsigned slotsPerWorker =
        file != nullptr || stripBytes * batch <= TwoBatchesLimit ? SlotsPerWorker * batch : batch;
    std::size_t depth = std::size_t{workers} * slotsPerWorker;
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
    } else if (stripBytes > StripMemoryLimit(handle)) {
        return queue;
    }
    const std::uint64_t decoderBytes = CodecWorkerBytes(handle, decoder, stripBytes, file != nullptr);
    // The budget is settled before anything is taken: memory touched and given back
    // still counts.
    const StripInfo& info = *handle.stripInfo;
    const bool chunked = info.layout.active;
    const std::size_t window = file == nullptr ? 0 : WindowSizeOf(handle, WorkerWindowSize);
    // A worker's buffers are sized as the reader's; it brings its places for strips
    // waiting in memory.
    const std::uint64_t perWorker = info.stripBuffer.size() + info.chunk.piece.size() + info.chunk.segment.size() +
                                    info.chunk.scratch.size() +
                                    (chunked ? info.stripTable.size() * sizeof(StripEntry) : 0) + window +
                                    decoderBytes + (file != nullptr ? 0 : slotsPerWorker * stripBytes) +
                                    (chunked ? ChunkWorkerOverhead : 0);
    const std::uint64_t table = chunked ? 0 : info.stripTable.size() * sizeof(StripEntry);
    const std::uint64_t reader =
        ReaderBytes(handle, decoderBytes, stripBytes, file != nullptr) + table + handle.ctx->work->strip.rowBytes;
    const std::uint64_t budget = reader < MemoryBudget ? std::min(WorkerMemoryBudget, MemoryBudget - reader) : 0;
    workers = static_cast<unsigned>(std::min<std::uint64_t>(workers, perWorker != 0 ? budget / perWorker : workers));
    depth = std::min(depth, std::size_t{workers} * slotsPerWorker);
    if (workers == 0 || depth < 2) return queue;
    // Short memory or no thread to be had leaves the reading on one thread.
    try {
        queue.reset(new StripQueue(handle, stripBytes, file, batch));
        StripQueue& q = *queue;
        if (!q.chunked_) q.table_ = info.stripTable;
        std::vector<std::unique_ptr<Worker>> ready;
        for (unsigned i = 0; i < workers; ++i) {
            auto worker = std::make_unique<Worker>();
            Worker* w = worker.get();
            w->quiet.reporter = [w](const char*) { w->reported = true; };
            if (!CloneForWorker(handle, w->quiet, w->image, window)) break;
            ready.push_back(std::move(worker));
        }
        if (ready.empty()) return {};
        depth = std::min(depth, ready.size() * slotsPerWorker);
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
        for (auto& worker : ready) {
            Worker* w = worker.get();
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
        if (!stopping_ && Takeable() == 0) {
            ++idle_;
            // Every waking answers the reader's call, even one that finds the places taken
            // already by a worker that was awake: the next call must reach the sleepers.
            do {
                workReady_.wait(lock);
                wakePending_ = false;
            } while (!stopping_ && Takeable() == 0);
            --idle_;
        }
        if (stopping_) return;
        // A batch of strips in a row, each given back as soon as it is decoded. The
        // reader takes any strip of it not yet begun, so that a worker that lost its
        // core holds up no more than the strip it is decoding.
        const std::uint32_t first = next_;
        const std::uint32_t count = Takeable();
        next_ += count;
        started_ = true;
        for (std::uint32_t k = first; k < first + count; ++k) slots_[k % depth].claimed = k;
        const std::uint64_t generation = generation_;
        ++busy_;
        for (std::uint32_t k = first; k < first + count && generation == generation_; ++k) {
            Slot& slot = slots_[k % depth];
            if (slot.claimed != k) continue;
            slot.claimed = NoStrip;
            lock.unlock();
            const OffPathResult result = Decode(worker, k, slot);
            lock.lock();
            // A restart drops what the batch decoded since, and the rest of it.
            if (generation != generation_) break;
            slot.strip = k;
            slot.ready = true;
            slot.result = result;
            slot.finished = ++finished_;
            if (k >= waitFrom_ && k <= waitingFor_ && AllReady(waitFrom_, waitingFor_)) stripReady_.notify_one();
        }
        --busy_;
        // Only the reader waits here: for a strip, or for a restart to settle.
        if (busy_ == 0) stripReady_.notify_one();
    }
}

std::uint32_t StripQueue::Takeable() const {
    if (next_ >= strips_) return 0;
    const std::size_t limit = expected_ + Ahead();
    const std::size_t room = limit > next_ ? limit - next_ : 0;
    const std::size_t want = std::min<std::size_t>(batch_, strips_ - next_);
    return room >= want ? static_cast<std::uint32_t>(want) : 0;
}

bool SourceWatch::Holds(const FileHandle& file, std::uint64_t end, std::uint64_t finished, std::uint64_t allFinished) {
    constexpr auto Fresh = std::chrono::milliseconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (!looked_ || finished > finished_ || now - at_ > Fresh) {
        looked_ = true;
        finished_ = allFinished;
        at_ = now;
        size_ = file.CurrentSize();
    }
    return size_ >= file.Size() || end <= size_;
}

OffPathResult StripQueue::Decode(Worker& worker, std::uint32_t k, Slot& slot) {
    StripEntry entry;
    if (!chunked_) {
        if (k >= table_.size()) return {};
        entry = table_[k];
    }
    ImgContext& ctx = worker.quiet;
    worker.reported = false;
    ctx.status = Status::ok;
    StripOutcome outcome;
    if (tempFile_ == nullptr) {
        FilePlace none;
        outcome = DecodeAhead(worker.image, k, entry, slot.rows, none);
    } else {
        ZeroBlock none;
        FilePlace place{tempFile_, slot.fileAt, &worker.image.stripInfo->tempWriteBuffer};
        outcome = DecodeAhead(worker.image, k, entry, none, place);
        slot.written = place.written;
    }
    slot.status = outcome.status;
    return {outcome.read, !outcome.memoryShort && !worker.reported && ctx.status == Status::ok};
}

bool StripQueue::AllReady(std::uint64_t from, std::uint64_t last) const {
    for (std::uint64_t s = from; s <= last; ++s) {
        const Slot& slot = slots_[s % slots_.size()];
        if (!slot.ready || slot.strip != s) return false;
    }
    return true;
}

std::size_t StripQueue::Ahead() const {
    // The reader reads its strip back from its place in the file until it takes the
    // next one, so that place is not decoded into before.
    return tempFile_ != nullptr ? slots_.size() - 1 : slots_.size();
}

bool StripQueue::WakeWorkers() {
    // Waking a thread costs the reader more than a strip's conversion: sleeping workers
    // are woken once half the places are free, and a batch, not for every one.
    if (idle_ == 0 || wakePending_ || Takeable() == 0) return false;
    const std::size_t limit = expected_ + Ahead();
    const std::size_t free = limit > next_ ? limit - next_ : 0;
    if (free < std::max<std::size_t>(1, Ahead() / 2)) return false;
    wakePending_ = true;
    return true;
}

void StripQueue::Restart(std::uint32_t k, std::unique_lock<std::mutex>& lock) {
    ++generation_;
    waitFrom_ = waitingFor_ = NoStrip;
    stripReady_.wait(lock, [&] { return busy_ == 0; });
    for (Slot& slot : slots_) {
        slot.ready = false;
        slot.claimed = NoStrip;
    }
    next_ = k;
    expected_ = k;
}

bool StripQueue::Take(std::uint32_t k, ZeroBlock& memory, std::uint64_t& fileAt, std::uint64_t& written,
                      DecodeStatus& status, const FileHandle& source, std::uint64_t sourceEnd) {
    if (k >= strips_ || (tempFile_ == nullptr && memory.size() != stripBytes_)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (k != expected_) {
        Restart(k, lock);
        workReady_.notify_all();
    }
    Slot& slot = slots_[k % slots_.size()];
    // No worker has begun it: the reader decodes it sooner than it could wait for one,
    // once the workers run (a new thread may take a while to get a core).
    const bool inBatch = slot.claimed == k;
    if ((next_ == k && started_) || inBatch) {
        if (inBatch) {
            slot.claimed = NoStrip;
        } else {
            ++next_;
        }
        expected_ = k + 1;
        const bool wake = WakeWorkers();
        lock.unlock();
        if (wake) workReady_.notify_all();
        return false;
    }
    if (!(slot.ready && slot.strip == k)) {
        // Every strip the workers have taken up to half the places: a wake costs both
        // threads more than a strip's conversion, and the strips after k come on other
        // workers meanwhile. Each strip up to next_ has a worker that will finish it.
        const std::uint64_t span = std::max<std::size_t>(1, slots_.size() / 2);
        waitFrom_ = k;
        waitingFor_ = next_ > k ? std::min<std::uint64_t>(next_, k + span) - 1 : k;
        stripReady_.wait(lock, [&] { return AllReady(waitFrom_, waitingFor_); });
        waitFrom_ = waitingFor_ = NoStrip;
    }
    slot.ready = false;
    OffPathResult result = slot.result;
    // The file is looked at after the worker read it.
    result.sourceHeld = watch_.Holds(source, sourceEnd, slot.finished, finished_);
    const bool stands = ResultStands(result);
    if (stands && tempFile_ == nullptr) std::memcpy(memory.data(), slot.rows.data(), memory.size());
    if (stands) {
        fileAt = slot.fileAt;
        written = slot.written;
        status = slot.status;
    }
    expected_ = k + 1;
    const bool wake = WakeWorkers();
    lock.unlock();
    if (wake) workReady_.notify_all();
    return stands;
}

}  // namespace imgwork
