// Reading one strip through its decoder, and handing out decoded rows.
#include <algorithm>
#include <cstring>

#include "strip/byte_io.h"
#include "strip/decode_chunk.h"
#include "strip/decoder_state.h"
#include "strip/strip_queue.h"
#include "strip/temp_file.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

bool ReadFailed(const PlainSource&) { return false; }
bool ReadFailed(const StreamSource& source) { return source.ReadFailed(); }

template <class Source>
int DecodeToSink(TIFFIMG& handle, Source& source, ZeroBlock& memory, std::uint32_t byteCount) {
    ImgContext& ctx = *handle.ctx;
    StripInfo& info = *handle.stripInfo;
    const ChunkCoding coding = ChunkCodingOf(handle);
    LzwTable* lzw = ctx.work->lzwTable.get();
    int result;
    if (memory) {
        MemorySink sink(memory.data(), memory.size());
        result = DecodeChunk(ctx, coding, lzw, source, sink, byteCount);
    } else {
        TempFileState& temp = ctx.work->strip.temp;
        if (info.tempWriteBuffer.size() == 0) return -1;
        // The reader's strips go to the file's start, which the probe reserved.
        TempFileSink sink(info.tempWriteBuffer.data(), info.tempWriteBuffer.size(), temp.file,
                          std::uint64_t{info.rowBytes} * handle.rowsPerStrip);
        temp.stripAt = 0;
        result = DecodeChunk(ctx, coding, lzw, source, sink, byteCount);
        // Rows that never reached the file must not come back as this strip's.
        if (!sink.Finish()) result = -1;
        temp.stripBytes = sink.Written();
    }
    if (ReadFailed(source)) result = -1;
    return result;
}

// The decoder's one-time tables for this file; false when they cannot be had.
bool PrepareDecoder(TIFFIMG& handle) {
    ImgContext& ctx = *handle.ctx;
    switch (handle.compression) {
        case CompressionCcittRle:
        case CompressionGroup3:
            if (!ctx.work->strip.huffmanReady) {
                if (BuildHuffmanTables(handle) != 0) return false;
                ctx.work->strip.huffmanReady = true;
            }
            return true;
        case CompressionLzw:
            if (!ctx.work->strip.lzwReady) {
                if (!AllocateLzwTable(ctx)) return false;
                ctx.work->strip.lzwReady = true;
            }
            return ctx.work->lzwTable != nullptr;
        default:
            return true;
    }
}

// Strip k as the workers decoded it, when they did so as this thread would: true with
// its rows in memory or in the temporary file. The workers start with the first strip
// of a conversion.
bool TakeDecodedAhead(TIFFIMG& handle, std::uint16_t stripIndex, ZeroBlock& memory) {
    StripState& strip = handle.ctx->work->strip;
    const std::uint64_t stripBytes =
        memory ? memory.size() : std::uint64_t{handle.stripInfo->rowBytes} * handle.rowsPerStrip;
    if (!strip.queueTried) {
        strip.queueTried = true;
        const unsigned threads = DecodeThreads(handle.ctx->threads);
        if (threads > 1)
            strip.queue = StripQueue::Start(handle, threads - 1, stripBytes, memory ? nullptr : &strip.temp.file);
    }
    std::uint64_t fileAt = 0;
    if (!strip.queue || !strip.queue->Take(stripIndex, memory, fileAt)) return false;
    if (!memory) {
        strip.temp.stripAt = fileAt;
        strip.temp.stripBytes = stripBytes;
    }
    ++strip.stripsAhead;
    return true;
}

}  // namespace

void StopStripQueue(ImgContext& ctx) {
    if (!ctx.work) return;
    ctx.work->strip.queue.reset();
    ctx.work->strip.queueTried = false;
}

