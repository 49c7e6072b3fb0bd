// Tiles, separate planes and wide samples: the chunk reader behind ReadStrip and FetchRow.
#include "strip/chunks.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "convert/pixel_forms.h"
#include "strip/byte_io.h"
#include "strip/dispatch.h"
#include "strip/decoder_state.h"
#include "strip/entry_values.h"
#include "strip/temp_file.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

// Raw pieces up to this size are read whole, so the decoders may read ahead in them.
constexpr std::uint32_t WholePieceLimit = 256u << 10;
// Decoded pieces up to this size are held whole; larger ones go to the merger row by row.
// The reader and every worker hold one.
constexpr std::uint32_t WholeDecodedLimit = 256u << 10;
constexpr std::uint16_t SampleFormatUnsigned = 1;

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

// The one value of TileWidth or TileLength; 0 when it is absent or not one number.
std::uint32_t TileSide(const TIFFIMG& h, std::uint16_t tag) {
    const IfdEntry* e = FindTag(h, tag);
    if (e == nullptr || e->inlineValues == 0 || e->count != 1) return 0;
    return e->type == TypeLong ? e->value : e->type == TypeShort ? e->value & 0xFFFF : 0;
}

// Tiles listed under StripOffsets and StripByteCounts, which libtiff reads as tiles.
bool TilesUnderStripTags(const TIFFIMG& h) {
    return h.hasStripOffsets && FindTag(h, TagTileOffsets) == nullptr && TileSide(h, TagTileWidth) != 0 &&
           TileSide(h, TagTileLength) != 0;
}

bool IsTiled(const TIFFIMG& h) {
    return (!h.hasStripOffsets && FindTag(h, TagTileOffsets) != nullptr) || TilesUnderStripTags(h);
}

bool HasSeparatePlanes(const TIFFIMG& h) { return h.planarConfig == PlanarSeparate && h.samplesPerPixel > 1; }

// SampleFormat absent or unsigned for every sample.
bool SamplesUnsigned(TIFFIMG& h) {
    if (FindTag(h, TagSampleFormat) == nullptr) return true;
    TagPtr format = GetTag(h, TagSampleFormat);
    const bool unsignedOnly = format && std::all_of(format->values.begin(), format->values.end(),
                                                    [](std::uint32_t v) { return v == SampleFormatUnsigned; });
    FreeTag(std::move(format));
    return unsignedOnly;
}

// Wide samples that narrow to 8 bits: unsigned numbers of 9 to 32 bits, not indices.
bool NarrowsWide(TIFFIMG& h) {
    return h.bitsPerSample > 8 && h.bitsPerSample <= MaxSampleBits && h.photometric != PhotometricPalette &&
           SamplesUnsigned(h);
}

bool Refuse(TIFFIMG& h) {
    Report(*h.ctx, Msg::LayoutUnsupported);
    return false;
}

// A piece row as the file holds it: of subsampled YCbCr, a row of blocks.
std::uint64_t PieceRowBytes(const ChunkLayout& l) {
    if (l.shape) return l.shape->RowBytes(l.pieceWidth);
    return CeilDiv(std::uint64_t{l.pieceWidth} * l.pieceSamples * l.fileBits, 8);
}

// Piece rows that hold `rows` image rows.
std::uint32_t FileRows(const ChunkLayout& l, std::uint32_t rows) {
    return static_cast<std::uint32_t>(CeilDiv(rows, l.blockRows));
}

// The samples of a pixel a segment holds: all handed out, or one of a plane.
unsigned SegmentSamples(const ChunkLayout& l) { return l.planes > 1 ? 1 : l.outSamples; }

bool TileTags(const TIFFIMG& h) { return h.stripInfo->layout.tiled && !TilesUnderStripTags(h); }
const IfdEntry* OffsetsOf(const TIFFIMG& h) { return FindTag(h, TileTags(h) ? TagTileOffsets : TagStripOffsets); }
const IfdEntry* CountsOf(const TIFFIMG& h) { return FindTag(h, TileTags(h) ? TagTileByteCounts : TagStripByteCounts); }

std::uint32_t PiecesNeeded(const ChunkLayout& l) { return l.planes * l.chunks * l.across; }

// No piece's count is stated: each is taken as its rows, and a file that ends before
// them holds blank rows, not a cut piece.
bool CountsEstimated(const TIFFIMG& h) {
    return CountsOf(h) == nullptr && !(OffsetsOf(h) == nullptr && h.stripByteCount != 0);
}

// The entry's values lie in the file, all `needed` of them.
bool ValuesInFile(const TIFFIMG& h, const IfdEntry& e, std::uint32_t needed) {
    if (e.count < needed) return false;
    if (e.inlineValues != 0) return true;
    const std::uint64_t size = h.fileHandle.Size();
    const std::uint64_t length = std::uint64_t{needed} * ValueSize(e);
    return e.value <= size && length <= size - e.value;
}

