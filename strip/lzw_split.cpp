#include "strip/lzw_split.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "strip/lzw.h"
#include "strip/lzw_old.h"
#include "strip/strip_queue.h"

namespace imgwork {

namespace {

// A few workers keep ahead of the reader's conversion; each holds a table, a block of
// coded bytes and a window, about half a megabyte together.
constexpr unsigned MaxSplitWorkers = 4;
constexpr std::size_t ScanBlockSize = std::size_t{1} << 17;
// A group's coded bytes fit a worker's block with the last segment's (a few kilobytes
// in a stream whose table fills) unless a segment is very long; such a group is read a
// block at a time.
constexpr std::size_t CodedBlockSize = std::size_t{1} << 16;
constexpr std::size_t SplitWindowSize = std::size_t{1} << 17;
// The strip's decoded bytes go round a ring at the file's start: pages written again
// cost the file system far less than new ones, and the file gives back only the ring's
// pages when it goes. The workers write no further ahead of the reader than the ring.
constexpr std::uint64_t SplitRingBytes = std::uint64_t{1} << 24;
// A group (or a read-back block) larger than this cannot go round the ring beside the
// reader's block.
constexpr std::uint64_t MaxGroupBytes = SplitRingBytes / 4;
// Past a group's last string, after the Clear Code that ends it: the code after it,
// which the decoder reads before it finds the group full.
constexpr std::uint64_t GroupSlackBits = 9;

// A group's coded bytes from its first bit on, shifted so that the first code starts
// on a byte: the decoder reads the group as if it began the strip. Never reads past
// the bytes it was given; zeros follow the last one's bits.
class ShiftedSource {
public:
    ShiftedSource(const FileHandle& file, std::uint8_t* block, std::size_t blockSize, std::uint64_t position,
                  std::uint64_t bytes, unsigned shift)
        : file_(file), block_(block), blockSize_(blockSize), start_(position), bytes_(bytes), shift_(shift) {
        Rewind();
    }
    int NextByte() {
        if (at_ == end_ && !Refill()) return EndOfData;
        return *at_++;
    }
    bool ReadFailed() const { return failed_; }
    void Rewind() {
        position_ = start_;
        left_ = bytes_;
        primed_ = false;
        held_ = false;
        at_ = end_ = block_;
    }

private:
    bool Refill() {
        if (failed_) return false;
        if (!primed_) {
            // The first raw byte is held back: each byte out takes the next one's top bits.
            primed_ = true;
            if (left_ == 0) return false;
            const std::int64_t got = file_.ReadAt(&carry_, 1, position_);
            if (got != 1) {
                failed_ = got < 0;
                left_ = 0;
                return false;
            }
            ++position_;
            --left_;
            held_ = true;
        }
        std::size_t n = 0;
        if (left_ > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, left_));
            const std::int64_t got = file_.ReadAt(block_, want, position_);
            if (got < 0) {
                failed_ = true;
                return false;
            }
            n = static_cast<std::size_t>(got);
            position_ += n;
            // A short read: the file ends there.
            left_ = n == want ? left_ - n : 0;
        }
        if (n == 0) {
            // The held byte goes out last, with zeros below its bits.
            if (!held_) return false;
            held_ = false;
            block_[0] = static_cast<std::uint8_t>(carry_ << shift_);
            n = 1;
        } else {
            const unsigned back = 8 - shift_;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t raw = block_[i];
                block_[i] = static_cast<std::uint8_t>(carry_ << shift_ | raw >> back);
                carry_ = raw;
            }
        }
        at_ = block_;
        end_ = block_ + n;
        return true;
    }

    const FileHandle& file_;
    std::uint8_t* block_;
    std::size_t blockSize_;
    std::uint64_t start_;
    std::uint64_t bytes_;
    unsigned shift_;
    std::uint64_t position_ = 0;
    std::uint64_t left_ = 0;     // raw bytes not yet read
    std::uint8_t carry_ = 0;     // the raw byte read but not yet gone out
    bool primed_ = false;
    bool held_ = false;          // carry_ holds a byte
    bool failed_ = false;
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
};

}  // namespace

void LzwSplitStopper::operator()(LzwSplit* split) const { delete split; }

bool LzwSplit::Worker::Allocate(std::size_t blockSize, std::size_t windowSize) {
    // The table is written before it is read, so it needs no clearing.
    if (!lzw) lzw.reset(new (std::nothrow) LzwTable);
    return lzw && (block || block.Allocate(blockSize)) && (window || window.Allocate(windowSize));
}

LzwSplit::LzwSplit(const StripEntry& entry, std::uint64_t capacity, TempFile& file)
    : offset_(entry.offset), byteCount_(entry.byteCount), capacity_(capacity),
      groupBytes_(std::max(MinGroupBytes, (capacity + MaxGroups - 1) / MaxGroups)),
      groupBits_(8 * std::max<std::uint64_t>(MinGroupCoded, (std::uint64_t{entry.byteCount} + MaxGroups - 1) / MaxGroups)),
      temp_(file) {}

