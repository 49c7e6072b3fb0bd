// The library's working state behind its interface: the strip table and buffers, the
// temporary file and the decoders' tables. Only the library and its tests see it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "strip/chunks.h"
#include "strip/deflate.h"
#include "strip/jpeg.h"
#include "strip/temp_file.h"
#include "tiff/imgwork.h"
#include "tiff/platform.h"

namespace imgwork {

inline constexpr std::uint32_t WholeStripLimit = 21503;   // largest strip read in one piece

struct LzwString {
    std::uint16_t prefixCode;
    std::uint16_t colorIx;
    std::uint16_t firstIx;
};

// Every working array of the LZW decoders, 200 KB together: kept with the context so
// that a host thread with a small stack can decode.
struct LzwTable {
    static constexpr unsigned Entries = 4096;
    static constexpr unsigned HeadBytes = 8;
    // Into memory: the first bytes of each entry, then where each string was written
    // (high 32 bits) with its length (low 32 bits). One array, so that one base reaches
    // both with a scaled index; each half has a spare slot for what a full table adds.
    static constexpr unsigned PlacedSlots = Entries + 1;
    std::array<std::uint64_t, 2 * PlacedSlots> placed;
    // Into any sink: the prefix chains, lengths and heads, and the staging block.
    std::array<LzwString, Entries> strings;
    std::array<std::uint16_t, Entries> length;
    std::array<std::uint64_t, Entries> head;
    std::array<std::uint8_t, 2 * Entries + HeadBytes> staging;
};

// One row of a Huffman table: the codes of one length.
struct HuffmanRow {
    std::int16_t largestCode;               // -1 when no code has this length
    std::array<std::uint16_t, 256> slots;   // run length by code value, 0 for none
};
using HuffmanTable = std::array<HuffmanRow, 16>;
struct HuffmanTables {
    HuffmanTable white;
    HuffmanTable black;
};

// The changing elements of the row above and of the row being decoded, sized by the
// width once and reused row after row.
class FaxLines {
public:
    // False when memory is short; keeps what it holds when that is big enough.
    bool Prepare(std::uint16_t width) {
        const std::size_t need = Need(width);
        if (capacity_ >= need) return true;
        std::unique_ptr<std::uint16_t[]> a(new (std::nothrow) std::uint16_t[need]);
        std::unique_ptr<std::uint16_t[]> b(new (std::nothrow) std::uint16_t[need]);
        if (!a || !b) return false;
        reference_ = std::move(a);
        coding_ = std::move(b);
        capacity_ = need;
        return true;
    }
    bool Fits(std::uint16_t width) const { return capacity_ >= Need(width); }
    // Elements a row may have before the three copies of the width: a row of runs of
    // 1 has width + 1; runs of 0 add more, and a row with more than this is refused.
    static constexpr std::uint32_t MaxChanges(std::uint16_t width) { return 2 * std::uint32_t{width} + 2; }
    std::uint16_t* Reference() { return reference_.get(); }
    std::uint16_t* Coding() { return coding_.get(); }
    void Swap() { reference_.swap(coding_); }

private:
    static constexpr std::size_t Need(std::uint16_t width) { return std::size_t{MaxChanges(width)} + 3; }