// Rows of chunk k.
std::uint32_t ChunkRows(const TIFFIMG& h, std::uint32_t k) {
    const std::uint64_t first = std::uint64_t{k} * h.rowsPerStrip;
    if (first >= h.imageLength) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(h.rowsPerStrip, h.imageLength - first));
}

// Puts one narrowed row of piece column t of plane p into its place in a chunky row.
void PlaceSegment(const ChunkLayout& l, std::uint8_t* row, const std::uint8_t* segment, std::uint32_t segmentBytes,
                  std::uint16_t plane, std::uint32_t x0, std::uint32_t cols) {
    if (l.planes == 1) {
        std::memcpy(row + std::uint64_t{x0} * l.outSamples * l.rowBits / 8, segment, segmentBytes);
        return;
    }
    const std::uint8_t slot = l.planeSlot[plane];
    if (slot == NoSlot) return;
    std::uint8_t* out = row + std::size_t{x0} * l.outSamples + slot;
    for (std::uint32_t x = 0; x < cols; ++x) out[std::size_t{x} * l.outSamples] = segment[x];
}

// What happens to each decoded row of one piece: the predictor is undone at the file's
// width, the samples are narrowed, and the row goes into the chunk memory at its place,
// or to the temporary file as a segment.
class ChunkMerger final : public RowTaker {
public:
    // Rows go into memory (chunk rows), to the file as segments, or, with neither, only
    // through PlaceRow.
    ChunkMerger(TIFFIMG& h, std::uint8_t* memory, TempFileSink* file, std::uint32_t rows)
        : layout_(h.stripInfo->layout), work_(h.stripInfo->chunk), rowBytes_(h.stripInfo->rowBytes),
          width_(h.imageWidth), rows_(rows), memory_(memory), file_(file) {}

    void StartPiece(std::uint16_t plane, std::uint32_t column) {
        plane_ = plane;
        x0_ = column * layout_.pieceWidth;
        cols_ = std::min<std::uint32_t>(layout_.pieceWidth, width_ - x0_);
        segmentBytes_ = work_.segmentBytes[column];
    }

    void Row(std::uint32_t r, std::uint8_t* src) override {
        if (layout_.shape) return ShapedRow(r, src);
        if (layout_.predictor && layout_.rowBits != layout_.fileBits && layout_.planes == 1) {
            // Only the pixels handed out need their sums; the rest of the piece is cropped.
            std::uint8_t* out = file_ != nullptr
                                    ? work_.segment.data()
                                    : memory_ + std::size_t{r} * rowBytes_ + std::size_t{x0_} * layout_.pieceSamples;
            if (UndoPredictorNarrowed(src, cols_, layout_.pieceSamples, layout_.fileBits, layout_.bigEndian, out)) {
                if (file_ != nullptr) file_->PutBytes(out, segmentBytes_);
                return;
            }
        }
        if (layout_.predictor)
            (void)UndoPredictor(src, layout_.pieceWidth, layout_.pieceSamples, layout_.fileBits, layout_.bigEndian);
        if (file_ == nullptr) {
            PlaceRow(memory_ + std::size_t{r} * rowBytes_, src);
            return;
        }
        const std::uint8_t* segment = src;
        if (layout_.rowBits != layout_.fileBits) {
            work_.narrower.Run(src, std::size_t{cols_} * layout_.pieceSamples, work_.segment.data(), 1);
            segment = work_.segment.data();
        }
        file_->PutBytes(segment, segmentBytes_);
    }

    // Undoes the predictors of a piece row at the file's width.
    void Undo(std::uint8_t* src) {
        if (layout_.predictor)
            (void)UndoPredictor(src, layout_.pieceWidth, layout_.pieceSamples, layout_.fileBits, layout_.bigEndian);
        if (layout_.floatPredictor)
            UndoFloatPredictor(src, std::size_t{layout_.pieceWidth} * layout_.pieceSamples, layout_.fileBits / 8u,
                               layout_.pieceSamples, work_.scratch.data());
    }

    // Narrows the piece's row src into its place in the chunky row.
    void PlaceRow(std::uint8_t* row, const std::uint8_t* src) {
        const std::size_t samples = std::size_t{cols_} * layout_.pieceSamples;
        if (layout_.shape) return PlaceRows(row, src, 1);
        if (layout_.rowBits == layout_.fileBits) {
            PlaceSegment(layout_, row, src, segmentBytes_, plane_, x0_, cols_);
        } else if (layout_.planes == 1) {
            work_.narrower.Run(src, samples, row + std::size_t{x0_} * layout_.pieceSamples, 1);
        } else {
            work_.narrower.Run(src, samples, row + std::size_t{x0_} * layout_.planes + plane_, layout_.planes);
        }
    }

private:
    // A shaped piece row (of blocks: up to blockRows image rows) into rows `rowBytes_`
    // apart, from the first at row.
    void PlaceRows(std::uint8_t* row, const std::uint8_t* src, unsigned n) {
        const ChunkLayout& l = layout_;
        if (l.planes == 1) {
            l.shape->Run(work_.narrower, src, cols_, row + std::size_t{x0_} * l.outSamples, rowBytes_, n,
                         work_.scratch.data());
            return;
        }
        const std::uint8_t slot = l.planeSlot[plane_];
        if (slot != NoSlot) work_.narrower.Run(src, cols_, row + std::size_t{x0_} * l.outSamples + slot, l.outSamples);
    }

