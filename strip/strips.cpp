// The strip table, the strip buffer, the decoded-strip memory and the temporary file.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "strip/chunks.h"
#include "codec/codec.h"
#include "strip/dispatch.h"
#include "strip/decoder_state.h"
#include "strip/entry_values.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

// No class needs more than 16 bytes a pixel at the widest image; a longer row comes
// from a sample count no real file has, and would size a block by that count.
constexpr std::uint64_t MaxRowBytes = 16u * 65535u;

int RunClassSetup(TIFFIMG& handle, const ClassInfo& kind) {
    switch (kind.setup) {
        case ClassSetup::None: return 0;
        case ClassSetup::Bilevel: return BuildBilevelClut(handle);
        case ClassSetup::ColorMap: return LoadColorMap(handle, kind.mapBits, kind.mapBits, kind.mapBits);
        case ClassSetup::Towns16: return BuildTowns16Clut(handle);
        case ClassSetup::Towns256: return BuildTowns256Clut(handle);
        case ClassSetup::Invert: return BuildInvertTable(handle);
    }
    return -1;
}

void MeasureRow(const TIFFIMG& handle, RowShape shape, std::uint64_t& bytesPerPixel, std::uint64_t& rowBytes) {
    const std::uint64_t w = handle.imageWidth;
    const std::uint64_t s = handle.samplesPerPixel;
    bytesPerPixel = 1;
    switch (shape) {
        case RowShape::Bits1: rowBytes = (w + 7) / 8; break;
        case RowShape::Bits2: rowBytes = (w + 3) / 4; break;
        case RowShape::Bits4: rowBytes = (w + 1) / 2; break;
        case RowShape::Samples: bytesPerPixel = s; rowBytes = s * w; break;
        case RowShape::Pixel: bytesPerPixel = (s * handle.bitsPerSample + 7) / 8; rowBytes = bytesPerPixel * w; break;
        case RowShape::Byte1: rowBytes = w; break;
        case RowShape::Byte2: bytesPerPixel = 2; rowBytes = 2 * w; break;
    }
}

// Byte counts are an upper bound for the reader; one too large for 32 bits stays the
// largest count instead of wrapping to a small one.
std::uint32_t Saturate(std::uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }

// Most strips a table holds: no image has more rows, so no more strips are read.
constexpr std::uint32_t MaxTableStrips = 0xFFFF;

// The table's size. The classic reading holds it to one block; the extended reading
// holds it to the offsets the file holds, each strip needing its entry in the file.
bool FitsStripTable(TIFFIMG& handle, const IfdEntry& offsets) {
    ImgContext& ctx = *handle.ctx;
    if (offsets.count <= MaxStrips) return true;
    if (ctx.reading == Reading::Classic) {
        Report(ctx, Msg::TooManyStrips);
        return false;
    }
    const std::uint64_t size = handle.fileHandle.Size();
    const std::uint64_t length = std::uint64_t{offsets.count} * ValueSize(offsets);
    if (offsets.inlineValues == 0 && (offsets.value > size || length > size - offsets.value)) {
        Report(ctx, Msg::StripTableUnreachable);
        return false;
    }
    return true;
}

