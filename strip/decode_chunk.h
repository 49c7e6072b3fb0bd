// Decoding one chunk of an image (a strip) from a source into a sink. The serial reader
// and the worker threads share it; it reads nothing of the handle, so a worker can run
// it while the driver works on the rows of an earlier chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strip/byte_io.h"
#include "strip/ccitt.h"
#include "strip/decoder_state.h"
#include "strip/lzw.h"
#include "strip/packbits.h"
#include "tiff/imgwork.h"

namespace imgwork {

// What decoding a chunk takes besides its bytes, fixed for the whole image.
struct ChunkCoding {
    std::uint16_t compression = CompressionNone;
    std::uint32_t rowsPerStrip = 0;
    std::uint32_t rowBytes = 0;
    FaxParams fax;
    const HuffmanTables* huffman = nullptr;   // built before the first CCITT chunk
};

inline ChunkCoding ChunkCodingOf(const TIFFIMG& handle) {
    ChunkCoding coding;
    coding.compression = handle.compression;
    coding.rowsPerStrip = handle.rowsPerStrip;
    coding.rowBytes = handle.stripInfo ? handle.stripInfo->rowBytes : 0;
    coding.fax = FaxParamsOf(handle);
    if (handle.ctx != nullptr && handle.ctx->work) coding.huffman = handle.ctx->work->huffman.get();
    return coding;
}

// ok, or truncated when the file ends before the strip's bytes do.
template <class Source, class Sink>
DecodeStatus CopyChunk(Source& source, Sink& sink, std::uint32_t byteCount) {
    std::size_t left = byteCount;
    while (left > 0 && !sink.Full()) {
        const std::uint8_t* span = nullptr;
        const std::size_t n = source.Take(span, left);
        if (n == 0) return DecodeStatus::truncated;
        sink.PutBytes(span, n);
        left -= n;
    }
    return DecodeStatus::ok;
}

// How a strip's decoding ended, and whether the strip counts as read.
struct StripOutcome {
    DecodeStatus status = DecodeStatus::ok;
    bool read = true;
};

// Messages go to ctx; lzw is the string table of whoever decodes.
template <class Source, class Sink>
StripOutcome DecodeChunk(ImgContext& ctx, const ChunkCoding& coding, LzwTable* lzw, Source& source, Sink& sink,
                         std::uint32_t byteCount) {
    switch (coding.compression) {
        case CompressionCcittRle:
            if (coding.huffman != nullptr &&
                DecodeModifiedHuffman(ctx, *coding.huffman, coding.fax, source, sink, byteCount) == 0)
                return {};
            return {DecodeStatus::badCode, false};
        case CompressionGroup3:
            if (coding.huffman != nullptr && DecodeGroup3(ctx, *coding.huffman, coding.fax, source, sink, byteCount) == 0)
                return {};
            return {DecodeStatus::badCode, false};
        case CompressionLzw: {
            if (lzw == nullptr) return {DecodeStatus::ok, false};
            // A stream that ends early or holds a code it should not leaves the rows as
            // far as they were decoded; the strip still counts as read.
            DecodeStatus status = DecodeLzw(*lzw, source, sink);
            if constexpr (lzw_detail::RebasesAtClear<Sink>) {
                // The strings since a Clear Code outgrew the window: once more from the
                // start, each string built from the table's chains.
                if (status == DecodeStatus::sinkFull && !sink.Full()) {
                    source.Rewind();
                    sink.Restart();
                    status = lzw_detail::DecodeStaged(*lzw, source, sink);
                }
            }
            return {status, true};
        }
        case CompressionPackBits:
            return {DecodePackBits(source, sink, coding.rowsPerStrip, coding.rowBytes, byteCount), true};
        default:
            return {CopyChunk(source, sink, byteCount), true};
    }
}

}  // namespace imgwork