    void ShapedRow(std::uint32_t r, std::uint8_t* src) {
        Undo(src);
        const std::uint32_t first = r * layout_.blockRows;
        if (first >= rows_) return;
        const unsigned n = std::min<std::uint32_t>(layout_.blockRows, rows_ - first);
        if (file_ == nullptr) {
            PlaceRows(memory_ + std::size_t{first} * rowBytes_, src, n);
            return;
        }
        std::uint8_t* segment = work_.segment.data();
        if (layout_.planes == 1)
            layout_.shape->Run(work_.narrower, src, cols_, segment, segmentBytes_, n, work_.scratch.data());
        else
            work_.narrower.Run(src, cols_, segment, 1);
        file_->PutBytes(segment, std::size_t{segmentBytes_} * n);
    }

    const ChunkLayout& layout_;
    ChunkWork& work_;
    std::size_t rowBytes_;
    std::uint32_t width_;
    std::uint32_t rows_;          // image rows of the chunk
    std::uint8_t* memory_;
    TempFileSink* file_;
    std::uint16_t plane_ = 0;
    std::uint32_t x0_ = 0;
    std::uint32_t cols_ = 0;
    std::uint32_t segmentBytes_ = 0;
};

// File rows of a piece that the temporary file holds: those `stored` bytes can decode
// to, the row they may reach into and a blank one, when that is fewer than its rows.
std::uint32_t StoreFileRows(const TIFFIMG& h, std::uint64_t stored, std::uint32_t fileRows) {
    const Codec* codec = CodecOf(h);
    const std::uint64_t rowBytes = PieceRowBytes(h.stripInfo->layout);
    if (codec == nullptr || rowBytes == 0) return fileRows;
    const std::uint64_t decodable = DecodableBytes(codec->expansion, stored, rowBytes);
    if (decodable == UINT64_MAX) return fileRows;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fileRows, decodable / rowBytes + 2));
}

// Image rows that `fileRows` piece rows hold, of a chunk of `rows`.
std::uint32_t ImageRows(const ChunkLayout& l, std::uint32_t fileRows, std::uint32_t rows) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, std::uint64_t{fileRows} * l.blockRows));
}

// The stored rows of each piece of the chunk in the strip table, of `rows` image rows;
// the bytes they take in the temporary file.
std::uint64_t PlanStoredRows(TIFFIMG& h, std::uint32_t rows) {
    StripInfo& info = *h.stripInfo;
    const ChunkLayout& l = info.layout;
    ChunkWork& work = info.chunk;
    const std::uint64_t size = h.fileHandle.Size();
    const bool oneStream = CodecOf(h) != nullptr && CodecOf(h)->oneStream;
    std::uint64_t bytes = 0;
    work.blankFrom = 0;
    for (std::size_t j = 0; j < info.stripTable.size() && j < work.storedRows.size(); ++j) {
        const StripEntry& e = info.stripTable[j];
        // A stream at JPEGInterchangeFormat lies anywhere in the file.
        const std::uint64_t stored = oneStream ? size : e.offset < size ? std::min<std::uint64_t>(e.byteCount, size - e.offset) : 0;
        const std::uint32_t held = ImageRows(l, StoreFileRows(h, stored, FileRows(l, rows)), rows);
        work.storedRows[j] = held;
        work.blankFrom = std::max(work.blankFrom, held < rows ? held : rows);
        bytes += std::uint64_t{held} * work.segmentBytes[j % l.across];
    }
    work.blankLoaded = false;
    return bytes;
}

// Pieces read straight from the file: rows past every piece's bytes (those of its count
// that the file holds) are blank, unless a piece with a stated count is cut by the
// file's end, whose rows past it fail.
void PlanDirectRows(TIFFIMG& h, std::uint32_t rows) {
    StripInfo& info = *h.stripInfo;
    ChunkWork& work = info.chunk;
    const std::uint64_t pieceRow = PieceRowBytes(info.layout);
    const std::uint64_t size = h.fileHandle.Size();
    const bool estimated = CountsEstimated(h);
    work.blankFrom = 0;
    for (const StripEntry& e : info.stripTable) {
        const bool cut = !estimated && std::uint64_t{e.offset} + e.byteCount > size;
        const std::uint64_t there = e.offset < size ? std::min<std::uint64_t>(e.byteCount, size - e.offset) : 0;
        const std::uint64_t held = cut || pieceRow == 0 ? rows : CeilDiv(there, pieceRow);
        work.blankFrom = static_cast<std::uint32_t>(std::max<std::uint64_t>(work.blankFrom, std::min<std::uint64_t>(held, rows)));
    }
    work.blankLoaded = false;
}

