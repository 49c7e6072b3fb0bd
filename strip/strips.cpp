// The strip table, the strip buffer, the decoded-strip memory and the temporary file.
#include <algorithm>
#include <array>
#include <cstdint>

#include "strip/decoder_state.h"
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

// Value i of an entry whose values sit in the entry itself.
std::uint32_t InlineValue(const IfdEntry& entry, std::uint32_t i) {
    switch (entry.type) {
        case TypeShort: return i < 2 ? (entry.value >> (16 * i)) & 0xFFFF : 0;
        case TypeByte: case TypeAscii: case TypeSByte: case TypeUndefined:
            return i < 4 ? (entry.value >> (8 * i)) & 0xFF : 0;
        default: return i == 0 ? entry.value : 0;
    }
}

// Most strips a table holds: no image has more rows, so no more strips are read.
constexpr std::uint32_t MaxTableStrips = 0xFFFF;

std::uint64_t HeaderOffsetOf(const TIFFIMG& handle) {
    return static_cast<std::uint16_t>(std::max<std::int16_t>(handle.headerOffset, 0));
}

// A strip's file position; one pushed past 32 bits names no place in the file rather
// than an early one.
std::uint32_t StripPosition(const TIFFIMG& handle, std::uint64_t stored) {
    return stored > UINT32_MAX ? UINT32_MAX : Saturate(stored + HeaderOffsetOf(handle));
}

std::size_t ValueSize(const IfdEntry& entry) {
    if (entry.type == TypeShort) return 2;
    return entry.type == TypeLong8 || entry.type == TypeSLong8 ? 8 : 4;
}

// Reads up to `wanted` values of the entry (SHORT as 16 bits, BigTIFF's 8-byte types as
// 64, any other type as 32) and hands each to store(i, value), which may refuse it.
// Values past the file's end read as all ones (of 32 bits at most) with readError set,
// as the byte-order readers give them. False when the file cannot be positioned at the
// values (reported) or store refused.
template <class Store>
bool ReadEntryValues(TIFFIMG& handle, const IfdEntry& entry, std::uint32_t wanted, Store store) {
    ImgContext& ctx = *handle.ctx;
    if (entry.inlineValues != 0) {
        for (std::uint32_t i = 0; i < wanted; ++i)
            if (!store(i, InlineValue(entry, i))) return false;
        return true;
    }
    if (handle.fileHandle.Seek(entry.value) != static_cast<std::int64_t>(entry.value)) {
        Report(ctx, Msg::StripTableUnreachable);
        return false;
    }
    const std::size_t size = ValueSize(entry);
    constexpr std::size_t BlockValues = 1024;
    std::array<std::uint8_t, BlockValues * 8> raw{};
    bool atEnd = false;
    for (std::uint32_t done = 0; done < wanted;) {
        const std::uint32_t n = std::min<std::uint32_t>(wanted - done, BlockValues);
        std::int64_t got = atEnd ? 0 : handle.fileHandle.Read(raw.data(), n * size);
        if (got < 0) got = 0;
        if (static_cast<std::size_t>(got) < n * size) atEnd = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint64_t value;
            if (static_cast<std::size_t>(got) < (i + 1) * size) {
                ctx.readError = -1;
                value = size == 2 ? 0xFFFF : 0xFFFFFFFF;
            } else if (size == 2) {
                value = SwapWord(ctx, raw.data() + i * size, handle.byteOrder);
            } else if (size == 4) {
                value = SwapLong(ctx, raw.data() + i * size, handle.byteOrder);
            } else {
                value = SwapLong8(ctx, raw.data() + i * size, handle.byteOrder);
            }
            if (!store(done + i, value)) return false;
        }
        done += n;
    }
    return true;
}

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

    std::uint64_t largest = 0;
    std::uint64_t bufferSize = 0;
    ctx.work->strip.streamed = false;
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
        ctx.work->strip.countsEstimated = false;
        if (handle.stripByteCount == 0 && FindTag(handle, TagStripByteCounts) == nullptr) {
            std::uint64_t count = rowBytes;
            if (handle.compression > CompressionNone) count *= handle.rowsPerStrip;
            handle.stripByteCount = Saturate(count);
            ctx.work->strip.countsEstimated = handle.compression > 1;
        }
        if (handle.stripByteCount != 0 && handle.stripByteCount < rowBytes) {
            handle.stripByteCount = Saturate(std::uint64_t{handle.imageWidth} * handle.imageLength * bytesPerPixel);
            ctx.work->strip.countsEstimated = true;
        }

        const IfdEntry* offsets = FindTag(handle, TagStripOffsets);
        if (offsets == nullptr) {
            info.stripTable[0] = StripEntry{handle.stripOffset, handle.stripByteCount};
            largest = handle.stripByteCount;
        } else if (!BuildStripTable(handle, *offsets, largest)) {
            return -1;
        }
        // Strips up to WholeStripLimit are read whole, larger ones block by block.
        if (largest > WholeStripLimit) {
            ctx.work->strip.streamed = true;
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
    TempFileState& temp = handle.ctx->work->strip.temp;
    temp.file.Remove();
    temp.rowBuffer.Release();
    temp.readBack.Release();
    temp.stripBytes = 0;

    const std::uint64_t need =
        info.directRead != 0 ? std::uint64_t{info.rowBytes} : std::uint64_t{info.rowBytes} * handle.rowsPerStrip;
    if (need <= AllocLimit && memory.Allocate(static_cast<std::size_t>(need))) return memory;

    if (!temp.rowBuffer.Allocate(info.rowBytes)) temp.tempFailed = true;
    // A direct read needs only the row; its blocks come from the image file.
    if (info.directRead != 0) return memory;

    if (!info.tempWriteBuffer.Allocate(TempWindowSize)) temp.tempFailed = true;
    const char* prefix = GetEnvironment("TIFF_TEMP");
    if (prefix == nullptr) prefix = GetEnvironment("TMP");
    if (prefix == nullptr) prefix = "";
    // Check at once that the disk holds one decoded strip.
    if (!temp.tempFailed && !(temp.file.Create(prefix) && temp.file.Reserve(need))) {
        temp.file.Remove();
        temp.tempFailed = true;
    }
    return memory;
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
