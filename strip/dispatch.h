// The one place where a strip's bytes meet their decoder: ReadStrip calls it for every
// strip, and any other piece of an image (a tile's rows) can call it the same way.
#pragma once

#include <cstdint>

#include "strip/ccitt.h"
#include "strip/ccitt2d.h"
#include "strip/compression_table.h"
#include "strip/decoder_state.h"
#include "strip/deflate.h"
#include "strip/jpeg.h"
#include "strip/lzw.h"
#include "strip/lzw_old.h"
#include "strip/packbits.h"
#include "tiff/imgwork.h"

namespace imgwork {

// How a strip's decoding ended, and whether the strip counts as read. memoryShort
// marks a decoder that could not get its memory.
struct StripOutcome {
    DecodeStatus status = DecodeStatus::ok;
    bool read = true;
    bool memoryShort = false;
};

// The piece being decoded: its pixels across, its rows, its stored bytes, and whether
// it is the image's last (a JPEG as tall as a full strip is then cut to the rows).
struct StripPiece {
    std::uint16_t width = 0;
    std::uint32_t rows = 0;
    std::uint32_t byteCount = 0;
    std::uint64_t decodedBytes = 0;   // what its rows hold
    std::uint32_t rowBytes = 0;       // bytes of one decoded row
    std::uint32_t fullRows = 0;       // rows a whole piece of its kind holds (RowsPerStrip, TileLength)
    bool last = false;
};

// The one-time state the decoder needs for this file (tables, lines for the width,
// libdeflate and zlib, libjpeg, JPEGTables); false when it cannot be had, with
// memoryShort set when an allocation failed.
bool PrepareDecoder(TIFFIMG& handle, StripDecoder decoder, std::uint16_t width, bool& memoryShort);

// What the JPEG decoder is to deliver for the image's samples.
JpegColour JpegColourOf(const TIFFIMG& handle);

namespace dispatch_detail {

// LZW into any sink; into a window of the temporary file whose strings since a Clear
// Code outgrow it, once more from the start, each string built from the table's chains.
template <class Source, class Sink>
DecodeStatus DecodeLzwThroughWindow(LzwTable& table, Source& source, Sink& sink) {
    DecodeStatus status = DecodeLzw(table, source, sink);
    if constexpr (lzw_detail::RebasesAtClear<Sink>) {
        if (status == DecodeStatus::sinkFull && !sink.Full()) {
            source.Rewind();
            sink.Restart();
            status = lzw_detail::DecodeStaged(table, source, sink);
        }
    }
    return status;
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

// A stream that stops early or holds damage keeps the rows as far as they were
// decoded, and the strip still counts as read.
inline StripOutcome Kept(DecodeStatus status) { return {status, true}; }
// A damaged CCITT row ends the strip as a failure; running out of bytes does not.
inline StripOutcome FaxOutcome(DecodeStatus status) {
    return {status, status != DecodeStatus::badCode};
}

inline StripOutcome JpegOutcomeOf(const JpegOutcome& outcome) {
    switch (outcome.status) {
        case JpegStatus::ok: return {};
        // Rows past the end of the bytes would be libjpeg's fill, not the image's.
        case JpegStatus::truncated: return {DecodeStatus::truncated, false};
        // Damage libjpeg decoded through keeps its rows; a stream it refused gave none.
        case JpegStatus::badData: return {DecodeStatus::badCode, outcome.rows > 0};
        case JpegStatus::sinkFull: return Kept(DecodeStatus::sinkFull);
        // A JPEG of another size or kind than the tags say gives no rows of this image.
        case JpegStatus::wrongShape:
        case JpegStatus::tooLarge: return {DecodeStatus::badCode, false};
        case JpegStatus::memoryShort: return {DecodeStatus::ok, false, true};
    }
    return {DecodeStatus::badCode, false};
}

}  // namespace dispatch_detail

// Decodes one piece from source into sink through the decoder PrepareDecoder made
// ready. The sink holds the piece's rows.
template <class Source, class Sink>
StripOutcome DecodeStrip(TIFFIMG& handle, StripDecoder decoder, const StripPiece& piece, Source& source, Sink& sink) {
    using namespace dispatch_detail;
    DecoderState& work = *handle.ctx->work;
    switch (decoder) {
        case StripDecoder::modifiedHuffman:
        case StripDecoder::group3: {
            FaxParams params = FaxParamsOf(handle);
            params.width = piece.width;
            params.rows = piece.fullRows;
            const int result = decoder == StripDecoder::modifiedHuffman
                                   ? DecodeModifiedHuffman(*handle.ctx, *work.huffman, params, source, sink,
                                                           piece.byteCount)
                                   : DecodeGroup3(*handle.ctx, *work.huffman, params, source, sink, piece.byteCount);
            if (result == 0) return {};
            return {DecodeStatus::badCode, false};
        }
        case StripDecoder::group3TwoD:
        case StripDecoder::group4: {
            FaxParams params = FaxParamsOf(handle);
            params.width = piece.width;
            params.rows = piece.rows;
            return FaxOutcome(decoder == StripDecoder::group4
                                  ? DecodeGroup4(*handle.ctx, *work.huffman, params, work.faxLines, source, sink,
                                                 piece.byteCount)
                                  : DecodeGroup3TwoD(*handle.ctx, *work.huffman, params, work.faxLines, source, sink,
                                                     piece.byteCount));
        }
        case StripDecoder::lzw:
            return Kept(DecodeLzwThroughWindow(*work.lzwTable, source, sink));
        case StripDecoder::lzwOld:
            return Kept(DecodeLzwOld(*work.lzwTable, source, sink));
        case StripDecoder::packBits:
            return Kept(DecodePackBits(source, sink, piece.fullRows, piece.rowBytes, piece.byteCount));
        case StripDecoder::deflate: {
            const DecodeStatus status = DecodeDeflate(work.deflate, source, sink);
            if (work.deflate.MemoryShort()) return {DecodeStatus::ok, false, true};
            // A stream that ends before the strip's rows leaves the rest blank.
            const bool shortOfRows = sink.Written() < piece.decodedBytes;
            return Kept(status == DecodeStatus::ok && shortOfRows ? DecodeStatus::truncated : status);
        }
        case StripDecoder::jpeg:
        case StripDecoder::jpegInterchange: {
            const JpegShape shape{piece.width, piece.rows, JpegColourOf(handle), piece.last};
            return JpegOutcomeOf(decoder == StripDecoder::jpeg
                                     ? DecodeJpegStrip(work.jpeg, work.jpegTables.data(), work.jpegTables.size(),
                                                       source, sink, shape)
                                     : DecodeJpegInterchange(work.jpeg, source, sink, shape));
        }
        case StripDecoder::copy:
        case StripDecoder::none:
            break;
    }
    return Kept(CopyStrip(source, sink, piece.byteCount));
}

}  // namespace imgwork
