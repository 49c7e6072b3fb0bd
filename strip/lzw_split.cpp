#include "strip/lzw_split.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "codec/lzw.h"
#include "strip/parallel_plan.h"

namespace imgwork {

namespace {

// Workers enough to keep ahead of the reader's conversion when the strings are short;
// each holds a table, a block of coded bytes and a window, a quarter of a megabyte
// together, which the reader's unused window mostly pays for.
constexpr unsigned MaxSplitWorkers = 8;
constexpr std::size_t ScanBlockSize = std::size_t{1} << 17;
constexpr std::size_t HelperBlockSize = std::size_t{1} << 15;
// Bytes after a Clear Code found by its bits whose codes must show no fault.
constexpr std::size_t ProbeBytes = 48;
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

namespace {

// Feeds scan the strip's codes from bit `from` on, shifted to start on a byte, a block
// at a time, until the codes end or stop() says so after a block. available becomes
// the strip's bytes the file gave. False when a read failed.
template <class OnClear, class Stop>
bool FeedFrom(const FileHandle& file, std::uint64_t offset, std::uint64_t byteCount, std::uint64_t from,
              LzwScan& scan, ZeroBlock& block, std::uint64_t& available, OnClear&& onClear, Stop&& stop) {
    std::uint64_t at = from / 8;
    const unsigned shift = from % 8;
    // One byte more is read than is fed: it lends its top bits to the last one.
    const std::size_t room = block.size() - 1;
    available = at;
    while (at < byteCount) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, byteCount - at));
        const std::size_t ask = at + want < byteCount ? want + 1 : want;
        const std::int64_t got = file.ReadAt(block.data(), ask, offset + at);
        if (got < 0) return false;
        if (got == 0) break;
        auto n = static_cast<std::size_t>(got);
        available = at + n;
        std::uint8_t* bytes = block.data();
        const std::size_t feed = n > want ? want : n;
        if (shift != 0) {
            if (n == feed) bytes[n] = 0;
            for (std::size_t i = 0; i < feed; ++i)
                bytes[i] = static_cast<std::uint8_t>(bytes[i] << shift | bytes[i + 1] >> (8 - shift));
        }
        at += feed;
        if (scan.Feed(bytes, feed, onClear) != LzwScanEnd::running || stop() || n < ask) break;
    }
    return true;
}

}  // namespace

void LzwSplitStopper::operator()(LzwSplit* split) const { delete split; }

bool LzwSplit::Worker::Allocate(std::size_t blockSize, std::size_t windowSize) {
    // The table is written before it is read, so it needs no clearing.
    if (!lzw) lzw.reset(new (std::nothrow) LzwTable);
    return lzw && (block || block.Allocate(blockSize)) && (window || window.Allocate(windowSize));
}

LzwSplit::LzwSplit(const StripEntry& entry, std::uint64_t capacity, unsigned scanHelpers, TempFile& file)
    : offset_(entry.offset), byteCount_(entry.byteCount), capacity_(capacity), scanHelpers_(scanHelpers),
      groupBytes_(std::max(MinGroupBytes, (capacity + MaxGroups - 1) / MaxGroups)),
      groupBits_(8 * std::max<std::uint64_t>(MinGroupCoded, (std::uint64_t{entry.byteCount} + MaxGroups - 1) / MaxGroups)),
      temp_(file) {}

