// Reading one strip through its decoder, and handing out decoded rows.
#include <algorithm>
#include <cstring>

#include "strip/byte_io.h"
#include "strip/chunks.h"
#include "strip/decoder_state.h"
#include "strip/dispatch.h"
#include "strip/lzw_split.h"
#include "strip/strip_queue.h"
#include "strip/temp_file.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

// Bytes of decoded rows that strip k must give: its rows, the last strip's fewer.
std::uint64_t RowBytesOwed(const TIFFIMG& handle, std::uint32_t k) {
    const std::uint64_t first = std::uint64_t{k} * handle.rowsPerStrip;
    if (first >= handle.imageLength) return 0;
    const std::uint64_t rows = std::min<std::uint64_t>(handle.rowsPerStrip, handle.imageLength - first);
    return rows * handle.stripInfo->rowBytes;
}

// A stream that merely ends early keeps the rows decoded so far; a strip whose bytes the
// file does not hold (cut short on disk or meanwhile) fails unless its rows are complete.
// The conversion's parallel plan, made with its first strip or chunk: its strips are
// all of one size and place.
const ParallelPlan& PlanOf(TIFFIMG& handle, std::uint64_t stripBytes, bool inMemory) {
    StripState& strip = handle.ctx->work->strip;
    if (!strip.planned) {
        strip.plan = PlanFor(handle, stripBytes, inMemory);
        strip.planned = true;
    }
    return strip.plan;
}

template <class Sink>
void CheckDelivered(const TIFFIMG& handle, StripOutcome& outcome, bool cutShort, const Sink& sink,
                    std::uint64_t owed) {
    if (handle.stripInfo->countsEstimated) return;
    if (outcome.read && cutShort && sink.Written() < owed) outcome = {DecodeStatus::truncated, false};
}

// Room for one strip in the temporary file (see StripStoreBytes).
std::uint64_t StoreBytesOf(const TIFFIMG& handle) {
    const std::uint64_t store = handle.stripInfo->storeBytes;
    return store != 0 ? store : std::uint64_t{handle.stripInfo->rowBytes} * handle.rowsPerStrip;
}

template <class Source>
StripOutcome DecodeToSink(TIFFIMG& handle, const Codec* decoder, const StripPiece& piece, Source& source,
                          ZeroBlock& memory, FilePlace& place, bool cutShort) {
    const std::uint64_t owed = piece.decodedBytes;
    StripOutcome outcome;
    if (memory) {
        MemorySink sink(memory.data(), memory.size());
        outcome = DecodeStrip(handle, decoder, piece, source, sink);
        CheckDelivered(handle, outcome, cutShort || source.CutShort(), sink, owed);
        // Rows the strip does not reach are blank, never an earlier strip's.
        std::memset(memory.data() + sink.Written(), 0, memory.size() - sink.Written());
    } else {
        if (place.file == nullptr || place.window == nullptr || place.window->size() == 0)
            return {DecodeStatus::ok, false};
        const std::uint64_t store = StoreBytesOf(handle);
        TempFileSink sink(place.window->data(), place.window->size(), *place.file, store, place.at);
        outcome = DecodeStrip(handle, decoder, piece, source, sink);
        // Rows that never reached the file must not come back as this strip's.
        if (!sink.Finish()) outcome.read = false;
        // Only a stream that decodes to more than its compression can reaches a bound
        // below the strip's rows; its rows past it are not known.
        if (store < owed && sink.Written() >= store) outcome.read = false;
        place.written = sink.Written();
        CheckDelivered(handle, outcome, cutShort || source.CutShort(), sink, owed);
    }
    if (source.ReadFailed()) outcome.read = false;
    return outcome;
}

// The decoder made ready and the file at the strip's first byte; false when either
// cannot be had (memoryShort when memory failed).
bool PrepareStripDecoding(TIFFIMG& handle, const StripEntry& entry, const Codec* decoder, bool& memoryShort) {
    if (!PrepareCodec(handle, decoder, handle.imageWidth, memoryShort)) return false;
    // The decoder's set-up may read the file (JPEGTables); the strip is sought after it.
    return handle.fileHandle.Seek(entry.offset) == static_cast<std::int64_t>(entry.offset);
}

