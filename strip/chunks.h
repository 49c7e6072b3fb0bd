// The row source of the layouts the classic reading refuses: tiles, separate planes and
// samples wider than a byte. The image is read in chunks, a chunk being a strip or a row
// of tiles; every piece of a chunk (a strip or tile of each plane) goes through the
// strip decoders, and its rows are narrowed to 8 bits and merged into the chunky rows of
// the image's class. ReadStrip reads chunk k, FetchRow hands out its rows as a strip's.
//
// A chunk that fits ChunkMemoryLimit is merged into the decoded-strip memory; a larger
// one goes into the temporary file piece by piece and is gathered row by row, or, when
// it is uncompressed, is gathered from the image file itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/codec.h"
#include "strip/narrow.h"
#include "tiff/imgwork.h"
#include "os/platform.h"

namespace imgwork {

struct PixelShape;

inline constexpr std::uint32_t ChunkMemoryLimit = 1u << 20;    // a merged chunk in memory
inline constexpr std::uint32_t PieceMemoryLimit = 1u << 20;    // a decoded piece in memory
inline constexpr std::uint32_t GatherLimit = 512u << 10;       // rows read back at a time
inline constexpr std::uint32_t WideRowLimit = 2u << 20;        // one image row as the file holds it
inline constexpr std::uint32_t MaxPieceSide = 65535;          // no image is wider or longer
inline constexpr std::uint32_t MaxPiecesAcross = 65536;       // pieces of one chunk, all planes
inline constexpr unsigned MaxPlanes = 5;
inline constexpr unsigned MaxSampleBits = 32;

// How the chunks of an image lie in the file; set by DetectClass, inactive for every
// image the classic reading takes.
struct ChunkLayout {
    bool active = false;
    bool tiled = false;
    bool predictor = false;             // undo horizontal differencing here
    bool bigEndian = false;             // wide samples are numbers in this order
    std::uint16_t planes = 1;           // separate planes, one sample of a pixel each
    std::uint16_t fileBits = 8;         // a sample as the file holds it
    std::uint16_t rowBits = 8;          // a sample as FetchRow hands it out
    std::uint16_t pieceSamples = 1;     // samples of a pixel in one piece
    std::uint32_t pieceWidth = 0;       // pixels across a piece: tile width or image width
    std::uint32_t pieceLength = 0;      // rows of a piece: tile length or rows per strip
    std::uint32_t across = 1;           // pieces side by side in a plane
    std::uint32_t chunks = 0;           // chunks down the image
    // How samples become the class's: their kind (floats over [low, high]), the predictor
    // for floats, the samples of a pixel handed out and where each plane's goes, blocks
    // of subsampled YCbCr (a piece row is a row of blocks), and the shape that does the
    // rest; no shape for plain narrowing.
    SampleKind kind = SampleKind::Unsigned;
    double low = 0.0, high = 1.0;
    bool floatPredictor = false;
    std::uint16_t outSamples = 0;       // 0: the samples of every plane, unchanged
    std::array<std::uint8_t, 5> planeSlot = {0, 1, 2, 3, 4};
    std::uint16_t blockCols = 1, blockRows = 1;
    std::uint16_t alphaMeaning = 0;     // ExtraSamples value of the alpha handed out
    std::uint16_t extrasOut = 0;        // extra samples of a pixel handed out
    std::shared_ptr<const PixelShape> shape;
};

// The most of a merged chunk held in memory: palette indices looked up as RGB come out
// wider than the pieces beside them, so they are held to half.
std::uint64_t ChunkMemoryOf(const ChunkLayout& layout);

// The working buffers of the chunk reader, kept from PrepareStrips to TiffClose.
struct ChunkWork {
    ZeroBlock piece;             // one decoded piece, or one row of it when pieces are large
    ZeroBlock segment;           // one narrowed row of a piece on its way to the file
    ZeroBlock scratch;           // a piece row regathered or narrowed before it is shaped
    SampleNarrower narrower;
    std::vector<std::uint32_t> segmentBytes;   // narrowed bytes of a row, by piece column
    // Image rows of each piece of the chunk the temporary file holds: what its stored
    // bytes can decode to and one blank row after, or all of them. Rows past are blank.
    std::vector<std::uint32_t> storedRows;
    std::uint32_t blankFrom = 0;               // rows from here are blank in every piece
    ZeroBlock blankRow;                        // such a row, merged
    bool blankLoaded = false;
    std::uint64_t storeRowBytes = 0;           // those of all pieces of a chunk together
    std::uint64_t storeBytes = 0;              // ChunkStoreBytes, once measured
    std::uint32_t chunkRows = 0;               // rows of the chunk last read
    std::uint32_t gatherRows = 0;              // rows per piece in the read-back block
    std::uint32_t gatherFirst = 0;             // first row the block holds
    bool gatherLoaded = false;
};

// Which images need the chunk reader: in the extended reading, tiled images, separate
// planes of 2 to 5 samples and unsigned samples of 9 to 32 bits (not the Towns 32K
// class). False leaves the classic layout.
bool NeedsChunkReader(TIFFIMG& handle, bool towns32k);
// Lays out the chunks, the rows per chunk and the chunk count, and narrows
// bitsPerSample to the 8 bits of the rows handed out. False, reported, for a layout it
// cannot read; false without a report for samples the classic reading refuses silently.
bool PlanChunks(TIFFIMG& handle, bool towns32k);
// Moves the predictor into the chunk reader; false (reported) for a width it has none for.
bool TakePredictor(TIFFIMG& handle);

// PrepareStrips for a chunked image, once the row is measured: 0, or -1 after a report.
int PrepareChunks(TIFFIMG& handle);
// Uncompressed chunks too large for memory are read row by row from the image file
// itself, as the rows of a strip are read straight from it, not through the temporary
// file.
bool RowsComeStraightFromFile(const TIFFIMG& handle);
// Bytes the temporary file holds at most for one chunk: what a piece as large as the
// largest can decode to, when that is less than its rows; measured once.
std::uint64_t ChunkStoreBytes(TIFFIMG& handle);
// The rows of each piece of chunk k that the temporary file holds, from its entries;
// false when they cannot be read.
bool PlanChunkStore(TIFFIMG& handle, std::uint32_t chunk);
// Rows of chunk k.
std::uint32_t ChunkRowsOf(const TIFFIMG& handle, std::uint32_t chunk);
// ReadStrip and FetchRow (temporary-file mode) for a chunked image; without memory the
// chunk goes to its place in the file, and FetchChunkRow reads it back from stripAt.
struct FilePlace;
StripOutcome ReadChunk(TIFFIMG& handle, std::uint32_t chunk, ZeroBlock& memory, FilePlace& place);
const std::uint8_t* FetchChunkRow(TIFFIMG& handle, std::uint32_t rowInChunk);

}  // namespace imgwork
