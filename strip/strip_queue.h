// Strips decoded ahead on worker threads while the driver converts and writes the
// rows of the current one. Strips are independent, so a worker decodes chunk n into a
// place of its own: a block of memory, or for strips too large for memory a place in
// the temporary file past the reader's own. The reader takes them back in strip order.
//
// A worker's result stands in for the serial decoding only when it cannot differ from
// it: every byte of the strip's memory written, no read failed, nothing reported. Any
// other strip is decoded again by the reader in order, so that its rows, messages and
// result are those of a run on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "strip/dispatch.h"
#include "strip/decoder_state.h"
#include "tiff/imgwork.h"

namespace imgwork {

// Threads for decoding, the reader's own included: what the caller asked for (0: no
// preference), never more than the machine's cores.
unsigned DecodeThreads(unsigned requested);

class StripQueue {
public:
    // Starts workers for the image's strips, each decoded into a block of stripBytes
    // bytes of memory, or with a file into a place of stripBytes in it after the first;
    // empty when the image gains nothing from them or memory is short.
    // Only decoders that need nothing but a string table of their own or read-only
    // tables decode ahead (LZW, PackBits, the one-dimensional CCITT codes, none).
    static StripQueuePtr Start(const TIFFIMG& handle, StripDecoder decoder, unsigned workers,
                               std::uint64_t stripBytes, TempFile* file = nullptr);
    StripQueue(const StripQueue&) = delete;
    StripQueue& operator=(const StripQueue&) = delete;
    ~StripQueue();

    // Waits for strip k. True with its rows swapped into memory, or in the file at
    // fileAt; false when the reader must decode it itself (memory is left as it was),
    // which it also does when it does not want the workers' strip.
    bool Take(std::uint32_t k, ZeroBlock& memory, std::uint64_t& fileAt, DecodeStatus& status, bool wanted = true);

private:
    struct Slot {
        ZeroBlock rows;            // in memory
        std::uint64_t fileAt = 0;  // in the file
        std::uint64_t strip = 0;   // the strip the slot holds once ready
        bool ready = false;
        bool stands = false;       // the worker's decoding stands for the serial one
        DecodeStatus status = DecodeStatus::ok;   // how its decoding ended
    };
    struct Worker {
        std::unique_ptr<LzwTable> lzw;
        ZeroBlock raw;
        ZeroBlock window;          // on its way into the file
        ImgContext quiet;          // takes the decoders' messages, which the reader repeats
        bool reported = false;
        std::thread thread;
    };

    StripQueue(const TIFFIMG& handle, StripDecoder decoder, std::uint64_t stripBytes, TempFile* file);
    void Run(Worker& worker);
    bool Decode(Worker& worker, std::uint32_t k, Slot& slot, DecodeStatus& status);
    template <class Sink>
    bool DecodeInto(Worker& worker, std::uint32_t k, Sink& sink, DecodeStatus& status);
    template <class Source, class Sink>
    StripOutcome DecodeWith(Worker& worker, Source& source, Sink& sink, std::uint32_t byteCount);
    void Restart(std::uint32_t k, std::unique_lock<std::mutex>& lock);
    // How many strips past the one the reader asks for the workers may decode.
    std::size_t Ahead() const;
    // True when the reader should wake the sleeping workers (the lock held).
    bool WakeWorkers();

    // The image file and its strip table are the workers' own: a handle may go before
    // its queue is stopped.
    FileHandle file_;
    std::vector<StripEntry> table_;
    const StripDecoder decoder_;
    const FaxParams fax_;
    const HuffmanTables* const huffman_;   // built before the first CCITT strip
    const std::uint32_t rowsPerStrip_;
    const std::uint32_t rowBytes_;
    const bool oldStyleLzw_;               // the extended reading tells old-style LZW strips
    const std::uint32_t strips_;
    const std::uint64_t stripBytes_;
    TempFile* const tempFile_;
    const bool streamed_;
    const std::size_t wholeStrip_;   // the largest strip read in one piece

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable stripReady_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::uint32_t next_ = 0;       // the next strip a worker takes
    std::uint32_t expected_ = 0;   // the strip the reader asks for next
    std::uint64_t generation_ = 0; // counts restarts; a result of an older one is dropped
    static constexpr std::uint64_t NoStrip = ~std::uint64_t{0};
    std::uint64_t waitingFor_ = NoStrip;   // the strip the reader waits for
    unsigned busy_ = 0;
    unsigned idle_ = 0;            // workers asleep for want of a free place
    bool wakePending_ = false;     // woken, not yet awake
    bool started_ = false;         // a worker has taken a strip
    bool stopping_ = false;
};

}  // namespace imgwork
