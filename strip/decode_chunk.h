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

template <class Source, class Sink>
void CopyChunk(Source& source, Sink& sink, std::uint32_t byteCount) {
    std::size_t left = byteCount;
    while (left > 0 && !sink.Full()) {
        const std::uint8_t* span = nullptr;
        const std::size_t n = source.Take(span, left);
        if (n == 0) return;
        sink.PutBytes(span, n);
        left -= n;
    }
}

// 0, or -1 when the decoder failed. Messages go to ctx; lzw is the string table of
// whoever decodes.
template <class Source, class Sink>
int DecodeChunk(ImgContext& ctx, const ChunkCoding& coding, LzwTable* lzw, Source& source, Sink& sink,
                std::uint32_t byteCount) {
    switch (coding.compression) {
        case CompressionCcittRle:
            if (coding.huffman == nullptr) return -1;
            return DecodeModifiedHuffman(ctx, *coding.huffman, coding.fax, source, sink, byteCount) == 0 ? 0 : -1;
        case CompressionGroup3:
            if (coding.huffman == nullptr) return -1;
            return DecodeGroup3(ctx, *coding.huffman, coding.fax, source, sink, byteCount) == 0 ? 0 : -1;
        case CompressionLzw: {
            if (lzw == nullptr) return -1;
            // A stream that ends early or holds a code it should not leaves the rows as
            // far as they were decoded; the strip still counts as read.
            const DecodeStatus status = DecodeLzw(*lzw, source, sink);
            if constexpr (lzw_detail::RebasesAtClear<Sink>) {
                // The strings since a Clear Code outgrew the window: once more from the
                // start, each string built from the table's chains.
                if (status == DecodeStatus::sinkFull && !sink.Full()) {
                    source.Rewind();
                    sink.Restart();
                    (void)lzw_detail::DecodeStaged(*lzw, source, sink);
                }
            }
            return 0;
        }
        case CompressionPackBits:
            // Rows that the strip's bytes do not reach stay as the memory held them.
            (void)DecodePackBits(source, sink, coding.rowsPerStrip, coding.rowBytes, byteCount);
            return 0;
        default:
            CopyChunk(source, sink, byteCount);
            return 0;
    }
}

}  // namespace imgwork