    std::unique_ptr<std::uint16_t[]> reference_;
    std::unique_ptr<std::uint16_t[]> coding_;
    std::size_t capacity_ = 0;
};

struct StripEntry {
    std::uint32_t offset = 0;      // headerOffset included
    std::uint32_t byteCount = 0;
};

struct StripInfo {
    std::uint16_t directRead = 0;      // one uncompressed strip read straight from the file
    std::uint16_t reloadPending = 0;
    std::vector<StripEntry> stripTable;
    ZeroBlock stripBuffer;
    ZeroBlock tempWriteBuffer;
    std::uint32_t bytesPerPixel = 0;
    std::uint32_t rowBytes = 0;
    std::uint16_t extraSamples = 0;
    std::int16_t rowInBuffer = 0;
    std::int16_t rowsPerBuffer = 0;
    ChunkLayout layout;          // tiles, planes, wide samples: rows come in chunks
    ChunkWork chunk;
};

// Decoded strips go through a window of this size on their way into the temporary
// file: the records it writes are that large, and the LZW decoder writes the strings
// since a Clear Code there in place.
inline constexpr std::size_t TempWindowSize = std::size_t{1} << 20;
// Rows that reach the file as they come (chunks' narrowed rows, every decoder but LZW,
// which alone decodes in place in the window) need no more than this.
inline constexpr std::size_t PlainWindowSize = std::size_t{1} << 16;
// The window into the file for the image's rows.
std::size_t WindowSizeOf(const TIFFIMG& handle, std::size_t lzwWindow);

// Temporary-file mode: one decoded strip at a time lives in the file.
struct TempFileState {
    TempFile file;               // closed and removed when the state goes
    ZeroBlock rowBuffer;         // the one decoded row handed out by FetchRow
    ZeroBlock readBack;          // a block of rows read back from the file
    std::uint64_t stripAt = 0;      // where the current strip begins in the file
    std::uint64_t stripBytes = 0;   // what the current strip wrote there
    std::uint64_t readAt = 0;       // where the next block of rows is read back from, from stripAt
    bool tempFailed = false;     // set-up failed; never cleared once set
};

// Strips decoded ahead on worker threads (strip/strip_queue.h); stopping it joins them.
class StripQueue;
struct StripQueueStopper {
    void operator()(StripQueue* queue) const;
};
using StripQueuePtr = std::unique_ptr<StripQueue, StripQueueStopper>;

// One large LZW strip decoded on worker threads (strip/lzw_split.h); stopping it joins them.
class LzwSplit;
struct LzwSplitStopper {
    void operator()(LzwSplit* split) const;
};
using LzwSplitPtr = std::unique_ptr<LzwSplit, LzwSplitStopper>;

struct StripState {
    bool streamed = false;       // raw strips are read in BlockSize pieces
    bool lzwReady = false;       // the string table exists for this file
    bool huffmanReady = false;   // the CCITT tables exist for this file
    bool countsEstimated = false; // the byte counts are the library's bound, not the file's
    // The most a strip can put in the temporary file: its rows, or less when its stored
    // bytes cannot decode to so many (StripStoreBytes).
    std::uint64_t storeBytes = 0;
    bool queueTried = false;     // this conversion asked for workers once
    std::uint32_t stripsAhead = 0;   // strips of this conversion that the workers' decoding stood for
    std::uint32_t stripsSplit = 0;   // strips of this conversion decoded through an LzwSplit
    std::uint32_t scanPartsTaken = 0; // parts of their scans done ahead on other threads
    TempFileState temp;
    // Workers decoding strips ahead; empty on one thread. Last, so that it stops before
    // the temporary file it writes goes.
    StripQueuePtr queue;
    // The reader's strip in the temporary file, decoded by workers; after the file too.
    LzwSplitPtr split;
};

// Stops the workers, which read the image file, before it is closed.
void StopStripQueue(ImgContext& ctx);

// A place in the temporary file that a strip's or chunk's rows are written to through a
// window; written tells how many bytes they took there.
struct FilePlace {
    TempFile* file = nullptr;
    std::uint64_t at = 0;
    ZeroBlock* window = nullptr;
    std::uint64_t written = 0;
};

// A worker's image: the reader's fields and layout, with a context, decoder state and
// buffers of its own and the file on a descriptor of its own, so that the reader's one
// decoding path runs on it. False when memory or a descriptor is short.
bool CloneForWorker(const TIFFIMG& handle, ImgContext& ctx, TIFFIMG& image, std::size_t windowSize);

// Where an old-style JPEG file's whole JPEG stream lies (JPEGInterchangeFormat and its
// length, or up to the file's end); false when the file holds no such stream there.
bool JpegInterchangeOf(const TIFFIMG& handle, StripEntry& stream);

// Keeps the first failure's status until the next TiffOpen; -1 for the caller to return.
inline int Fail(ImgContext& ctx, Status status) {
    if (ctx.status == Status::ok) ctx.status = status;
    return -1;
}

// What the context keeps for the strip layer; TiffOpen resets it.
struct DecoderState {
    std::uint8_t whiteRunByte = 0;   // CCITT run patterns, set by BuildBilevelClut
    std::uint8_t blackRunByte = 0;
    std::unique_ptr<LzwTable> lzwTable;        // allocated on the first LZW strip of a file
    std::unique_ptr<HuffmanTables> huffman;    // built on the first CCITT strip of a file
    FaxLines faxLines;                         // two-dimensional CCITT rows, sized by the width
    DeflateState deflate;                      // prepared on the first Deflate strip of a file
    JpegState jpeg;                            // prepared on the first JPEG strip of a file
    std::vector<std::uint8_t> jpegTables;      // the file's JPEGTables, read with it
    bool jpegTablesRead = false;
    StripState strip;
};

}  // namespace imgwork