// Strip k, whose first byte the file is at, into memory or its place in the file. The
// reader may share one large LZW strip out to threads of its own; a worker may not.
StripOutcome DecodeStripSteps(TIFFIMG& handle, std::uint32_t stripIndex, const StripEntry& entry,
                              const Codec* decoder, ZeroBlock& memory, FilePlace& place, bool reader) {
    constexpr StripOutcome Unread{DecodeStatus::ok, false};
    ImgContext& ctx = *handle.ctx;
    StripInfo& info = *handle.stripInfo;
    StripPiece piece;
    piece.width = handle.imageWidth;
    piece.byteCount = entry.byteCount;
    piece.decodedBytes = RowBytesOwed(handle, stripIndex);
    piece.rows = info.rowBytes != 0 ? static_cast<std::uint32_t>(piece.decodedBytes / info.rowBytes) : 0;
    piece.last = std::uint32_t{stripIndex} + 1 >= handle.stripsPerImage;
    piece.rowBytes = info.rowBytes;
    piece.fullRows = handle.rowsPerStrip;

    auto decode = [&](auto& source, std::size_t held, bool cutShort) {
        // A variant may show in the strip's first bytes (old-style LZW).
        if (decoder != nullptr && decoder->forStrip != nullptr)
            decoder = decoder->forStrip(*decoder, handle, info.stripBuffer.data(), held);
        StripOutcome split;
        if (reader && !memory && decoder != nullptr && decoder->sharesOneStrip &&
            PlanOf(handle, StoreBytesOf(handle), false).kind == PlanKind::split &&
            DecodeLzwSplit(handle, entry, piece, split)) {
            place.written = ctx.work->strip.temp.stripBytes;
            return split;
        }
        const StripOutcome outcome = DecodeToSink(handle, decoder, piece, source, memory, place, cutShort);
        if (outcome.memoryShort) Fail(ctx, Status::memoryShort);
        return outcome;
    };
    const bool copied = decoder != nullptr && decoder->storedAsIs;
    if (copied && memory) {
        // Stored bytes go straight into the strip memory: no copy through the strip buffer.
        const std::size_t limit = info.streamed ? entry.byteCount : info.stripBuffer.size();
        const std::size_t want = std::min<std::size_t>({entry.byteCount, limit, memory.size()});
        const std::int64_t got = handle.fileHandle.Read(memory.data(), want);
        if (got < 0) return Unread;
        const auto written = static_cast<std::size_t>(got);
        if (handle.bitsReversed) ReverseBits(memory.data(), written);
        // As a copy would end: truncated when the bytes ran out before the strip's count
        // with room left; unread when rows it owes are missing because the file ended.
        StripOutcome outcome;
        if (written < memory.size() && written < entry.byteCount) outcome.status = DecodeStatus::truncated;
        if (!info.countsEstimated && written < want && written < RowBytesOwed(handle, stripIndex))
            outcome = {DecodeStatus::truncated, false};
        std::memset(memory.data() + written, 0, memory.size() - written);
        return outcome;
    }
    if (info.streamed) {
        // The buffer of a streamed strip is its block.
        StreamSource source(handle.fileHandle, info.stripBuffer.data(), info.stripBuffer.size(), entry.byteCount,
                            entry.offset);
        if (handle.bitsReversed) source.ReverseBitsOfBytes();
        // The first block is read before decoding starts.
        (void)source.Exhausted();
        if (source.ReadFailed()) return Unread;
        return decode(source, std::min<std::size_t>(info.stripBuffer.size(), entry.byteCount), false);
    }
    const std::size_t want = std::min<std::size_t>(entry.byteCount, info.stripBuffer.size());
    const std::int64_t got = handle.fileHandle.Read(info.stripBuffer.data(), want);
    if (got < 0) return Unread;
    if (handle.bitsReversed) ReverseBits(info.stripBuffer.data(), static_cast<std::size_t>(got));
    // A short read ends the strip where the file ends; bytes of an earlier strip never
    // reach the decoder.
    PlainSource source(info.stripBuffer.data(), static_cast<std::size_t>(got));
    return decode(source, static_cast<std::size_t>(got), static_cast<std::size_t>(got) < want);
}

// The workers, started with the first strip or chunk of a conversion that needs them;
// null on one thread.
StripQueue* QueueOf(TIFFIMG& handle, std::uint64_t stripBytes, bool inMemory) {
    StripState& strip = handle.ctx->work->strip;
    if (!strip.queueTried) {
        strip.queueTried = true;
        const ParallelPlan& plan = PlanOf(handle, stripBytes, inMemory);
        if (plan.kind == PlanKind::queue)
            strip.queue = StripQueue::Start(handle, CodecOf(handle), plan.workers, stripBytes,
                                            inMemory ? nullptr : &strip.temp.file);
    }
    return strip.queue.get();
}