// Decodes one piece of `rows` rows from source through the merger, which takes its first
// `kept` piece rows. A piece whose stated bytes lie past the file's end is unread unless
// its rows came complete.
template <class Source>
StripOutcome DecodePiece(TIFFIMG& h, Source& source, const StripEntry& entry, std::uint32_t rows, std::uint32_t kept,
                         bool last, bool cut, ChunkMerger& merger) {
    const ChunkLayout& l = h.stripInfo->layout;
    ChunkWork& work = h.stripInfo->chunk;
    const auto rowBytes = static_cast<std::uint32_t>(PieceRowBytes(l));
    // Subsampled YCbCr is decoded in rows of blocks.
    rows = FileRows(l, rows);
    const std::uint64_t need = std::uint64_t{rows} * rowBytes;
    StripPiece piece;
    piece.width = static_cast<std::uint16_t>(l.pieceWidth);
    piece.rows = rows;
    piece.byteCount = entry.byteCount;
    piece.decodedBytes = need;
    piece.rowBytes = rowBytes;
    piece.fullRows = l.tiled ? FileRows(l, l.pieceLength) : rows;
    piece.last = last;
    kept = std::min(kept, rows);
    const Codec* decoder = CodecOf(h);
    StripOutcome outcome;
    std::uint64_t written;
    if (need <= work.piece.size()) {
        MemorySink sink(work.piece.data(), static_cast<std::size_t>(need));
        outcome = DecodeStrip(h, decoder, piece, source, sink);
        written = sink.Written();
        std::memset(work.piece.data() + written, 0, static_cast<std::size_t>(need - written));
        for (std::uint32_t r = 0; r < kept; ++r) merger.Row(r, work.piece.data() + std::size_t{r} * rowBytes);
    } else {
        RowSink sink(work.piece.data(), rowBytes, kept, merger);
        outcome = DecodeStrip(h, decoder, piece, source, sink);
        written = sink.Written();
        sink.Finish();
    }
    if (source.ReadFailed() || (cut && written < need)) outcome.read = false;
    // Only a stream that decodes to more than its compression can reaches the blank row
    // kept last; its rows past it are not known.
    if (kept < rows && written >= std::uint64_t{kept - 1} * rowBytes) outcome.read = false;
    return outcome;
}

