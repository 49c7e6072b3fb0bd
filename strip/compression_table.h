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

// The most a piece's stored bytes can decode to, by its decoder, so that a small file
// that declares large strips is given room for what its bytes can hold and no more:
// perByte bytes for each stored byte, rowsPerByte rows for each (codes that can make a
// row of one bit), and extra bytes besides. Unbounded decoders keep the declared size.
struct Expansion {
    bool bounded = false;
    std::uint64_t perByte = 0;
    std::uint64_t rowsPerByte = 0;
    std::uint64_t extra = 0;
};

constexpr Expansion LargestExpansion(StripDecoder decoder) {
    switch (decoder) {
        case StripDecoder::copy: return {true, 1, 0, 0};
        // A run of 128 bytes from two.
        case StripDecoder::packBits: return {true, 64, 0, 0};
        // A code takes 9 bits at least and gives a string of at most 4096 bytes.
        case StripDecoder::lzw:
        case StripDecoder::lzwOld: return {true, 4096, 0, 4096};
        // A match of 258 bytes from two bits of codes; the blocks' headers add nothing.
        case StripDecoder::deflate: return {true, 1032, 0, 1032};
        // A row from one bit (a Group 4 row that repeats the one above); EOLs cost more.
        case StripDecoder::modifiedHuffman:
        case StripDecoder::group3:
        case StripDecoder::group3TwoD:
        case StripDecoder::group4: return {true, 0, 8, 0};
        // One scan: units of at most ten blocks, each from two bits at least (its DC and
        // its end of block), give at most 682 bytes a byte (four components, one sampled
        // 3 by 2). Several scans are held whole first, in JpegBufferLimit bytes of
        // two-byte coefficients, one at least for each output pixel: at most four bytes
        // out for each two held. Arithmetic coding can pass this; such a strip fails
        // where the bound is reached.
        case StripDecoder::jpeg:
        case StripDecoder::jpegInterchange: return {true, 1024, 0, std::uint64_t{8} << 20};
        case StripDecoder::none: break;
    }
    return {};
}

// What stored bytes can decode to, in rows of rowBytes; UINT64_MAX when unbounded.
constexpr std::uint64_t DecodableBytes(const Expansion& e, std::uint64_t stored, std::uint64_t rowBytes) {
    if (!e.bounded) return UINT64_MAX;
    // Stored bytes come from a file, so well under 2^40; rows are under 2^32 bytes.
    return stored * e.perByte + (stored * e.rowsPerByte + 1) * rowBytes + e.extra;
}

// The decoder for the handle's compression in its reading; none when it is not read.
// Old-style LZW is told by a strip's first bytes (IsOldStyleLzw), not here.
StripDecoder DecoderOf(const TIFFIMG& handle);

}  // namespace imgwork
