/*
 * Answers what decoders ask about an image: one value of a tag's entry, and a piece's samples,
 * bits and rows as its layout gives them.
 */
#include "codec/library_codec.h"

#include "strip/decoder_state.h"
#include "strip/entry_values.h"

namespace imgwork {

std::uint32_t EntryValueOf(const TIFFIMG& image, std::uint16_t tag, std::uint32_t i, std::uint32_t fallback) {
    const IfdEntry* e = FindTag(image, tag);
    // Only SHORT and LONG pass, so a value fits the four-byte buffer below.
    if (e == nullptr || i >= e->count || (e->type != TypeShort && e->type != TypeLong)) return fallback;
    if (e->inlineValues != 0) return InlineValue(*e, i);
    const std::size_t size = ValueSize(*e);
    std::uint8_t b[4] = {};
    // Value 3 of a SHORT entry whose values start at 1000 is read at 1006; the 64-bit sum cannot
    // wrap at 4 GiB.
    if (image.fileHandle.ReadAt(b, size, std::uint64_t{e->value} + std::uint64_t{i} * size) !=
        static_cast<std::int64_t>(size))
        return fallback;
    const bool big = image.byteOrder != 0;
    // Bytes 1, 2 give 258 big-endian, 513 little-endian.
    if (size == 2) return big ? std::uint32_t{b[0]} << 8 | b[1] : std::uint32_t{b[1]} << 8 | b[0];
    return big ? std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]
               : std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0];
}

std::uint16_t PieceSamples(const TIFFIMG& image) {
    // stripInfo is dereferenced untested, so it must be set first.
    const ChunkLayout& layout = image.stripInfo->layout;
    return layout.active ? layout.pieceSamples : image.samplesPerPixel;
}

std::uint16_t PieceBits(const TIFFIMG& image) {
    const ChunkLayout& layout = image.stripInfo->layout;
    return layout.active ? layout.fileBits : image.bitsPerSample;
}

std::uint32_t PieceImageRows(const TIFFIMG& image, std::uint32_t rows, std::uint32_t fullRows) {
    return image.stripInfo->layout.tiled ? fullRows : rows;
}

}  // namespace imgwork