// The strip table from StripOffsets and StripByteCounts; false after a report.
bool BuildStripTable(TIFFIMG& handle, const IfdEntry& offsets, std::uint64_t& largest) {
    ImgContext& ctx = *handle.ctx;
    StripInfo& info = *handle.stripInfo;
    if (!FitsStripTable(handle, offsets)) return false;
    const std::uint32_t strips = std::min(offsets.count, MaxTableStrips);
    if (!TryAssign(info.stripTable, std::size_t{strips} + 1, StripEntry{})) {
        Report(ctx, Msg::TooManyStrips);
        return false;
    }
    const std::uint32_t entries = strips + 1;
    if (!ReadEntryValues(handle, offsets, strips, [&](std::uint32_t i, std::uint64_t v) {
            info.stripTable[i].offset = StripPosition(handle, v);
            return true;
        }))
        return false;

    if (handle.stripByteCount != 0) {
        // One count for every strip: rowsPerStrip times the count given.
        const std::uint64_t full = std::uint64_t{handle.rowsPerStrip} * handle.stripByteCount;
        const std::uint32_t counted = std::min<std::uint32_t>(handle.stripsPerImage, entries);
        for (std::uint32_t i = 0; i < counted; ++i) info.stripTable[i].byteCount = Saturate(full);
        const std::uint32_t rest = handle.rowsPerStrip != 0 ? handle.imageLength % handle.rowsPerStrip : 0;
        if (rest != 0 && handle.stripsPerImage != 0 && handle.stripsPerImage <= entries)
            info.stripTable[handle.stripsPerImage - 1u].byteCount =
                Saturate(std::uint64_t{rest} * handle.stripByteCount);
        largest = full;
        return true;
    }
    const IfdEntry* counts = FindTag(handle, TagStripByteCounts);
    if (counts == nullptr) {
        Report(ctx, Msg::StripTableUnreachable);
        return false;
    }
    // Counts beyond the table's entries have no strip to belong to; a count no 32-bit
    // field holds cannot be a strip of this file.
    largest = 0;
    return ReadEntryValues(handle, *counts, std::min(counts->count, entries), [&](std::uint32_t i, std::uint64_t v) {
        if (v > UINT32_MAX) {
            Report(ctx, Msg::StripTableUnreachable);
            return false;
        }
        info.stripTable[i].byteCount = static_cast<std::uint32_t>(v);
        largest = std::max<std::uint64_t>(largest, v);
        return true;
    });
}

}  // namespace

bool JpegInterchangeOf(const TIFFIMG& handle, StripEntry& stream) {
    const IfdEntry* at = FindTag(handle, TagJpegInterchange);
    if (at == nullptr || at->inlineValues == 0 || at->count != 1) return false;
    const std::uint64_t size = handle.fileHandle.Size();
    const std::uint64_t offset = std::uint64_t{InlineValue(*at, 0)} + HeaderOffsetOf(handle);
    if (offset >= size) return false;
    std::uint64_t length = size - offset;
    if (const IfdEntry* given = FindTag(handle, TagJpegInterchangeLength); given && given->inlineValues != 0) {
        const std::uint32_t stated = InlineValue(*given, 0);
        // A stated length past the file's end is cut to what the file holds.
        if (stated != 0 && stated < length) length = stated;
    }
    stream = StripEntry{static_cast<std::uint32_t>(offset), Saturate(length)};
    return offset <= UINT32_MAX;
}