// Strip k as the workers decoded it, when they did so as this thread would: true with
// its rows in memory or in the temporary file, and its outcome. The workers start with
// the first strip of a conversion.
bool TakeDecodedAhead(TIFFIMG& handle, std::uint16_t stripIndex, ZeroBlock& memory, StripOutcome& outcome) {
    StripState& strip = handle.ctx->work->strip;
    const std::uint64_t stripBytes = memory ? memory.size() : StoreBytesOf(handle);
    if (PlanOf(handle, stripBytes, static_cast<bool>(memory)).kind != PlanKind::queue) return false;
    StripQueue* queue = QueueOf(handle, stripBytes, static_cast<bool>(memory));
    if (queue == nullptr) return false;
    const StripEntry entry = handle.stripInfo->stripTable[stripIndex];
    std::uint64_t fileAt = 0;
    std::uint64_t written = 0;
    if (!queue->Take(stripIndex, memory, fileAt, written, outcome.status, handle.fileHandle,
                     std::uint64_t{entry.offset} + entry.byteCount))
        return false;
    outcome.read = true;
    if (!memory) {
        strip.temp.stripAt = fileAt;
        strip.temp.stripBytes = written;
    }
    ++strip.stripsAhead;
    return true;
}

// Chunk k as the workers decoded it, as TakeDecodedAhead takes a strip.
bool TakeChunkAhead(TIFFIMG& handle, std::uint32_t k, ZeroBlock& memory, StripOutcome& outcome) {
    StripState& strip = handle.ctx->work->strip;
    ChunkWork& work = handle.stripInfo->chunk;
    const std::uint64_t stripBytes = memory ? memory.size() : ChunkStoreBytes(handle);
    StripQueue* queue = QueueOf(handle, stripBytes, static_cast<bool>(memory));
    if (queue == nullptr) return false;
    std::uint64_t fileAt = 0;
    std::uint64_t written = 0;
    // A chunk's pieces lie anywhere in the file: any cut since it was opened sends the
    // chunk to this thread.
    if (!queue->Take(k, memory, fileAt, written, outcome.status, handle.fileHandle, handle.fileHandle.Size()))
        return false;
    outcome.read = true;
    work.chunkRows = ChunkRowsOf(handle, k);
    work.gatherLoaded = false;
    // The worker laid the pieces' rows out by their entries; so are they gathered.
    if (!memory && !PlanChunkStore(handle, k)) return false;
    if (!memory) strip.temp.stripAt = fileAt;
    ++strip.stripsAhead;
    return true;
}

}  // namespace

void StopStripQueue(ImgContext& ctx) {
    if (!ctx.work) return;
    ctx.work->strip.split.reset();
    ctx.work->strip.queue.reset();
    ctx.work->strip.queueTried = false;
    ctx.work->strip.planned = false;
    ctx.work->strip.rowHelpers = 0;
    ctx.work->strip.rowBytes = 0;
}

void ReserveForRows(TIFFIMG& handle, unsigned threads, std::uint64_t bytes) {
    if (handle.ctx == nullptr || !handle.ctx->work) return;
    handle.ctx->work->strip.rowHelpers = threads;
    handle.ctx->work->strip.rowBytes = bytes;
}

namespace {

// The strip's outcome; read false when it cannot be had at all.
StripOutcome ReadStripSteps(TIFFIMG& handle, std::uint16_t stripIndex, ZeroBlock& memory) {
    constexpr StripOutcome Unread{DecodeStatus::ok, false};
    ImgContext& ctx = *handle.ctx;
    StripInfo& info = *handle.stripInfo;
    TempFileState& temp = ctx.work->strip.temp;
    // The last strip's workers write where this one goes.
    StopLzwSplit(handle);
    if (temp.tempFailed) {
        Report(ctx, Msg::InternalBufferShort);
        Fail(ctx, Status::tempFileFailed);
        return Unread;
    }
    if (info.layout.active) {
        temp.stripAt = 0;
        // Uncompressed chunks too large for memory have nothing to decode ahead.
        StripOutcome ahead;
        if ((memory || (temp.file.IsOpen() && !RowsComeStraightFromFile(handle))) &&
            TakeChunkAhead(handle, stripIndex, memory, ahead))
            return ahead;
        FilePlace place{&temp.file, 0, &info.tempWriteBuffer};
        const StripOutcome outcome = ReadChunk(handle, stripIndex, memory, place);
        if (outcome.memoryShort) Fail(ctx, Status::memoryShort);
        return outcome;
    }
    if (info.directRead != 0) {
        // The rows follow one another from here; FetchRow reads them block by block.
        if (handle.fileHandle.Seek(handle.stripOffset) != static_cast<std::int64_t>(handle.stripOffset)) return Unread;
        if (handle.stripOffset + RowBytesOwed(handle, 0) > handle.fileHandle.Size()) return {DecodeStatus::truncated, false};
        info.reloadPending = 1;
        return {};
    }
    // Each strip is written over the last one from the file's start; until it is, the
    // file holds none of it.
    if (!memory) {
        if (!temp.file.IsOpen()) return Unread;
        temp.stripAt = 0;
        temp.stripBytes = 0;
    }

    if (stripIndex >= info.stripTable.size()) return Unread;
    const StripEntry entry = info.stripTable[stripIndex];
    const Codec* decoder = CodecOf(handle);
    bool memoryShort = false;
    if (!PrepareStripDecoding(handle, entry, decoder, memoryShort)) {
        if (memoryShort) Fail(ctx, Status::memoryShort);
        return Unread;
    }
    StripOutcome ahead;
    if (TakeDecodedAhead(handle, stripIndex, memory, ahead)) return ahead;
    FilePlace place{&temp.file, 0, &info.tempWriteBuffer};
    const StripOutcome outcome = DecodeStripSteps(handle, stripIndex, entry, decoder, memory, place, true);
    if (!memory) temp.stripBytes = place.written;
    return outcome;
}

}  // namespace