LzwSplitPtr LzwSplit::Start(const TIFFIMG& handle, const StripEntry& entry, std::uint64_t capacity, unsigned workers,
                            TempFile& file) {
    LzwSplitPtr split;
    workers = std::min(workers, MaxSplitWorkers);
    if (workers == 0) return split;
    try {
        split.reset(new LzwSplit(entry, capacity, file));
        LzwSplit& s = *split;
        if (!s.file_.Duplicate(handle.fileHandle)) return {};
        // Every group but the last holds groupBytes_ or more of the capacity, or
        // groupBits_ or more of the coded bits.
        const std::uint64_t groups =
            std::min(MaxGroups, capacity / s.groupBytes_) + std::min(MaxGroups, 8 * s.byteCount_ / s.groupBits_) + 1;
        s.groups_.reserve(static_cast<std::size_t>(groups));
        s.states_.reserve(static_cast<std::size_t>(groups));
        s.groups_.push_back({0, 0});
        s.states_.push_back(GroupState::waiting);
        for (unsigned i = 0; i < workers; ++i) {
            auto worker = std::make_unique<Worker>();
            if (!worker->Allocate(CodedBlockSize, SplitWindowSize)) break;
            Worker* w = worker.get();
            s.workers_.push_back(std::move(worker));
            try {
                w->thread = std::thread([&s, w] { s.Run(*w); });
            } catch (const std::system_error&) {
                s.workers_.pop_back();
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (split->workers_.empty()) return {};
    return split;
}

LzwSplit::~LzwSplit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

bool LzwSplit::Scan() {
    ZeroBlock block;
    if (!block.Allocate(ScanBlockSize)) return false;
    LzwScan scan(capacity_);
    bool oversize = false;
    auto onClear = [&](std::uint64_t bit, std::uint64_t decoded) {
        const Group& last = groups_.back();
        if (decoded - last.at < groupBytes_ && bit - last.bit < groupBits_) return;
        oversize = oversize || decoded - last.at > MaxGroupBytes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            groups_.push_back({bit, decoded});
            states_.push_back(GroupState::waiting);
        }
        workReady_.notify_one();
    };
    std::uint64_t at = 0;
    LzwScanEnd end = LzwScanEnd::running;
    while (end == LzwScanEnd::running && !oversize && at < byteCount_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), byteCount_ - at));
        const std::int64_t got = file_.ReadAt(block.data(), want, offset_ + at);
        if (got <= 0) break;
        // An old-style stream is the serial decoding's to tell.
        if (at == 0 && IsOldStyleLzw(block.data(), static_cast<std::size_t>(got))) return false;
        end = scan.Feed(block.data(), static_cast<std::size_t>(got), onClear);
        at += static_cast<std::uint64_t>(got);
    }
    end = scan.Finish();
    std::lock_guard<std::mutex> lock(mutex_);
    if (oversize || end != LzwScanEnd::endCode || groups_.size() < 2 ||
        scan.Decoded() - groups_.back().at > MaxGroupBytes)
        return false;
    endBit_ = scan.BitsUsed();
    decoded_ = scan.Decoded();
    scanned_ = true;
    workReady_.notify_all();
    return true;
}

void LzwSplit::BoundsOf(std::size_t g, Group& start, Group& end) const {
    start = groups_[g];
    end = g + 1 < groups_.size() ? groups_[g + 1] : Group{endBit_, decoded_};
}

bool LzwSplit::Decode(Worker& worker, std::size_t g) {
    Group start;
    Group end;
    bool last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        BoundsOf(g, start, end);
        last = g + 1 == groups_.size();
    }
    const std::uint64_t firstByte = start.bit / 8;
    const std::uint64_t endByte = std::min<std::uint64_t>(byteCount_, (end.bit + GroupSlackBits + 7) / 8);
    if (endByte <= firstByte || end.at < start.at) return false;
    const std::uint64_t coded = endByte - firstByte;
    const auto shift = static_cast<unsigned>(start.bit % 8);
    TempFileSink sink(worker.window.data(), worker.window.size(), temp_, end.at - start.at,
                      start.at % SplitRingBytes, SplitRingBytes);
    DecodeStatus status;
    bool readFailed = false;
    if (coded < worker.block.size()) {
        // The whole group in memory, shifted there: the decoder reads it a word at a time.
        std::uint8_t* bytes = worker.block.data();
        const std::int64_t got = file_.ReadAt(bytes, static_cast<std::size_t>(coded), offset_ + firstByte);
        if (got < 0) return false;
        const auto n = static_cast<std::size_t>(got);
        if (shift != 0) {
            bytes[n] = 0;
            for (std::size_t i = 0; i < n; ++i)
                bytes[i] = static_cast<std::uint8_t>(bytes[i] << shift | bytes[i + 1] >> (8 - shift));
        }
        PlainSource source(bytes, n);
        status = dispatch_detail::DecodeLzwThroughWindow(*worker.lzw, source, sink);
    } else {
        ShiftedSource source(file_, worker.block.data(), worker.block.size(), std::uint64_t{offset_} + firstByte,
                             coded, shift);
        status = dispatch_detail::DecodeLzwThroughWindow(*worker.lzw, source, sink);
        readFailed = source.ReadFailed();
    }
    // A group but the last ends at the next Clear Code with its bytes all written.
    const bool whole = sink.Finish() && sink.Full() && !readFailed;
    return whole && (!last || status == DecodeStatus::ok);
}