namespace {

int PrepareStripSteps(TIFFIMG& handle) {
    ImgContext& ctx = *handle.ctx;
    // Workers of an earlier conversion read the table about to be rebuilt.
    StopStripQueue(ctx);
    StripInfo& info = *handle.stripInfo;
    // The first one-entry table fails without a message.
    if (!TryAssign(info.stripTable, 1, StripEntry{})) return Fail(ctx, Status::memoryShort);

    const ClassInfo& kind = ClassInfoOf(handle.imageClass);
    if (!kind.readable) return Fail(ctx, Status::classRefused);
    if (RunClassSetup(handle, kind) != 0) return Fail(ctx, Status::colourTableFailed);
    std::uint64_t bytesPerPixel = 0;
    std::uint64_t rowBytes = 0;
    MeasureRow(handle, kind.shape, bytesPerPixel, rowBytes);
    if (rowBytes > MaxRowBytes) {
        Report(ctx, Msg::InternalBufferShort);
        return Fail(ctx, Status::classRefused);
    }
    info.bytesPerPixel = static_cast<std::uint32_t>(bytesPerPixel);
    info.rowBytes = static_cast<std::uint32_t>(rowBytes);

    // A strip of no rows would hold nothing and divide by zero below; like an absent
    // RowsPerStrip it means the whole image.
    if (handle.rowsPerStrip == 0) handle.rowsPerStrip = handle.imageLength;
    // An image of no rows has strips of no rows, whatever the file claims: its claim
    // would size a decoded strip, and the temporary file reserved for it, for nothing.
    if (handle.imageLength == 0 || handle.rowsPerStrip / handle.imageLength > 1)
        handle.rowsPerStrip = handle.imageLength;

    if (info.layout.active) return PrepareChunks(handle);

    std::uint64_t largest = 0;
    std::uint64_t bufferSize = 0;
    info.streamed = false;
    if (info.directRead != 0) {
        // The rows of a file that lists several offsets for its one strip begin at the
        // first of them, not at the list itself.
        if (const IfdEntry* offsets = FindTag(handle, TagStripOffsets)) {
            if (!ReadEntryValues(handle, *offsets, 1, [&](std::uint32_t, std::uint64_t v) {
                    handle.stripOffset = StripPosition(handle, v);
                    return true;
                }))
                return -1;
        }
        // Whole rows straight from the file; a row longer than a block is a block.
        std::uint32_t rows = rowBytes != 0 ? BlockSize / info.rowBytes : 1;
        if (rows == 0) rows = 1;
        info.rowsPerBuffer = static_cast<std::int16_t>(rows);
        bufferSize = std::uint64_t{rows} * rowBytes;
    } else {
        // A count the library makes up is a bound that may run past the file's end; only
        // counts the file states tell a cut file (see ReadStrip).
        info.countsEstimated = false;
        if (handle.stripByteCount == 0 && FindTag(handle, TagStripByteCounts) == nullptr) {
            std::uint64_t count = rowBytes;
            if (handle.compression > CompressionNone) count *= handle.rowsPerStrip;
            handle.stripByteCount = Saturate(count);
            info.countsEstimated = handle.compression > 1;
        }
        if (handle.stripByteCount != 0 && handle.stripByteCount < rowBytes) {
            handle.stripByteCount = Saturate(std::uint64_t{handle.imageWidth} * handle.imageLength * bytesPerPixel);
            info.countsEstimated = true;
        }

        const IfdEntry* offsets = FindTag(handle, TagStripOffsets);
        if (const Codec* codec = CodecOf(handle); codec != nullptr && codec->oneStream) {
            // One strip: the whole JPEG stream.
            StripEntry stream;
            if (!JpegInterchangeOf(handle, stream)) {
                Report(ctx, Msg::StripTableUnreachable);
                return -1;
            }
            info.stripTable[0] = stream;
            largest = stream.byteCount;
            info.countsEstimated = false;
        } else if (offsets == nullptr) {
            info.stripTable[0] = StripEntry{handle.stripOffset, handle.stripByteCount};
            largest = handle.stripByteCount;
        } else if (!BuildStripTable(handle, *offsets, largest)) {
            return -1;
        }
        // Strips up to the whole-strip limit are read whole, larger ones block by block.
        if (largest > (ctx.reading == Reading::Extended ? ExtendedWholeStripLimit : WholeStripLimit)) {
            info.streamed = true;
            bufferSize = BlockSize;
        } else {
            bufferSize = largest;
        }
    }
    if (!info.stripBuffer.Allocate(static_cast<std::size_t>(bufferSize))) {
        Report(ctx, Msg::InternalBufferShort);
        return Fail(ctx, Status::memoryShort);
    }
    return 0;
}

// A strip's rows, or what the largest strip's stored bytes (those the file holds) can
// decode to when that is less. Deciding this from the stored bytes keeps a small file
// that declares huge strips from asking for gigabytes of temporary file.
std::uint64_t StripStoreBytes(const TIFFIMG& handle) {
    const StripInfo& info = *handle.stripInfo;
    const std::uint64_t rows = std::uint64_t{info.rowBytes} * handle.rowsPerStrip;
    const Codec* codec = CodecOf(handle);
    if (codec == nullptr) return rows;
    const std::uint64_t fileSize = handle.fileHandle.Size();
    std::uint64_t stored = 0;
    if (codec->oneStream) {
        // Its stream lies where JPEGInterchangeFormat says, not in the strips.
        stored = fileSize;
    } else {
        for (const StripEntry& entry : info.stripTable)
            if (entry.offset < fileSize) stored = std::max<std::uint64_t>(stored, std::min<std::uint64_t>(entry.byteCount, fileSize - entry.offset));
    }
    // A byte more, so that only a stream past the bound fills it.
    const std::uint64_t decodable = DecodableBytes(codec->expansion, stored, info.rowBytes);
    return decodable < rows ? decodable + 1 : rows;
}

}  // namespace

int PrepareStrips(TIFFIMG& handle) {
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return -1;
    if (PrepareStripSteps(handle) != 0) return Fail(*handle.ctx, Status::stripTableFailed);
    return 0;
}

