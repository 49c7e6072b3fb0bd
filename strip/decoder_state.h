// The library's working state behind its interface: the strip table and buffers, the
// temporary file and the decoders' tables. Only the library and its tests see it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "codec/codec.h"
#include "strip/chunks.h"
#include "strip/parallel_plan.h"
#include "strip/temp_file.h"
#include "tiff/imgwork.h"
#include "os/platform.h"

namespace imgwork {

inline constexpr std::uint32_t WholeStripLimit = 21503;   // largest strip read in one piece
// The extended reading's, so that a strip of a few rows of a wide picture takes one
// read. Every worker holds a buffer of the largest strip: larger would cost the memory.
inline constexpr std::uint32_t ExtendedWholeStripLimit = 1u << 15;
// The largest decoded strip the extended reading holds in memory; the classic reading
// holds AllocLimit, and a larger strip goes through the temporary file.
inline constexpr std::uint32_t ExtendedStripLimit = 1u << 20;

struct StripEntry {
    std::uint32_t offset = 0;      // headerOffset included
    std::uint32_t byteCount = 0;
};

// What PrepareStrips works out of an image's rows, which the decoders read with its
// fields: one value, fixed before the first strip and taken whole by a worker.
struct StripGeometry {
    std::uint32_t bytesPerPixel = 0;
    std::uint32_t rowBytes = 0;
    std::uint16_t extraSamples = 0;
    ChunkLayout layout;            // tiles, planes, wide samples: rows come in chunks
    bool streamed = false;         // raw strips are read in BlockSize pieces
    bool countsEstimated = false;  // the byte counts are the library's bound, not the file's
    // The most a strip can put in the temporary file: its rows, or less when its stored
    // bytes cannot decode to so many (StripStoreBytes); 0 until the strip memory is set.
    std::uint64_t storeBytes = 0;
};

struct StripInfo : StripGeometry {
    std::uint16_t directRead = 0;      // one uncompressed strip read straight from the file
    std::uint16_t reloadPending = 0;
    std::vector<StripEntry> stripTable;
    ZeroBlock stripBuffer;
    ZeroBlock tempWriteBuffer;
    std::int16_t rowInBuffer = 0;
    std::int16_t rowsPerBuffer = 0;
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
// The largest decoded strip or chunk of this image that memory holds.
std::uint64_t StripMemoryLimit(const TIFFIMG& handle);

// Temporary-file mode: one decoded strip at a time lives in the file.
struct TempFileState {
    TempFile file;               // closed and removed when the state goes
    ZeroBlock rowBuffer;         // the one decoded row handed out by FetchRow
    ZeroBlock readBack;          // a block of rows read back from the file
    std::uint64_t stripAt = 0;      // where the current strip begins in the file
    std::uint64_t stripBytes = 0;   // what the current strip wrote there
    std::uint64_t readAt = 0;       // where the next block of rows is read back from, from stripAt
    bool tempFailed = false;     // set-up failed; never cleared once set
    TempPlaceFailure failure;    // why the last place tried refused the file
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
    bool queueTried = false;     // this conversion asked for workers once
    bool planned = false;        // plan holds this conversion's parallel plan
    ParallelPlan plan;
    std::uint32_t stripsAhead = 0;   // strips of this conversion that the workers' decoding stood for
    std::uint32_t stripsSplit = 0;   // strips of this conversion decoded through an LzwSplit
    std::uint32_t scanPartsTaken = 0; // parts of their scans done ahead on other threads
    // The caller's own work on the rows (ReserveForRows): threads beside the reader, and
    // the bytes of its buffers, which the workers' threads and memory leave out.
    unsigned rowHelpers = 0;
    std::uint64_t rowBytes = 0;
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

// What the context keeps for the strip layer; TiffOpen resets it.
struct DecoderState {
    CodecStates codecStates;                   // each built on the first strip that needs it
    StripState strip;
};

}  // namespace imgwork
