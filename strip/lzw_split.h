// One large LZW strip decoded on several threads. Nothing after a Clear Code refers to
// anything before it, so the reader scans the strip's codes once (LzwScan, parts of a
// long stream scanned ahead on threads of their own) for where the Clear Codes lie and
// where their strings go, and workers decode groups of the pieces between them into
// their places in the temporary file, a ring at its start, while the reader converts
// the rows already there.
//
// The split stands only where its rows cannot differ from the serial decoding: the
// scan must reach the end code with no bad code, no string past the strip and at
// least the strip's rows decoded. Any other strip is decoded as on one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/lzw.h"
#include "strip/decoder_state.h"
#include "strip/dispatch.h"
#include "tiff/imgwork.h"

namespace imgwork {

// Decodes the strip at entry into the temporary file on worker threads; true with its
// outcome when the split stands for the serial decoding, with the rows coming to the
// file as FetchRow asks for them (ReadSplitRows). False when the strip is to be
// decoded as on one thread, which writes the file over from its start.
bool DecodeLzwSplit(TIFFIMG& handle, const StripEntry& entry, const StripPiece& piece, StripOutcome& outcome);

// Stops the split of the last strip, whose workers write where the next strip goes.
void StopLzwSplit(TIFFIMG& handle);

// The strip's decoded bytes from `from` on, as the temporary file's ReadAt would give
// them from the strip's start, once the workers have them there; -1 when they cannot
// be had. Reads go forward: what lies before `from` is not asked for again.
std::int64_t ReadSplitRows(LzwSplit& split, std::uint64_t from, std::uint8_t* bytes, std::size_t size);

class LzwSplit {
public:
    // Decoded bytes each group of pieces holds at least (the last excepted): enough to
    // make a worker's start-up small beside its decoding.
    static constexpr std::uint64_t MinGroupBytes = std::uint64_t{1} << 18;
    // Coded bytes after which a group ends at the next Clear Code, so that most groups
    // fit a worker's block whole.
    static constexpr std::uint64_t MinGroupCoded = std::uint64_t{3} << 14;
    // Groups of each kind in one strip at most, which bounds the table of them.
    static constexpr std::uint64_t MaxGroups = 4096;
    // A long stream's scan is shared: parts of it scanned ahead on threads of their
    // own, each from the first Clear Code it finds past its start.
    static constexpr unsigned MaxScanHelpers = 3;
    static constexpr std::uint64_t MinScanPart = std::uint64_t{1} << 20;

    LzwSplit(const LzwSplit&) = delete;
    LzwSplit& operator=(const LzwSplit&) = delete;
    ~LzwSplit();

    // A split of the strip at entry decoding into file, with workers started and up to
    // scanHelpers threads to scan its stream ahead; empty when memory or threads are short.
    static LzwSplitPtr Start(const TIFFIMG& handle, const StripEntry& entry, std::uint64_t capacity,
                             unsigned workers, unsigned scanHelpers, TempFile& file);
    // Scans the strip's codes on this thread, handing the workers each group as it is
    // found. True when the split stands; the decoded bytes are then in Decoded().
    bool Scan();
    std::uint64_t Decoded() const { return decoded_; }
    // Parts of the stream whose scan ahead the scan from the start took.
    std::uint32_t PartsTaken() const { return partsTaken_; }
    // See ReadSplitRows.
    std::int64_t ReadRows(std::uint64_t from, std::uint8_t* bytes, std::size_t size);

private:
    struct Group {
        std::uint64_t bit;       // the first code's: the stream's first, or the one after a Clear Code
        std::uint64_t at;        // its decoded bytes' place in the strip
    };
    enum class GroupState : std::uint8_t { waiting, taken, done, failed };
    // A part of the stream scanned ahead: the Clear Codes it met from the first it found
    // after fromBit on, as groups would be made of them, with the bytes decoded since
    // that first one; up to the first Clear Code past untilBit, or the end.
    struct Part {
        std::uint64_t fromBit = 0;
        std::uint64_t untilBit = 0;
        std::vector<Group> clears;
        LzwScanEnd end = LzwScanEnd::running;   // running: stopped at the last Clear Code
        std::uint64_t endBit = 0;
        std::uint64_t decoded = 0;
        std::uint64_t available = 0;   // the strip's bytes the file gave
        bool usable = false;
    };
    struct Worker {
        std::unique_ptr<LzwTable> lzw;
        ZeroBlock block;         // coded bytes
        ZeroBlock window;        // on their way into the file
        std::thread thread;
        bool Allocate(std::size_t blockSize, std::size_t windowSize);
    };

    LzwSplit(const StripEntry& entry, std::uint64_t capacity, unsigned scanHelpers, TempFile& file);
    void Run(Worker& worker);
    // Adds a group at the Clear Code that ends at bit, when the last one is large
    // enough; false when a group grew too large or too many.
    bool AddGroup(std::uint64_t bit, std::uint64_t decoded);
    void ScanAhead(Part& part);
    // Decodes group g, whose end is known, into its place; false when it did not come
    // out whole.
    bool Decode(Worker& worker, std::size_t g);
    // Group g's bounds, the lock held.
    void BoundsOf(std::size_t g, Group& start, Group& end) const;
    // Marks group g and moves the finished prefix on, the lock held.
    void Finish(std::size_t g, bool whole);
    // True once the first end decoded bytes are in the file; false when they cannot be.
    bool WaitFor(std::uint64_t end);

    FileHandle file_;            // the image file, on a descriptor of the split's own
    const std::uint32_t offset_;
    const std::uint32_t byteCount_;
    const std::uint64_t capacity_;
    const unsigned scanHelpers_;
    const std::uint64_t groupBytes_;
    const std::uint64_t groupBits_;
    TempFile& temp_;

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable groupDone_;
    std::vector<Group> groups_;
    std::vector<GroupState> states_;
    std::vector<std::unique_ptr<Worker>> workers_;
    Worker own_;                 // the reader's, for a group a worker could not finish
    std::size_t next_ = 0;       // the next group a worker takes
    std::size_t doneGroups_ = 0; // groups done from the first on
    bool scanned_ = false;       // every group is known, the last one's end too
    bool stopping_ = false;
    bool readerWaits_ = false;
    std::uint64_t endBit_ = 0;   // the end code's last bit
    std::uint64_t decoded_ = 0;
    std::uint32_t partsTaken_ = 0;
    std::atomic<std::uint64_t> ready_{0};   // decoded bytes in the file from the start on
    // The reader's read-back and a waiting worker's wish, told each other without the
    // lock: the reader wakes the workers once consumed_ reaches roomWanted_.
    static constexpr std::uint64_t NoRoomWanted = ~std::uint64_t{0};
    std::atomic<std::uint64_t> consumed_{0};
    std::atomic<std::uint64_t> roomWanted_{NoRoomWanted};
};

}  // namespace imgwork