LzwSplitPtr LzwSplit::Start(const TIFFIMG& handle, const StripEntry& entry, std::uint64_t capacity, unsigned workers,
                            unsigned scanHelpers, TempFile& file) {
    LzwSplitPtr split;
    workers = std::min(workers, MaxSplitWorkers);
    if (workers == 0) return split;
    try {
        split.reset(new LzwSplit(entry, capacity, std::min(scanHelpers, MaxScanHelpers), file));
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

bool LzwSplit::AddGroup(std::uint64_t bit, std::uint64_t decoded) {
    const Group& last = groups_.back();
    if (decoded - last.at < groupBytes_ && bit - last.bit < groupBits_) return true;
    if (decoded - last.at > MaxGroupBytes || groups_.size() == groups_.capacity()) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        groups_.push_back({bit, decoded});
        states_.push_back(GroupState::waiting);
    }
    workReady_.notify_one();
    return true;
}

void LzwSplit::ScanAhead(Part& part) {
    ZeroBlock block;
    if (!block.Allocate(HelperBlockSize + 1)) return;
    // The first Clear Code past the part's start: 256 in 12 bits (or a narrower one with
    // zeros before it), which a few dozen codes without a fault after it confirm. A
    // false one costs only speed: the scan from the start takes none of it unless it
    // meets the same Clear Code.
    const std::uint64_t firstByte = part.fromBit / 8;
    const std::int64_t got = file_.ReadAt(block.data(), HelperBlockSize, offset_ + firstByte);
    if (got < 16) return;
    const auto n = static_cast<std::size_t>(got);
    const std::uint8_t* bytes = block.data();
    std::uint64_t start = 0;
    for (std::uint64_t bit = 0; start == 0 && bit + 12 + 8 * ProbeBytes + 8 < 8 * n; ++bit) {
        const std::size_t at = bit / 8;
        const unsigned shift = bit % 8;
        const unsigned window =
            (unsigned{bytes[at]} << 16 | unsigned{bytes[at + 1]} << 8 | bytes[at + 2]) >> (12 - shift);
        if ((window & 0xFFF) != LzwClearCode) continue;
        std::array<std::uint8_t, ProbeBytes> probe;
        const std::uint64_t after = bit + 12;
        for (std::size_t i = 0; i < ProbeBytes; ++i) {
            const std::size_t k = after / 8 + i;
            const unsigned s = after % 8;
            probe[i] = static_cast<std::uint8_t>(bytes[k] << s | (s != 0 ? bytes[k + 1] >> (8 - s) : 0));
        }
        LzwScan trial(capacity_);
        const LzwScanEnd end = trial.Feed(probe.data(), probe.size(), [](std::uint64_t, std::uint64_t) {});
        if (end == LzwScanEnd::running || end == LzwScanEnd::endCode) start = 8 * firstByte + after;
    }
    if (start == 0) return;
    LzwScan scan(capacity_);
    part.clears.push_back({start, 0});
    bool stopped = false;
    bool full = false;
    auto onClear = [&](std::uint64_t bitAfter, std::uint64_t decoded) {
        if (stopped || full) return;
        const std::uint64_t bit = start + bitAfter;
        const Group& last = part.clears.back();
        const bool stop = bit >= part.untilBit;
        if (!stop && decoded - last.at < groupBytes_ && bit - last.bit < groupBits_) return;
        if (part.clears.size() == part.clears.capacity()) {
            full = true;
            return;
        }
        part.clears.push_back({bit, decoded});
        stopped = stop;
    };
    std::uint64_t available = 0;
    if (!FeedFrom(file_, offset_, byteCount_, start, scan, block, available, onClear, [&] { return stopped || full; }))
        return;
    if (full) return;
    part.end = stopped ? LzwScanEnd::running : scan.Finish();
    part.endBit = start + scan.BitsUsed();
    part.decoded = scan.Decoded();
    part.available = available;
    part.usable = true;
}

bool LzwSplit::Scan() {
    ZeroBlock block;
    if (!block.Allocate(ScanBlockSize + 1)) return false;
    {
        ZeroBlock first;
        // An old-style stream is the serial decoding's to tell.
        if (!first.Allocate(2)) return false;
        const std::int64_t got = file_.ReadAt(first.data(), 2, offset_);
        if (got > 0 && IsOldStyleLzw(first.data(), static_cast<std::size_t>(got))) return false;
    }
    // Parts of a long stream are scanned ahead on threads of their own.
    std::vector<Part> parts;
    std::vector<std::thread> helpers;
    const std::uint64_t partCount = std::min<std::uint64_t>(scanHelpers_ + 1, byteCount_ / MinScanPart);
    auto joinHelpers = [&] {
        for (std::thread& t : helpers)
            if (t.joinable()) t.join();
    };
    try {
        if (partCount > 1) {
            parts.resize(static_cast<std::size_t>(partCount - 1));
            const std::uint64_t perGroup = capacity_ / groupBytes_ + 2;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                Part& p = parts[i];
                p.fromBit = 8 * (byteCount_ * (i + 1) / partCount);
                p.untilBit = i + 2 < partCount ? 8 * (byteCount_ * (i + 2) / partCount) : ~std::uint64_t{0};
                const std::uint64_t bits = std::min(p.untilBit, 8 * std::uint64_t{byteCount_}) - p.fromBit;
                p.clears.reserve(static_cast<std::size_t>(perGroup + bits / groupBits_ + 2));
            }
            for (Part& p : parts) helpers.emplace_back([this, &p] { ScanAhead(p); });
        }
    } catch (const std::exception&) {
        // Fewer parts scanned ahead, or none: the scan from the start does the rest.
        joinHelpers();
        helpers.clear();
        parts.clear();
    }
    parts.resize(helpers.size());

    std::uint64_t base = 0;          // the bit the scan below starts from, after a Clear Code there
    std::uint64_t decodedBase = 0;   // what the strings before it decoded to
    std::size_t next = 0;            // the part whose scan may be taken next
    // True when the part `next` met the Clear Code that ends at bit, at index there.
    auto meets = [&](std::uint64_t bit, std::size_t& index) {
        while (next < parts.size() && bit >= parts[next].fromBit) {
            if (helpers[next].joinable()) helpers[next].join();
            const Part& p = parts[next];
            if (!p.usable || bit > p.clears.back().bit) {
                ++next;
                continue;
            }
            const auto at = std::lower_bound(p.clears.begin(), p.clears.end(), bit,
                                             [](const Group& g, std::uint64_t b) { return g.bit < b; });
            index = static_cast<std::size_t>(at - p.clears.begin());
            return at->bit == bit;
        }
        return false;
    };
    std::uint64_t available = 0;
    LzwScanEnd end = LzwScanEnd::truncated;
    bool ok = true;
    bool ended = false;
    while (ok && !ended) {
        LzwScan scan(capacity_ - decodedBase);
        bool jump = false;
        std::size_t jumpAt = 0;
        std::uint64_t jumpDecoded = 0;
        auto onClear = [&](std::uint64_t bitAfter, std::uint64_t decoded) {
            if (jump || !ok) return;
            const std::uint64_t bit = base + bitAfter;
            decoded += decodedBase;
            if (!AddGroup(bit, decoded)) ok = false;
            if (ok && meets(bit, jumpAt)) {
                jump = true;
                jumpDecoded = decoded;
            }
        };
        if (!FeedFrom(file_, offset_, byteCount_, base, scan, block, available, onClear,
                      [&] { return jump || !ok; }))
            ok = false;
        if (!ok) break;
        if (!jump) {
            end = scan.Finish();
            endBit_ = base + scan.BitsUsed();
            if (end == LzwScanEnd::endCode && endBit_ > 8 * available) end = LzwScanEnd::truncated;
            decoded_ = decodedBase + scan.Decoded();
            break;
        }
        // The same Clear Code: from here on the part's scan is this one's, and the next
        // part's from where this one stopped, if it met the same Clear Code there.
        for (;;) {
            Part& p = parts[next++];
            ++partsTaken_;
            const std::uint64_t shiftBy = jumpDecoded - p.clears[jumpAt].at;
            for (std::size_t k = jumpAt + 1; k < p.clears.size() && ok; ++k)
                ok = AddGroup(p.clears[k].bit, p.clears[k].at + shiftBy);
            if (!ok) break;
            if (p.end != LzwScanEnd::running) {
                end = p.end;
                endBit_ = p.endBit;
                if (end == LzwScanEnd::endCode && endBit_ > 8 * p.available) end = LzwScanEnd::truncated;
                decoded_ = p.decoded + shiftBy;
                ended = true;
                break;
            }
            base = p.clears.back().bit;
            decodedBase = p.clears.back().at + shiftBy;
            if (decodedBase > capacity_) ok = false;
            if (!ok || !meets(base, jumpAt)) break;
            jumpDecoded = decodedBase;
        }
    }
    joinHelpers();
    std::lock_guard<std::mutex> lock(mutex_);
    // The groups must be worth sharing out and fit the ring beside the reader's block.
    const bool shared = groups_.size() >= 2 && decoded_ - groups_.back().at <= MaxGroupBytes;
    if (!ResultStands({end == LzwScanEnd::endCode && decoded_ <= capacity_, ok && shared})) return false;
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
        status = DecodeLzwThroughWindow(*worker.lzw, source, sink);
    } else {
        ShiftedSource source(file_, worker.block.data(), worker.block.size(), std::uint64_t{offset_} + firstByte,
                             coded, shift);
        status = DecodeLzwThroughWindow(*worker.lzw, source, sink);
        readFailed = source.ReadFailed();
    }
    // A group but the last ends at the next Clear Code with its bytes all written.
    const bool whole = sink.Finish() && sink.Full();
    return ResultStands({whole && (!last || status == DecodeStatus::ok), !readFailed});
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