int ReadStrip(TIFFIMG& handle, std::uint16_t stripIndex, ZeroBlock& memory) {
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return -1;
    ImgContext& ctx = *handle.ctx;
    StripInfo& info = *handle.stripInfo;
    TempFileState& temp = ctx.work->strip.temp;
    if (temp.tempFailed) {
        Report(ctx, Msg::InternalBufferShort);
        return -1;
    }
    if (info.directRead != 0) {
        // The rows follow one another from here; FetchRow reads them block by block.
        if (handle.fileHandle.Seek(handle.stripOffset) != static_cast<std::int64_t>(handle.stripOffset)) return -1;
        info.reloadPending = 1;
        return 0;
    }
    // Each strip is written over the last one from the file's start; until it is, the
    // file holds none of it.
    if (!memory) {
        if (!temp.file.IsOpen()) return -1;
        temp.stripAt = 0;
        temp.stripBytes = 0;
    }

    if (stripIndex >= info.stripTable.size()) return -1;
    const StripEntry entry = info.stripTable[stripIndex];
    if (handle.fileHandle.Seek(entry.offset) != static_cast<std::int64_t>(entry.offset)) return -1;
    if (!PrepareDecoder(handle)) return -1;
    if (TakeDecodedAhead(handle, stripIndex, memory)) return 0;

    if (ctx.work->strip.streamed) {
        StreamSource source(handle.fileHandle, info.stripBuffer.data(),
                            std::min<std::size_t>(BlockSize, info.stripBuffer.size()), entry.byteCount,
                            entry.offset);
        // The first block is read before decoding starts.
        (void)source.Exhausted();
        if (source.ReadFailed()) return -1;
        return DecodeToSink(handle, source, memory, entry.byteCount);
    }
    const std::size_t want = std::min<std::size_t>(entry.byteCount, info.stripBuffer.size());
    const std::int64_t got = handle.fileHandle.Read(info.stripBuffer.data(), want);
    if (got < 0) return -1;
    // A short read ends the strip where the file ends; bytes of an earlier strip never
    // reach the decoder.
    PlainSource source(info.stripBuffer.data(), static_cast<std::size_t>(got));
    return DecodeToSink(handle, source, memory, entry.byteCount);
}

const std::uint8_t* FetchRow(TIFFIMG& handle, std::uint32_t rowInStrip, ZeroBlock& memory) {
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return nullptr;
    StripInfo& info = *handle.stripInfo;
    TempFileState& temp = handle.ctx->work->strip.temp;
    const std::size_t rowBytes = info.rowBytes;

    if (info.directRead == 0 && memory) {
        if ((std::uint64_t{rowInStrip} + 1) * rowBytes > memory.size()) return nullptr;
        return memory.data() + std::size_t{rowInStrip} * rowBytes;
    }

    std::uint8_t* block;
    std::size_t blockSize;
    std::uint8_t* target;
    std::size_t targetSize;
    if (info.directRead == 0) {
        if (rowInStrip == 0) {
            // A block holds at least one row, however long.
            std::size_t rows = rowBytes != 0 ? BlockSize / rowBytes : 1;
            if (rows == 0) rows = 1;
            info.rowsPerBuffer = static_cast<std::int16_t>(rows);
            // Every strip starts from a blank block; the block itself is kept, so a
            // strip of one row costs no allocation.
            if (temp.readBack.size() == rows * rowBytes) {
                std::memset(temp.readBack.data(), 0, temp.readBack.size());
            } else {
                temp.readBack.Release();
                if (!temp.readBack.Allocate(rows * rowBytes)) return nullptr;
            }
            if (!temp.file.IsOpen()) return nullptr;
            temp.readAt = 0;
            info.reloadPending = 1;
        }
        block = temp.readBack.data();
        blockSize = temp.readBack.size();
        target = temp.rowBuffer.data();
        targetSize = temp.rowBuffer.size();
    } else {
        block = info.stripBuffer.data();
        blockSize = info.stripBuffer.size();
        ZeroBlock& row = memory ? memory : temp.rowBuffer;
        target = row.data();
        targetSize = row.size();
    }
    if (block == nullptr || target == nullptr || targetSize < rowBytes || info.rowsPerBuffer <= 0) return nullptr;
    const std::size_t blockBytes = static_cast<std::size_t>(info.rowsPerBuffer) * rowBytes;
    if (blockSize < blockBytes) return nullptr;

    if (info.reloadPending != 0 || info.rowInBuffer < 0 || info.rowInBuffer >= info.rowsPerBuffer) {
        if (info.directRead != 0) {
            const std::int64_t got = handle.fileHandle.Read(block, blockBytes);
            if (got < 0) return nullptr;
            // Past the file's end the rows are blank, not the previous block's.
            std::memset(block + got, 0, blockBytes - static_cast<std::size_t>(got));
        } else {
            // Only what this strip wrote is read back; rows it did not fill repeat what
            // the block held.
            const std::uint64_t left = temp.stripBytes > temp.readAt ? temp.stripBytes - temp.readAt : 0;
            const std::size_t want = left < blockBytes ? static_cast<std::size_t>(left) : blockBytes;
            const std::int64_t got = temp.file.ReadAt(block, want, temp.stripAt + temp.readAt);
            if (got < 0) return nullptr;
            temp.readAt += static_cast<std::uint64_t>(got);
        }
        info.rowInBuffer = 0;
        info.reloadPending = 0;
    }
    std::memcpy(target, block + static_cast<std::size_t>(info.rowInBuffer) * rowBytes, rowBytes);
    if (++info.rowInBuffer == info.rowsPerBuffer) info.reloadPending = 1;
    return target;
}

}  // namespace imgwork
