// Strips decoded ahead on worker threads while the driver converts and writes the
// rows of the current one. Strips are independent, so a worker decodes chunk n into a
// place of its own: a block of memory, or for strips too large for memory a place in
// the temporary file past the reader's own. The reader takes them back in strip order.
//
// Each worker decodes through the reader's own path (ReadStrip's decoding, the chunk
// reader) on an image of its own: the reader's fields, a context with its own decoder
// state, buffers and file position. Whether its result stands in for the serial
// decoding is ResultStands' to say (strip/parallel_plan.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "strip/dispatch.h"
#include "strip/decoder_state.h"
#include "strip/parallel_plan.h"
#include "tiff/imgwork.h"

namespace imgwork {

// Strip or chunk k of a worker's image into memory, or into its place in the file when
// the memory is empty, as the reader decodes it; entry is the strip's (a chunk reads
// its own entries).
StripOutcome DecodeAhead(TIFFIMG& image, std::uint32_t k, const StripEntry& entry, ZeroBlock& memory,
                         FilePlace& place);

// Whether the image file still holds what a worker read: a file cut since it was
// opened no longer holds what a worker may have read before, and such a piece is read
// again, as one thread would read it. One look at the file's size stands for every piece
// finished before it, for a millisecond, so that the reader looks once for many pieces.
class SourceWatch {
public:
    // For a piece whose bytes end at end, finished as the finished-th of allFinished.
    bool Holds(const FileHandle& file, std::uint64_t end, std::uint64_t finished, std::uint64_t allFinished);

private:
    std::uint64_t size_ = 0;
    std::chrono::steady_clock::time_point at_;
    std::uint64_t finished_ = 0;   // pieces finished by the last look
    bool looked_ = false;
};

class StripQueue {
public:
    // Starts workers for the image's strips or chunks, each decoded into a block of
    // stripBytes bytes of memory, or with a file into a place of stripBytes in it after
    // the first; as many as the memory budget holds with the decoder's state, empty when
    // the image gains nothing from them or memory is short.
    static StripQueuePtr Start(const TIFFIMG& handle, const Codec* decoder, unsigned workers,
                               std::uint64_t stripBytes, TempFile* file = nullptr);
    StripQueue(const StripQueue&) = delete;
    StripQueue& operator=(const StripQueue&) = delete;
    ~StripQueue();

    // Waits for strip k. True with its rows swapped into memory, or in the file at
    // fileAt; false when the reader must decode it itself (memory is left as it was),
    // which it also does when the file no longer holds its bytes, up to sourceEnd.
    // written: the bytes the strip took in the file.
    bool Take(std::uint32_t k, ZeroBlock& memory, std::uint64_t& fileAt, std::uint64_t& written, DecodeStatus& status,
              const FileHandle& source, std::uint64_t sourceEnd);
    // Workers started (for tests).
    std::size_t Workers() const { return workers_.size(); }
    // Strips or chunks a worker takes at a time.
    unsigned Batch() const { return batch_; }

private:
    struct Slot {
        ZeroBlock rows;            // in memory
        std::uint64_t fileAt = 0;  // in the file
        std::uint64_t written = 0; // what the strip took there
        std::uint64_t strip = 0;   // the strip the slot holds once ready
        bool ready = false;
        OffPathResult result;      // how the worker's decoding came out
        DecodeStatus status = DecodeStatus::ok;   // how its decoding ended
        std::uint64_t finished = 0;   // its place in the order strips were finished
        std::uint64_t claimed = ~std::uint64_t{0};   // a strip of a worker's batch, not yet begun
    };
    struct Worker {
        ImgContext quiet;          // takes the decoders' messages, which the reader repeats
        TIFFIMG image;             // the reader's image, on the worker's own state
        bool reported = false;
        std::thread thread;
    };

    StripQueue(const TIFFIMG& handle, std::uint64_t stripBytes, TempFile* file, unsigned batch);
    void Run(Worker& worker);
    OffPathResult Decode(Worker& worker, std::uint32_t k, Slot& slot);
    void Restart(std::uint32_t k, std::unique_lock<std::mutex>& lock);
    // How many strips past the one the reader asks for the workers may decode.
    std::size_t Ahead() const;
    // Strips a worker may take now (the lock held): a whole batch, or the last strips.
    std::uint32_t Takeable() const;
    // True when the reader should wake the sleeping workers (the lock held).
    bool WakeWorkers();
    // True when strips from to last are all decoded (the lock held).
    bool AllReady(std::uint64_t from, std::uint64_t last) const;

    // The strip table is the workers' own: a handle may go before its queue is stopped.
    // Chunks read their entries themselves.
    std::vector<StripEntry> table_;
    const bool chunked_;
    const std::uint32_t strips_;
    const std::uint64_t stripBytes_;
    TempFile* const tempFile_;
    const unsigned batch_;

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable stripReady_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::uint32_t next_ = 0;       // the next strip a worker takes
    std::uint32_t expected_ = 0;   // the strip the reader asks for next
    std::uint64_t generation_ = 0; // counts restarts; a result of an older one is dropped
    static constexpr std::uint64_t NoStrip = ~std::uint64_t{0};
    // The strips the reader waits for, waitFrom_ to waitingFor_: all of them, so that it
    // sleeps and wakes once for a run of strips, not for each.
    std::uint64_t waitFrom_ = NoStrip;
    std::uint64_t waitingFor_ = NoStrip;
    unsigned busy_ = 0;
    unsigned idle_ = 0;            // workers asleep for want of a free place
    bool wakePending_ = false;     // woken, not yet awake
    bool started_ = false;         // a worker has taken a strip
    bool stopping_ = false;
    std::uint64_t finished_ = 0;   // strips finished
    SourceWatch watch_;            // the reader's
};

}  // namespace imgwork