namespace {

// The reader's window back for a strip decoded on its thread; without it the
// temporary file cannot be written, as when it could not be had at the start.
void ReturnWindow(TIFFIMG& handle) {
    ZeroBlock& window = handle.stripInfo->tempWriteBuffer;
    if (!window && !window.Allocate(TempWindowSize)) handle.ctx->work->strip.temp.tempFailed = true;
}

}  // namespace

bool DecodeLzwSplit(TIFFIMG& handle, const StripEntry& entry, const StripPiece& piece, StripOutcome& outcome) {
    ImgContext& ctx = *handle.ctx;
    StripState& strip = ctx.work->strip;
    TempFileState& temp = strip.temp;
    const std::uint64_t capacity = std::uint64_t{handle.stripInfo->rowBytes} * handle.rowsPerStrip;
    const ParallelPlan plan = SplitPlanFor(handle, capacity, entry.byteCount);
    // The read-back block holds a row at least, and goes round the ring beside a group.
    const std::uint64_t block = std::max<std::uint64_t>(BlockSize, handle.stripInfo->rowBytes);
    if (plan.kind != PlanKind::split || !temp.file.IsOpen() || entry.byteCount == 0 || block > MaxGroupBytes)
        return false;
    // The reader's window waits unused while the strip is split: the workers' windows
    // take its memory.
    handle.stripInfo->tempWriteBuffer.Release();
    LzwSplitPtr split = LzwSplit::Start(handle, entry, capacity, plan.workers, plan.scanHelpers, temp.file);
    // A stream that ends before the strip's rows is left to the serial decoding.
    if (!split || !split->Scan() || !ResultStands({split->Decoded() >= piece.decodedBytes, true})) {
        split.reset();
        ReturnWindow(handle);
        return false;
    }
    temp.stripAt = 0;
    temp.stripBytes = split->Decoded();
    outcome = {};
    ++strip.stripsSplit;
    strip.scanPartsTaken += split->PartsTaken();
    strip.split = std::move(split);
    return true;
}

void StopLzwSplit(TIFFIMG& handle) {
    StripState& strip = handle.ctx->work->strip;
    if (!strip.split) return;
    strip.split.reset();
    ReturnWindow(handle);
}

std::int64_t ReadSplitRows(LzwSplit& split, std::uint64_t from, std::uint8_t* bytes, std::size_t size) {
    return split.ReadRows(from, bytes, size);
}

}  // namespace imgwork
