/*
 * Picks the decoder for a file's compression and gets ready what that decoder needs before a strip
 * is decoded. DecoderOf maps the handle's tags to a StripDecoder, and PrepareDecoder then fills
 * the DecoderState at handle.ctx->work, which DecodeStrip reads. Ready flags there let later calls
 * reuse the Huffman tables, the LZW table and JPEGTables. DecoderOf accepts a null ctx;
 * PrepareDecoder does not.
 */
#include "strip/dispatch.h"

#include <limits>

namespace imgwork {

namespace {

constexpr std::uint32_t T4TwoDimensional = 0x1;

// The file's JPEGTables, once per file; a file without them decodes strips that carry
// their own. False when the tag's bytes cannot be read or held.
bool ReadJpegTables(TIFFIMG& handle, bool& memoryShort) {
    DecoderState& work = *handle.ctx->work;
    if (work.jpegTablesRead) return true;
    const IfdEntry* e = FindTag(handle, TagJpegTables);
    // Testing the offset first keeps the subtraction from going below zero, and no sum can wrap.
    // With a size of 1000 and an offset of 900, a count of 100 passes and 101 fails.
    if (e != nullptr && e->count != 0) {
        // The tag's bytes are one piece of the file, taken whole.
        if (e->inlineValues != 0 || e->value > handle.fileHandle.Size() ||
            e->count > handle.fileHandle.Size() - e->value)
            return false;
        if (!TryAssign(work.jpegTables, e->count, std::uint8_t{0})) {
            memoryShort = true;
            return false;
        }
        if (handle.fileHandle.Seek(e->value) != static_cast<std::int64_t>(e->value) ||
            handle.fileHandle.Read(work.jpegTables.data(), e->count) != static_cast<std::int64_t>(e->count))
            return false;
    }
    // Set for a file without the tag too, but not after a failure, so the next call tries again.
    work.jpegTablesRead = true;
    return true;
}

}  // namespace

StripDecoder DecoderOf(const TIFFIMG& handle) {
    const CompressionInfo& info = CompressionInfoOf(handle.compression);
    const bool extended = handle.ctx != nullptr && handle.ctx->reading == Reading::Extended;
    if (info.readIn == ReadIn::never || (info.readIn == ReadIn::extendedOnly && !extended)) return StripDecoder::none;
    // Only the lowest bit chooses the two-dimensional form: options 5 give group3TwoD in extended
    // reading and none otherwise, while 4 stays group3.
    if (info.decoder == StripDecoder::group3 && (T4OptionsOf(handle) & T4TwoDimensional) != 0)
        return extended ? StripDecoder::group3TwoD : StripDecoder::none;
    return info.decoder;
}

// False with memoryShort still false means that JPEGTables could not be read.
bool PrepareDecoder(TIFFIMG& handle, StripDecoder decoder, std::uint16_t width, bool& memoryShort) {
    DecoderState& work = *handle.ctx->work;
    memoryShort = false;
    switch (decoder) {
        case StripDecoder::modifiedHuffman:
        case StripDecoder::group3:
        case StripDecoder::group3TwoD:
        case StripDecoder::group4:
            if (!work.strip.huffmanReady) {
                if (BuildHuffmanTables(handle) != 0) {
                    memoryShort = true;
                    return false;
                }
                work.strip.huffmanReady = true;
            }
            // Outside the ready flag because the lines depend on width, which may differ between
            // calls.
            if ((decoder == StripDecoder::group3TwoD || decoder == StripDecoder::group4) && !work.faxLines.Prepare(width)) {
                memoryShort = true;
                return false;
            }
            return true;
        case StripDecoder::lzw:
        case StripDecoder::lzwOld:
            if (!work.strip.lzwReady) {
                if (!AllocateLzwTable(*handle.ctx)) {
                    memoryShort = true;
                    return false;
                }
                work.strip.lzwReady = true;
            }
            // DecodeStrip dereferences this pointer, so it is tested on every call, not just after
            // allocation.
            memoryShort = work.lzwTable == nullptr;
            return !memoryShort;
        case StripDecoder::deflate:
            memoryShort = !work.deflate.Prepare();
            return !memoryShort;
        case StripDecoder::jpeg:
            if (!ReadJpegTables(handle, memoryShort)) return false;
            [[fallthrough]];
        case StripDecoder::jpegInterchange:
            memoryShort = !work.jpeg.Prepare();
            return !memoryShort;
        case StripDecoder::packBits:
        case StripDecoder::copy:
        case StripDecoder::none:   // copied, as the detection let it through
            return true;
    }
    return true;
}

// The sample count goes first: one sample is grey whatever the photometric tag says.
JpegColour JpegColourOf(const TIFFIMG& handle) {
    if (handle.samplesPerPixel == 1) return JpegColour::grey;
    if (handle.photometric == PhotometricYCbCr) return JpegColour::ycbcrToRgb;
    if (handle.photometric == PhotometricSeparated) return JpegColour::cmyk;
    return JpegColour::rgb;
}

}  // namespace imgwork
