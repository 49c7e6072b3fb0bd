// The compressions the library knows: each one's true name, in which reading it is
// read, and the decoder its strips go through. Detection, naming and the strip
// dispatch all read this one table.
#pragma once

#include <cstdint>

#include "tiff/imgwork.h"

namespace imgwork {

// Which decoder a strip goes through.
enum class StripDecoder : std::uint8_t {
    none,              // never read
    copy,              // stored as it is
    modifiedHuffman,   // CCITT one-dimensional, rows on byte boundaries
    group3,            // one-dimensional rows behind EOLs; with T4Options bit 0, group3TwoD
    group3TwoD,        // rows behind EOLs, each one- or two-dimensional by its tag bit
    group4,
    lzw,               // old-style strips (codes least significant bit first) as lzwOld
    lzwOld,
    packBits,
    deflate,
    jpeg,              // with JPEGTables
    jpegInterchange,   // old-style: one whole JPEG stream at JPEGInterchangeFormat
};

// Where a compression is read.
enum class ReadIn : std::uint8_t { never, both, extendedOnly };

struct CompressionInfo {
    std::uint16_t code;
    const char* name;      // as the extended reading names it in a refusal
    ReadIn readIn;
    StripDecoder decoder;
    bool predictor = false;     // Predictor 2 differences its samples
    bool ycbcrAsRgb = false;    // its decoder turns YCbCr into RGB
    bool appliesFillOrder = false;   // its decoder takes FillOrder 2 itself; rows come first bit highest
};

inline constexpr CompressionInfo CompressionTable[] = {
    {CompressionUnset, "UnKnown", ReadIn::both, StripDecoder::copy},
    {CompressionNone, "Un", ReadIn::both, StripDecoder::copy},
    {CompressionCcittRle, "CCITT 1D", ReadIn::both, StripDecoder::modifiedHuffman, false, false, true},
    {CompressionGroup3, "Group 3 Fax", ReadIn::both, StripDecoder::group3, false, false, true},
    {CompressionGroup4, "Group 4 Fax", ReadIn::extendedOnly, StripDecoder::group4, false, false, true},
    {CompressionLzw, "LZW", ReadIn::both, StripDecoder::lzw, true},
    {CompressionJpeg, "JPEG", ReadIn::extendedOnly, StripDecoder::jpegInterchange, false, true},
    {CompressionJpegTables, "JPEG", ReadIn::extendedOnly, StripDecoder::jpeg, false, true},
    {CompressionDeflate, "Deflate", ReadIn::extendedOnly, StripDecoder::deflate, true},
    {9, "JBIG B&W", ReadIn::never, StripDecoder::none},
    {10, "JBIG Color", ReadIn::never, StripDecoder::none},
    {32766, "NeXT", ReadIn::never, StripDecoder::none},
    {32771, "CCITT 1D/Word", ReadIn::never, StripDecoder::none},
    {CompressionPackBits, "PackBits", ReadIn::both, StripDecoder::packBits},
    {32809, "ThunderScan", ReadIn::never, StripDecoder::none},
    {32895, "IT8CTPAD", ReadIn::never, StripDecoder::none},
    {32896, "IT8LW", ReadIn::never, StripDecoder::none},
    {32897, "IT8MP", ReadIn::never, StripDecoder::none},
    {32898, "IT8BL", ReadIn::never, StripDecoder::none},
    {32908, "PixarFilm", ReadIn::never, StripDecoder::none},
    {32909, "PixarLog", ReadIn::never, StripDecoder::none},
    {CompressionDeflateOld, "Deflate", ReadIn::extendedOnly, StripDecoder::deflate, true},
    {32947, "DCS", ReadIn::never, StripDecoder::none},
    {34661, "JBIG", ReadIn::never, StripDecoder::none},
    {34676, "SGILog", ReadIn::never, StripDecoder::none},
    {34677, "SGILog24", ReadIn::never, StripDecoder::none},
    {34712, "JPEG 2000", ReadIn::never, StripDecoder::none},
    {34887, "LERC", ReadIn::never, StripDecoder::none},
    {34925, "LZMA", ReadIn::never, StripDecoder::none},
    {50000, "ZSTD", ReadIn::never, StripDecoder::none},
    {50001, "WebP", ReadIn::never, StripDecoder::none},
    {50002, "JPEG XL", ReadIn::never, StripDecoder::none},
};

// A code the table does not hold.
inline constexpr CompressionInfo UnknownCompression{0, "UnKnown", ReadIn::never, StripDecoder::none};

constexpr const CompressionInfo& CompressionInfoOf(std::uint16_t code) {
    for (const CompressionInfo& c : CompressionTable)
        if (c.code == code) return c;
    return UnknownCompression;
}

constexpr bool CompressionTableAgrees() {
    for (const CompressionInfo& c : CompressionTable)
        if ((c.readIn == ReadIn::never) != (c.decoder == StripDecoder::none)) return false;
    return true;
}
static_assert(CompressionTableAgrees());

// The decoder for the handle's compression in its reading; none when it is not read.
// Old-style LZW is told by a strip's first bytes (IsOldStyleLzw), not here.
StripDecoder DecoderOf(const TIFFIMG& handle);

}  // namespace imgwork