StripOutcome DecodeAhead(TIFFIMG& image, std::uint32_t k, const StripEntry& entry, ZeroBlock& memory,
                         FilePlace& place) {
    if (image.stripInfo->layout.active) return ReadChunk(image, k, memory, place);
    const Codec* decoder = CodecOf(image);
    bool memoryShort = false;
    if (!PrepareStripDecoding(image, entry, decoder, memoryShort)) return {DecodeStatus::ok, false, memoryShort};
    return DecodeStripSteps(image, k, entry, decoder, memory, place, false);
}

int ReadStrip(TIFFIMG& handle, std::uint16_t stripIndex, ZeroBlock& memory) {
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return -1;
    const StripOutcome outcome = ReadStripSteps(handle, stripIndex, memory);
    handle.ctx->lastStrip = outcome.status;
    if (!outcome.read) return Fail(*handle.ctx, Status::stripReadFailed);
    return 0;
}

namespace {

const std::uint8_t* FetchRowSteps(TIFFIMG& handle, std::uint32_t rowInStrip, ZeroBlock& memory) {
    StripInfo& info = *handle.stripInfo;
    TempFileState& temp = handle.ctx->work->strip.temp;
    const std::size_t rowBytes = info.rowBytes;

    if (info.directRead == 0 && memory) {
        if ((std::uint64_t{rowInStrip} + 1) * rowBytes > memory.size()) return nullptr;
        return memory.data() + std::size_t{rowInStrip} * rowBytes;
    }
    if (info.layout.active) return FetchChunkRow(handle, rowInStrip);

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
            if (handle.bitsReversed) ReverseBits(block, static_cast<std::size_t>(got));
            // Rows the file no longer holds (it was cut meanwhile) are no rows to hand out.
            const std::uint64_t rowsLeft = rowInStrip < handle.imageLength ? handle.imageLength - rowInStrip : 0;
            if (static_cast<std::uint64_t>(got) < std::min<std::uint64_t>(blockBytes, rowsLeft * rowBytes))
                return nullptr;
            // Past the image's last row the block is blank, not the previous block's.
            std::memset(block + got, 0, blockBytes - static_cast<std::size_t>(got));
        } else {
            // Only what this strip wrote is read back; rows it did not fill are blank.
            const std::uint64_t left = temp.stripBytes > temp.readAt ? temp.stripBytes - temp.readAt : 0;
            const std::size_t want = left < blockBytes ? static_cast<std::size_t>(left) : blockBytes;
            LzwSplit* split = handle.ctx->work->strip.split.get();
            const std::int64_t got = split != nullptr ? ReadSplitRows(*split, temp.readAt, block, want)
                                                      : temp.file.ReadAt(temp.stripAt + temp.readAt, block, want);
            if (got < 0) return nullptr;
            temp.readAt += static_cast<std::uint64_t>(got);
            std::memset(block + got, 0, blockBytes - static_cast<std::size_t>(got));
        }
        info.rowInBuffer = 0;
        info.reloadPending = 0;
    }
    std::memcpy(target, block + static_cast<std::size_t>(info.rowInBuffer) * rowBytes, rowBytes);
    if (++info.rowInBuffer == info.rowsPerBuffer) info.reloadPending = 1;
    return target;
}

}  // namespace

const std::uint8_t* FetchRow(TIFFIMG& handle, std::uint32_t rowInStrip, ZeroBlock& memory) {
    if (handle.ctx == nullptr || !handle.ctx->work || !handle.stripInfo) return nullptr;
    const std::uint8_t* row = FetchRowSteps(handle, rowInStrip, memory);
    if (row == nullptr) Fail(*handle.ctx, Status::rowFetchFailed);
    return row;
}

}  // namespace imgwork