// Entries of chunk k: plane after plane, piece column after piece column.
bool ReadChunkTable(TIFFIMG& h, std::uint32_t k) {
    ImgContext& ctx = *h.ctx;
    StripInfo& info = *h.stripInfo;
    const ChunkLayout& l = info.layout;
    const IfdEntry* offsets = OffsetsOf(h);
    const IfdEntry* counts = CountsOf(h);
    const std::uint64_t estimated = PieceRowBytes(l) * FileRows(l, l.tiled ? l.pieceLength : ChunkRows(h, k));
    for (std::uint16_t p = 0; p < l.planes; ++p) {
        StripEntry* entries = info.stripTable.data() + std::size_t{p} * l.across;
        const std::uint32_t first = p * l.chunks * l.across + k * l.across;
        if (offsets == nullptr) {
            // One strip whose offset and count sat in their entries.
            entries[0] = StripEntry{h.stripOffset, h.stripByteCount};
        } else if (!ReadEntryValues(h, *offsets, first, l.across, [&](std::uint32_t i, std::uint64_t v) {
                       entries[i].offset = StripPosition(h, v);
                       return true;
                   })) {
            return false;
        }
        if (counts == nullptr) {
            if (offsets != nullptr || h.stripByteCount == 0)
                for (std::uint32_t i = 0; i < l.across; ++i) entries[i].byteCount = static_cast<std::uint32_t>(estimated);
        } else if (!ReadEntryValues(h, *counts, first, l.across, [&](std::uint32_t i, std::uint64_t v) {
                       // A count no 32-bit field holds cannot be a piece of this file.
                       if (v > UINT32_MAX) {
                           Report(ctx, Msg::StripTableUnreachable);
                           return false;
                       }
                       entries[i].byteCount = static_cast<std::uint32_t>(v);
                       return true;
                   })) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool NeedsChunkReader(TIFFIMG& handle, bool towns32k) {
    if (handle.ctx->reading != Reading::Extended) return false;
    return IsTiled(handle) || HasSeparatePlanes(handle) || (!towns32k && (NarrowsWide(handle) || NeedsPixelShape(handle)));
}

bool PlanChunks(TIFFIMG& h, bool towns32k) {
    ChunkLayout l;
    l.tiled = IsTiled(h);
    l.planes = HasSeparatePlanes(h) ? h.samplesPerPixel : 1;
    if (l.planes > MaxPlanes) return Refuse(h);
    l.fileBits = h.bitsPerSample;
    l.rowBits = l.fileBits;
    const bool shaped = !towns32k && NeedsPixelShape(h);
    if (l.fileBits > 8 && !towns32k) {
        if (!shaped && !NarrowsWide(h)) return Refuse(h);
        l.rowBits = 8;
    }
    l.pieceSamples = l.planes > 1 ? 1 : h.samplesPerPixel;
    l.bigEndian = h.byteOrder != 0;

    const std::uint32_t length = h.imageLength;
    if (l.tiled) {
        l.pieceWidth = TileSide(h, TagTileWidth);
        l.pieceLength = TileSide(h, TagTileLength);
        if (l.pieceWidth == 0 || l.pieceLength == 0 || l.pieceWidth > MaxPieceSide || l.pieceLength > MaxPieceSide)
            return Refuse(h);
        // Tiles of packed pixels must begin on a byte.
        if (std::uint64_t{l.pieceWidth} * l.pieceSamples * l.fileBits % 8 != 0) return Refuse(h);
        l.across = static_cast<std::uint32_t>(CeilDiv(h.imageWidth, l.pieceWidth));
    } else {
        l.pieceWidth = h.imageWidth;
        const std::uint32_t rows = h.rowsPerStrip == 0 ? length : h.rowsPerStrip;
        l.pieceLength = std::min(rows, length);
        l.across = 1;
    }
    if (shaped && !PlanPixelShape(h, l)) return false;
    if (!l.shape) l.outSamples = l.planes > 1 ? l.planes : l.pieceSamples;
    // Planes of packed samples would have to be merged bit by bit; no file needs that.
    if (l.planes > 1 && l.rowBits < 8) return Refuse(h);
    // One row of every piece is the least any reading of the image holds at once.
    if (std::uint64_t{l.planes} * l.across > MaxPiecesAcross || PieceRowBytes(l) > PieceMemoryLimit ||
        PieceRowBytes(l) * l.planes * l.across > WideRowLimit)
        return Refuse(h);
    l.chunks = static_cast<std::uint32_t>(CeilDiv(length, std::min(l.pieceLength, length)));
    l.active = true;

    h.rowsPerStrip = std::min(l.pieceLength, length);
    h.stripsPerImage = static_cast<std::uint16_t>(l.chunks);
    h.bitsPerSample = l.rowBits;
    h.stripInfo->directRead = 0;
    h.stripInfo->layout = l;
    return true;
}

bool TakePredictor(TIFFIMG& h) {
    ChunkLayout& l = h.stripInfo->layout;
    if (!l.active || h.lzwPredictor == 0) return true;
    if (l.fileBits != 8 && l.fileBits != 16 && l.fileBits != 32 && l.fileBits != 64) return Refuse(h);
    l.predictor = true;
    h.lzwPredictor = 0;
    return true;
}

int PrepareChunks(TIFFIMG& h) {
    ImgContext& ctx = *h.ctx;
    StripInfo& info = *h.stripInfo;
    const ChunkLayout& l = info.layout;
    ChunkWork& work = info.chunk;
    // Every sample of a pixel has its place in the class's row.
    if (info.rowBytes != CeilDiv(std::uint64_t{h.imageWidth} * h.samplesPerPixel * l.rowBits, 8)) {
        Report(ctx, Msg::LayoutUnsupported);
        return Fail(ctx, Status::classRefused);
    }
    if (!TryAssign(work.segmentBytes, l.across, std::uint32_t{0}) ||
        !TryAssign(work.storedRows, std::size_t{l.planes} * l.across, std::uint32_t{0})) {
        Report(ctx, Msg::InternalBufferShort);
        return Fail(ctx, Status::memoryShort);
    }
    std::uint64_t widest = 0;
    work.storeRowBytes = 0;
    work.storeBytes = 0;
    for (std::uint32_t t = 0; t < l.across; ++t) {
        const std::uint32_t cols = std::min<std::uint32_t>(l.pieceWidth, h.imageWidth - t * l.pieceWidth);
        const auto bytes = static_cast<std::uint32_t>(CeilDiv(std::uint64_t{cols} * SegmentSamples(l) * l.rowBits, 8));
        work.segmentBytes[t] = bytes;
        work.storeRowBytes += std::uint64_t{bytes} * l.planes;
        widest = std::max<std::uint64_t>(widest, bytes);
    }

    // Every piece needs its offset and, unless it is stored plainly, its byte count.
    const std::uint32_t needed = PiecesNeeded(l);
    const IfdEntry* offsets = OffsetsOf(h);
    const IfdEntry* counts = CountsOf(h);
    const bool single = !l.tiled && needed == 1;
    const bool offsetsOk = offsets != nullptr ? ValuesInFile(h, *offsets, needed) : single;
    const bool countsOk = counts != nullptr ? ValuesInFile(h, *counts, needed)
                                            : h.compression <= CompressionNone || (single && h.stripByteCount != 0);
    if (!offsetsOk || !countsOk) {
        Report(ctx, Msg::StripTableUnreachable);
        return -1;
    }

    const std::uint64_t pieceRow = PieceRowBytes(l);
    const std::uint64_t piece = pieceRow * FileRows(l, h.rowsPerStrip);
    const bool reshapes = l.rowBits != l.fileBits || l.shape;
    const std::uint64_t scratch =
        l.shape || l.floatPredictor ? std::max<std::uint64_t>(pieceRow, std::uint64_t{l.pieceWidth} * l.pieceSamples) : 0;
    const std::uint64_t raw = std::min<std::uint64_t>(WholePieceLimit, std::max<std::uint64_t>(BlockSize, piece));
    if (!TryAssign(info.stripTable, std::size_t{l.planes} * l.across, StripEntry{}) ||
        !work.piece.Allocate(static_cast<std::size_t>(piece <= WholeDecodedLimit ? piece : pieceRow)) ||
        !work.segment.Allocate(static_cast<std::size_t>(widest * l.blockRows)) ||
        (scratch != 0 && !work.scratch.Allocate(static_cast<std::size_t>(scratch))) ||
        !info.stripBuffer.Allocate(static_cast<std::size_t>(raw)) ||
        (reshapes && !work.narrower.Setup(l.fileBits, l.bigEndian, l.kind, l.low, l.high))) {
        Report(ctx, Msg::InternalBufferShort);
        return Fail(ctx, Status::memoryShort);
    }
    info.streamed = false;
    // Rows come straight from the file at their full width, or back from the chunk file.
    const std::uint64_t gatherRow =
        RowsComeStraightFromFile(h) ? PieceRowBytes(l) * l.planes * l.across : work.storeRowBytes;
    // Palette rows written as RGB hold a third more than their pieces: their blocks are halved.
    const std::uint64_t gatherLimit = ChunkMemoryOf(l) < ChunkMemoryLimit ? GatherLimit / 2 : GatherLimit;
    const std::uint64_t gather = gatherRow != 0 ? gatherLimit / gatherRow : 1;
    work.gatherRows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(gather, 1, std::max(h.rowsPerStrip, 1u)));
    return 0;
}

std::uint64_t ChunkMemoryOf(const ChunkLayout& layout) {
    return layout.shape && layout.shape->form == PixelForm::Palette ? ChunkMemoryLimit / 2 : ChunkMemoryLimit;
}

std::uint32_t ChunkRowsOf(const TIFFIMG& h, std::uint32_t k) { return ChunkRows(h, k); }

std::uint64_t ChunkStoreBytes(TIFFIMG& h) {
    const ChunkLayout& l = h.stripInfo->layout;
    ChunkWork& work = h.stripInfo->chunk;
    if (work.storeBytes != 0) return work.storeBytes;
    // The largest piece's count, or the file where the counts do not bound it.
    const std::uint64_t size = h.fileHandle.Size();
    std::uint64_t largest = size;
    const IfdEntry* counts = CountsOf(h);
    const Codec* codec = CodecOf(h);
    if (codec != nullptr && !codec->oneStream) {
        if (OffsetsOf(h) == nullptr && h.stripByteCount != 0) {
            largest = std::min<std::uint64_t>(size, h.stripByteCount);
        } else if (counts != nullptr) {
            std::uint64_t most = 0;
            if (ReadEntryValues(h, *counts, PiecesNeeded(l), [&](std::uint32_t, std::uint64_t v) {
                    most = std::max(most, v);
                    return true;
                }))
                largest = std::min(size, most);
        }
    }
    const std::uint32_t rows = ImageRows(l, StoreFileRows(h, largest, FileRows(l, h.rowsPerStrip)), h.rowsPerStrip);
    work.storeBytes = std::max<std::uint64_t>(work.storeRowBytes * rows, 1);
    return work.storeBytes;
}

bool PlanChunkStore(TIFFIMG& h, std::uint32_t k) {
    if (k >= h.stripInfo->layout.chunks || !ReadChunkTable(h, k)) return false;
    PlanStoredRows(h, ChunkRows(h, k));
    return true;
}

StripOutcome ReadChunk(TIFFIMG& h, std::uint32_t k, ZeroBlock& memory, FilePlace& place) {
    constexpr StripOutcome Unread{DecodeStatus::ok, false};
    StripInfo& info = *h.stripInfo;
    const ChunkLayout& l = info.layout;
    ChunkWork& work = info.chunk;
    if (k >= l.chunks || info.stripTable.size() < std::size_t{l.planes} * l.across) return Unread;
    const std::uint32_t rows = ChunkRows(h, k);
    work.chunkRows = rows;
    work.gatherLoaded = false;
    if (memory && memory.size() < std::uint64_t{rows} * info.rowBytes) return Unread;
    if (!memory && RowsComeStraightFromFile(h)) {
        if (!ReadChunkTable(h, k)) return Unread;
        PlanDirectRows(h, rows);
        return {};
    }
    // Every chunk writes the whole store, so the file is overwritten rather than emptied:
    // its blocks stay allocated from chunk to chunk.
    // Workers write at places of their own, past the reader's.
    if (!memory && (place.file == nullptr || place.window == nullptr || place.window->size() == 0 ||
                    (place.at == 0 && !place.file->Rewind())))
        return Unread;
    bool memoryShort = false;
    if (!PrepareCodec(h, CodecOf(h), static_cast<std::uint16_t>(l.pieceWidth), memoryShort)) {
        return {DecodeStatus::ok, false, memoryShort};
    }
    // A JPEG strip as tall as a whole strip, or a tile of the last row of tiles, which
    // is stored whole, is cut to the image's last rows.
    const bool lastChunk = k + 1 >= l.chunks;
    if (!ReadChunkTable(h, k)) return Unread;

    std::optional<TempFileSink> file;
    if (!memory) file.emplace(place.window->data(), place.window->size(), *place.file, PlanStoredRows(h, rows), place.at);
    ChunkMerger merger(h, memory.data(), file ? &*file : nullptr, rows);
    const bool estimated = CountsEstimated(h);
    // The chunk's status is its first piece's that did not end cleanly.
    StripOutcome result;
    auto keep = [&](const StripOutcome& piece) {
        if (result.status == DecodeStatus::ok) result.status = piece.status;
        result.read = piece.read;
        result.memoryShort = piece.memoryShort;
    };
    for (std::uint16_t p = 0; p < l.planes && result.read; ++p) {
        for (std::uint32_t t = 0; t < l.across && result.read; ++t) {
            const StripEntry entry = info.stripTable[std::size_t{p} * l.across + t];
            if (h.fileHandle.Seek(entry.offset) != static_cast<std::int64_t>(entry.offset)) return Unread;
            const bool cut = !estimated && std::uint64_t{entry.offset} + entry.byteCount > h.fileHandle.Size();
            merger.StartPiece(p, t);
            const std::uint32_t kept = memory ? UINT32_MAX : work.storedRows[std::size_t{p} * l.across + t];
            if (entry.byteCount <= info.stripBuffer.size()) {
                const std::int64_t got = h.fileHandle.Read(info.stripBuffer.data(), entry.byteCount);
                if (got < 0) return Unread;
                if (h.bitsReversed) ReverseBits(info.stripBuffer.data(), static_cast<std::size_t>(got));
                // Uncompressed rows read whole are merged from where they were read.
                const std::uint64_t pieceRow = PieceRowBytes(l);
                const std::uint32_t fileRows = FileRows(l, rows);
                if (h.compression <= CompressionNone && static_cast<std::uint64_t>(got) >= pieceRow * fileRows) {
                    for (std::uint32_t r = 0; r < fileRows; ++r) merger.Row(r, info.stripBuffer.data() + r * pieceRow);
                    continue;
                }
                PlainSource source(info.stripBuffer.data(), static_cast<std::size_t>(got));
                keep(DecodePiece(h, source, entry, rows, FileRows(l, kept), lastChunk, cut, merger));
            } else {
                StreamSource source(h.fileHandle, info.stripBuffer.data(),
                                    std::min<std::size_t>(BlockSize, info.stripBuffer.size()), entry.byteCount);
                if (h.bitsReversed) source.ReverseBitsOfBytes();
                keep(DecodePiece(h, source, entry, rows, FileRows(l, kept), lastChunk, cut, merger));
            }
        }
    }
    // Rows that never reached the file must not come back as this chunk's.
    if (file && !file->Finish()) result.read = false;
    if (file) place.written = file->Written();
    return result;
}

namespace {

// A block of rows of every piece, straight from the image file: rows r to r + n - 1 of a
// piece lie together there. Bytes past a piece's count, or past the end of a file that
// holds less than the count states, are blank; a piece cut by the file's end fails.
bool LoadDirectBlock(TIFFIMG& h, std::uint32_t first, std::uint32_t n) {
    StripInfo& info = *h.stripInfo;
    const ChunkLayout& l = info.layout;
    ChunkWork& work = info.chunk;
    std::uint8_t* block = h.ctx->work->strip.temp.readBack.data();
    const std::uint64_t pieceRow = PieceRowBytes(l);
    const bool estimated = CountsEstimated(h);
    for (std::size_t j = 0; j < info.stripTable.size(); ++j) {
        const StripEntry& entry = info.stripTable[j];
        std::uint8_t* at = block + j * work.gatherRows * pieceRow;
        const std::uint64_t skip = std::uint64_t{first} * pieceRow;
        const std::uint64_t want = std::uint64_t{n} * pieceRow;
        const std::uint64_t held = entry.byteCount > skip ? std::min<std::uint64_t>(want, entry.byteCount - skip) : 0;
        const std::int64_t got = ReadFullyAt(h.fileHandle.fd(), at, static_cast<std::size_t>(held), entry.offset + skip);
        if (got < 0) return false;
        const bool cut = !estimated && std::uint64_t{entry.offset} + entry.byteCount > h.fileHandle.Size();
        if (static_cast<std::uint64_t>(got) < want && cut) return false;
        std::memset(at + got, 0, static_cast<std::size_t>(want - static_cast<std::uint64_t>(got)));
    }
    return true;
}

const std::uint8_t* FetchDirectRow(TIFFIMG& h, std::uint32_t i) {
    StripInfo& info = *h.stripInfo;
    const ChunkLayout& l = info.layout;
    ChunkWork& work = info.chunk;
    TempFileState& temp = h.ctx->work->strip.temp;
    const std::uint64_t pieceRow = PieceRowBytes(l);
    // Rows past every piece's bytes are all one blank row, merged once.
    const bool blank = i >= work.blankFrom;
    if (blank && work.blankLoaded) return temp.rowBuffer.data();
    work.blankLoaded = false;
    if (!work.gatherLoaded || i < work.gatherFirst || i >= work.gatherFirst + work.gatherRows) {
        if (!LoadDirectBlock(h, i, std::min(work.gatherRows, work.chunkRows - i))) return nullptr;
        work.gatherFirst = i;
        work.gatherLoaded = true;
    }
    ChunkMerger merger(h, nullptr, nullptr, work.chunkRows);
    std::uint8_t* row = temp.rowBuffer.data();
    for (std::uint16_t p = 0; p < l.planes; ++p) {
        for (std::uint32_t t = 0; t < l.across; ++t) {
            const std::size_t j = std::size_t{p} * l.across + t;
            std::uint8_t* src = temp.readBack.data() + (j * work.gatherRows + (i - work.gatherFirst)) * pieceRow;
            merger.StartPiece(p, t);
            merger.Undo(src);
            merger.PlaceRow(row, src);
        }
    }
    work.blankLoaded = blank;
    return row;
}

}  // namespace

bool RowsComeStraightFromFile(const TIFFIMG& h) {
    const ChunkLayout& l = h.stripInfo->layout;
    return l.active && h.compression <= CompressionNone && l.blockRows == 1;
}

const std::uint8_t* FetchChunkRow(TIFFIMG& h, std::uint32_t i) {
    StripInfo& info = *h.stripInfo;
    const ChunkLayout& l = info.layout;
    ChunkWork& work = info.chunk;
    TempFileState& temp = h.ctx->work->strip.temp;
    const std::uint32_t rows = work.chunkRows;
    const std::uint32_t k = work.gatherRows;
    if (i >= rows || k == 0 || temp.rowBuffer.size() < info.rowBytes) return nullptr;
    const bool direct = RowsComeStraightFromFile(h);
    const std::uint64_t blockBytes =
        direct ? PieceRowBytes(l) * k * info.stripTable.size() : work.storeRowBytes * k;
    if (temp.readBack.size() != blockBytes) {
        temp.readBack.Release();
        if (!temp.readBack.Allocate(static_cast<std::size_t>(blockBytes))) return nullptr;
    }
    if (direct) return FetchDirectRow(h, i);
    std::uint8_t* row = temp.rowBuffer.data();
    // Rows no piece's bytes reach are all one blank row, merged once.
    const bool blank = i >= work.blankFrom;
    if (blank && work.blankLoaded) return row;
    work.blankLoaded = false;
    // The file holds each piece's stored rows together, piece after piece; a block holds
    // k rows of every piece, those past a piece's stored rows copies of its last, blank.
    if (!work.gatherLoaded || i < work.gatherFirst || i >= work.gatherFirst + k) {
        const std::uint32_t n = std::min(k, rows - i);
        std::uint64_t pieceAt = temp.stripAt;
        std::uint64_t blockAt = 0;
        for (std::uint16_t p = 0; p < l.planes; ++p) {
            for (std::uint32_t t = 0; t < l.across; ++t) {
                const std::uint32_t seg = work.segmentBytes[t];
                const std::uint32_t stored = work.storedRows[std::size_t{p} * l.across + t];
                const std::uint32_t held = i < stored ? std::min(n, stored - i) : 1;
                const std::uint32_t from = i < stored ? i : stored - 1;
                const std::size_t want = std::size_t{held} * seg;
                std::uint8_t* block = temp.readBack.data() + blockAt;
                if (temp.file.ReadAt(pieceAt + std::uint64_t{from} * seg, block, want) != static_cast<std::int64_t>(want))
                    return nullptr;
                for (std::uint32_t r = held; r < n; ++r)
                    std::memcpy(block + std::size_t{r} * seg, block + std::size_t{held - 1} * seg, seg);
                pieceAt += std::uint64_t{stored} * seg;
                blockAt += std::uint64_t{k} * seg;
            }
        }
        work.gatherFirst = i;
        work.gatherLoaded = true;
    }
    std::uint64_t blockAt = 0;
    for (std::uint16_t p = 0; p < l.planes; ++p) {
        for (std::uint32_t t = 0; t < l.across; ++t) {
            const std::uint32_t seg = work.segmentBytes[t];
            const std::uint8_t* segment = temp.readBack.data() + blockAt + std::size_t{i - work.gatherFirst} * seg;
            const std::uint32_t x0 = t * l.pieceWidth;
            PlaceSegment(l, row, segment, seg, p, x0, std::min<std::uint32_t>(l.pieceWidth, h.imageWidth - x0));
            blockAt += std::uint64_t{k} * seg;
        }
    }
    work.blankLoaded = blank;
    return row;
}

}  // namespace imgwork