void LzwSplit::Finish(std::size_t g, bool whole) {
    states_[g] = whole ? GroupState::done : GroupState::failed;
    while (doneGroups_ < states_.size() && states_[doneGroups_] == GroupState::done) ++doneGroups_;
    const std::uint64_t ready = doneGroups_ < groups_.size() ? groups_[doneGroups_].at : scanned_ ? decoded_ : 0;
    if (ready > ready_.load(std::memory_order_relaxed)) ready_.store(ready, std::memory_order_release);
    if (readerWaits_) groupDone_.notify_one();
}

void LzwSplit::Run(Worker& worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A group is taken once its end is known (the next group's start, or the scan's
        // end) and the reader has read back what lay a ring before it.
        auto admitted = [&] {
            if (!(next_ + 1 < groups_.size() || (scanned_ && next_ < groups_.size()))) return false;
            Group start;
            Group end;
            BoundsOf(next_, start, end);
            if (end.at <= consumed_.load() + SplitRingBytes) return true;
            // Woken once a quarter of the ring more is free: waking a thread costs the
            // reader more than a row.
            roomWanted_.store(end.at - SplitRingBytes + SplitRingBytes / 4);
            // Asked again after the reader was told: it reads roomWanted_ after consumed_.
            return end.at <= consumed_.load() + SplitRingBytes;
        };
        while (!stopping_ && !admitted()) workReady_.wait(lock);
        if (stopping_) return;
        const std::size_t g = next_++;
        states_[g] = GroupState::taken;
        // Another sleeping worker may take the next group at once.
        workReady_.notify_one();
        lock.unlock();
        const bool whole = Decode(worker, g);
        lock.lock();
        Finish(g, whole);
    }
}

std::int64_t LzwSplit::ReadRows(std::uint64_t from, std::uint8_t* bytes, std::size_t size) {
    if (size > MaxGroupBytes) return -1;
    // Everything before from has been read back: its place in the ring is free.
    consumed_.store(from);
    if (from >= roomWanted_.load() && roomWanted_.exchange(NoRoomWanted) != NoRoomWanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        workReady_.notify_all();
    }
    if (!WaitFor(from + size)) return -1;
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = (from + done) % SplitRingBytes;
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, SplitRingBytes - at));
        const std::int64_t got = temp_.ReadAt(at, bytes + done, part);
        if (got < 0) return -1;
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < part) break;
    }
    return static_cast<std::int64_t>(done);
}

bool LzwSplit::WaitFor(std::uint64_t end) {
    if (end <= ready_.load(std::memory_order_acquire)) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (end <= ready_.load(std::memory_order_acquire)) return true;
        if (end > decoded_) return false;
        const std::size_t g = doneGroups_;
        if (g < states_.size() && states_[g] == GroupState::failed) {
            // The reader decodes itself the group a worker could not finish.
            states_[g] = GroupState::taken;
            lock.unlock();
            const bool whole = own_.Allocate(CodedBlockSize, SplitWindowSize) && Decode(own_, g);
            lock.lock();
            if (!whole) {
                states_[g] = GroupState::failed;
                return false;
            }
            Finish(g, true);
            continue;
        }
        readerWaits_ = true;
        groupDone_.wait(lock);
        readerWaits_ = false;
    }
}

bool DecodeLzwSplit(TIFFIMG& handle, const StripEntry& entry, const StripPiece& piece, StripOutcome& outcome) {
    ImgContext& ctx = *handle.ctx;
    StripState& strip = ctx.work->strip;
    TempFileState& temp = strip.temp;
    const unsigned threads = DecodeThreads(ctx.threads);
    const std::uint64_t capacity = std::uint64_t{handle.stripInfo->rowBytes} * handle.rowsPerStrip;
    // The read-back block holds a row at least, and goes round the ring beside a group.
    const std::uint64_t block = std::max<std::uint64_t>(BlockSize, handle.stripInfo->rowBytes);
    if (threads < 2 || !temp.file.IsOpen() || capacity < 2 * LzwSplit::MinGroupBytes || entry.byteCount == 0 ||
        block > MaxGroupBytes)
        return false;
    LzwSplitPtr split = LzwSplit::Start(handle, entry, capacity, threads - 1, temp.file);
    // A stream that ends before the strip's rows is left to the serial decoding.
    if (!split || !split->Scan() || split->Decoded() < piece.decodedBytes) return false;
    temp.stripAt = 0;
    temp.stripBytes = split->Decoded();
    outcome = {};
    strip.split = std::move(split);
    ++strip.stripsSplit;
    return true;
}

std::int64_t ReadSplitRows(LzwSplit& split, std::uint64_t from, std::uint8_t* bytes, std::size_t size) {
    return split.ReadRows(from, bytes, size);
}

}  // namespace imgwork