ZeroBlock AllocateStripMemory(TIFFIMG& handle) {
    ZeroBlock memory;
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return memory;
    StripInfo& info = *handle.stripInfo;
    StopStripQueue(*handle.ctx);
    handle.ctx->work->strip.stripsAhead = 0;
    handle.ctx->work->strip.stripsSplit = 0;
    handle.ctx->work->strip.scanPartsTaken = 0;
    TempFileState& temp = handle.ctx->work->strip.temp;
    temp.file.Remove();
    temp.rowBuffer.Release();
    temp.readBack.Release();
    temp.stripBytes = 0;
    info.storeBytes = 0;

    std::uint64_t need =
        info.directRead != 0 ? std::uint64_t{info.rowBytes} : std::uint64_t{info.rowBytes} * handle.rowsPerStrip;
    if (need <= StripMemoryLimit(handle) && memory.Allocate(static_cast<std::size_t>(need))) return memory;
    if (info.layout.active) {
        need = ChunkStoreBytes(handle);
    } else if (info.directRead == 0) {
        info.storeBytes = StripStoreBytes(handle);
        need = info.storeBytes;
    }

    if (!temp.rowBuffer.Allocate(info.rowBytes)) temp.tempFailed = true;
    // A direct read needs only the row; its blocks come from the image file.
    if (info.directRead != 0 || RowsComeStraightFromFile(handle)) return memory;

    if (!info.tempWriteBuffer.Allocate(WindowSizeOf(handle, TempWindowSize))) temp.tempFailed = true;
    // Check at once that the disk holds one decoded strip.
    if (!temp.tempFailed && !temp.file.CreateInFirstOf(TempPlacesFromEnvironment(), need, temp.failure))
        temp.tempFailed = true;
    return memory;
}

bool TempFileFailure(const TIFFIMG& handle, std::string& path, int& error) {
    if (handle.ctx == nullptr || !handle.ctx->work) return false;
    const TempFileState& temp = handle.ctx->work->strip.temp;
    if (!temp.tempFailed || temp.failure.error == 0) return false;
    path = temp.failure.path.data();
    error = temp.failure.error;
    return true;
}

std::uint64_t StripMemoryLimit(const TIFFIMG& h) {
    // A chunk of tiles, planes or wide samples may hold more, and is then stored apart.
    if (h.stripInfo && h.stripInfo->layout.active) return ChunkMemoryOf(h.stripInfo->layout);
    return h.ctx != nullptr && h.ctx->reading == Reading::Extended ? ExtendedStripLimit : AllocLimit;
}

std::size_t WindowSizeOf(const TIFFIMG& h, std::size_t lzwWindow) {
    const Codec* codec = CodecOf(h);
    const bool inPlace = codec != nullptr && codec->writesInPlace;
    return inPlace && !h.stripInfo->layout.active ? lzwWindow : PlainWindowSize;
}

bool CloneForWorker(const TIFFIMG& h, ImgContext& ctx, TIFFIMG& image, std::size_t windowSize) {
    if (h.ctx == nullptr || !h.ctx->work || !h.stripInfo || !ctx.work) return false;
    ctx.reading = h.ctx->reading;
    ctx.charset = h.ctx->charset;
    ctx.threads = 1;
    image.ctx = &ctx;
    if (!image.fileHandle.Duplicate(h.fileHandle)) return false;
    // The image's fields and its rows' geometry, whole: a field a decoder comes to read
    // is the reader's on every worker. (A vector short of memory throws; the queue
    // catches it.)
    static_cast<ImageFields&>(image) = h;
    image.stripInfo.reset(new (std::nothrow) StripInfo());
    if (!image.stripInfo) return false;
    const StripInfo& info = *h.stripInfo;
    StripInfo& own = *image.stripInfo;
    static_cast<StripGeometry&>(own) = info;
    if (windowSize != 0 && !own.tempWriteBuffer.Allocate(windowSize)) return false;
    // The chunk reader sizes its buffers as it did for the reader; the strips' entries
    // come from the queue.
    if (own.layout.active) return PrepareChunks(image) == 0;
    return own.stripBuffer.Allocate(info.stripBuffer.size());
}

ZeroBlock AllocateOutputRow(TIFFIMG& handle) {
    ZeroBlock row;
    row.Allocate(std::size_t{handle.imageWidth} * 3);
    return row;
}

void ReleaseStripMemory(TIFFIMG& handle, ZeroBlock& memory) {
    memory.Release();
    if (handle.ctx == nullptr || !handle.ctx->work) return;
    StopStripQueue(*handle.ctx);
    TempFileState& temp = handle.ctx->work->strip.temp;
    temp.rowBuffer.Release();
    temp.readBack.Release();
    temp.file.Remove();
}

}  // namespace imgwork
