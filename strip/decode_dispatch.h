// One strip's (or tile's) bytes through the decoder of the image's compression. The
// strip reader and the row sources of tiles, planes and wide samples share it, so a
// piece of any layout is decoded exactly as a strip is.
#pragma once

#include <cstdint>

#include "strip/byte_io.h"
#include "strip/ccitt.h"
#include "strip/decode_status.h"
#include "strip/decoder_state.h"
#include "strip/lzw.h"
#include "strip/packbits.h"
#include "tiff/imgwork.h"

namespace imgwork {

// What a decoder needs of the piece it decodes: pixels across, rows, and the bytes of
// one decoded row. A strip is a piece as wide as the image.
struct PieceShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint32_t rowBytes = 0;
};

inline PieceShape StripShapeOf(const TIFFIMG& handle) {
    return {handle.imageWidth, handle.rowsPerStrip, handle.stripInfo->rowBytes};
}

// ok, or truncated when the file ends before the strip's bytes do.
template <class Source, class Sink>
DecodeStatus CopyStrip(Source& source, Sink& sink, std::uint32_t byteCount) {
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

// What decoding a piece takes besides its bytes and shape, fixed for the whole image.
// It reads nothing of the handle, so a worker thread can decode with it while the
// driver works on an earlier piece.
struct ChunkCoding {
    std::uint16_t compression = CompressionNone;
    FaxParams fax;
    const HuffmanTables* huffman = nullptr;   // built before the first CCITT piece
};

inline ChunkCoding ChunkCodingOf(const TIFFIMG& handle) {
    ChunkCoding coding;
    coding.compression = handle.compression;
    coding.fax = FaxParamsOf(handle);
    if (handle.ctx != nullptr && handle.ctx->work) coding.huffman = handle.ctx->work->huffman.get();
    return coding;
}

// Messages go to ctx; lzw is the string table of whoever decodes.
template <class Source, class Sink>
StripOutcome DecodeChunk(ImgContext& ctx, const ChunkCoding& coding, LzwTable* lzw, const PieceShape& shape,
                         Source& source, Sink& sink, std::uint32_t byteCount) {
    switch (coding.compression) {
        case CompressionCcittRle:
        case CompressionGroup3: {
            if (coding.huffman == nullptr) return {DecodeStatus::badCode, false};
            FaxParams params = coding.fax;
            params.width = static_cast<std::uint16_t>(shape.width);
            params.rowsPerStrip = shape.rows;
            const int result = coding.compression == CompressionCcittRle
                                   ? DecodeModifiedHuffman(ctx, *coding.huffman, params, source, sink, byteCount)
                                   : DecodeGroup3(ctx, *coding.huffman, params, source, sink, byteCount);
            if (result == 0) return {};
            return {DecodeStatus::badCode, false};
        }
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
            return {DecodePackBits(source, sink, shape.rows, shape.rowBytes, byteCount), true};
        default:
            return {CopyStrip(source, sink, byteCount), true};
    }
}

template <class Source, class Sink>
StripOutcome DecodeStrip(TIFFIMG& handle, const PieceShape& shape, Source& source, Sink& sink,
                         std::uint32_t byteCount) {
    return DecodeChunk(*handle.ctx, ChunkCodingOf(handle), handle.ctx->work->lzwTable.get(), shape, source, sink,
                       byteCount);
}

// The decoder's one-time tables for this file; false when they cannot be had.
bool PrepareDecoder(TIFFIMG& handle);

}  // namespace imgwork
