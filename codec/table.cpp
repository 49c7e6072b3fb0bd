// The compressions the library knows: each one's true name, in which reading it is
// read, and its codec. Detection, naming and the strip layer all read this one table;
// a new compression is a codec file and a row here.
#include "codec/codec.h"

namespace imgwork {

// Each defined in its codec's source; named here alone, so that this table sees none
// of their libraries.
extern const Codec StoredCodec;
extern const Codec ModifiedHuffmanCodec;
extern const Codec ModifiedHuffmanWordsCodec;
extern const Codec Group3Codec;
extern const Codec Group4Codec;
extern const Codec LzwCodec;
extern const Codec OldJpegCodec;
extern const Codec JpegCodec;
extern const Codec DeflateCodec;
extern const Codec PackBitsCodec;
extern const Codec ZstdCodec;
extern const Codec LzmaCodec;
extern const Codec WebpCodec;
extern const Codec LercCodec;
extern const Codec JbigCodec;
extern const Codec JxlCodec;
extern const Codec NextCodec;
extern const Codec ThunderScanCodec;
extern const Codec PixarLogCodec;
extern const Codec SgiLogCodec;
extern const Codec SgiLog24Codec;

namespace {

constexpr CompressionRow CompressionTable[] = {
    {CompressionUnset, "UnKnown", ReadIn::both, &StoredCodec},
    {CompressionNone, "Un", ReadIn::both, &StoredCodec},
    {CompressionCcittRle, "CCITT 1D", ReadIn::both, &ModifiedHuffmanCodec},
    {CompressionGroup3, "Group 3 Fax", ReadIn::both, &Group3Codec},
    {CompressionGroup4, "Group 4 Fax", ReadIn::extendedOnly, &Group4Codec},
    {CompressionLzw, "LZW", ReadIn::both, &LzwCodec},
    {CompressionJpeg, "JPEG", ReadIn::extendedOnly, &OldJpegCodec},
    {CompressionJpegTables, "JPEG", ReadIn::extendedOnly, &JpegCodec},
    {CompressionDeflate, "Deflate", ReadIn::extendedOnly, &DeflateCodec},
    {9, "JBIG B&W", ReadIn::never, nullptr},
    {10, "JBIG Color", ReadIn::never, nullptr},
    {32766, "NeXT", ReadIn::extendedOnly, &NextCodec},
    {32771, "CCITT 1D/Word", ReadIn::extendedOnly, &ModifiedHuffmanWordsCodec},
    {CompressionPackBits, "PackBits", ReadIn::both, &PackBitsCodec},
    {32809, "ThunderScan", ReadIn::extendedOnly, &ThunderScanCodec},
    {32895, "IT8CTPAD", ReadIn::never, nullptr},
    {32896, "IT8LW", ReadIn::never, nullptr},
    {32897, "IT8MP", ReadIn::never, nullptr},
    {32898, "IT8BL", ReadIn::never, nullptr},
    {32908, "PixarFilm", ReadIn::never, nullptr},
    {32909, "PixarLog", ReadIn::extendedOnly, &PixarLogCodec},
    {CompressionDeflateOld, "Deflate", ReadIn::extendedOnly, &DeflateCodec},
    {32947, "DCS", ReadIn::never, nullptr},
    {34661, "JBIG", ReadIn::extendedOnly, &JbigCodec},
    {34676, "SGILog", ReadIn::extendedOnly, &SgiLogCodec},
    {34677, "SGILog24", ReadIn::extendedOnly, &SgiLog24Codec},
    {34712, "JPEG 2000", ReadIn::never, nullptr},
    {34887, "LERC", ReadIn::extendedOnly, &LercCodec},
    {34925, "LZMA", ReadIn::extendedOnly, &LzmaCodec},
    {50000, "ZSTD", ReadIn::extendedOnly, &ZstdCodec},
    {50001, "WebP", ReadIn::extendedOnly, &WebpCodec},
    {50002, "JPEG XL", ReadIn::extendedOnly, &JxlCodec},
};

// A code the table does not hold.
constexpr CompressionRow UnknownCompression{0, "UnKnown", ReadIn::never, nullptr};

// The classic reading's names: codes between and beyond these are named by the
// nearest below (as 7 to 32771 read "CCITT 1D/Word").
struct CompressionNaming {
    std::uint16_t code;
    const char* name;
};
constexpr CompressionNaming CompressionNames[] = {
    {CompressionUnset, "UnKnown"}, {CompressionNone, "Un"}, {CompressionCcittRle, "CCITT 1D"},
    {CompressionGroup3, "Group 3 Fax"}, {CompressionGroup4, "Group 4 Fax"}, {CompressionLzw, "LZW"},
    {CompressionJpeg, "JPEG"}, {7, "CCITT 1D/Word"}, {32772, "PackBits"},
};

}  // namespace

const CompressionRow& CompressionRowOf(std::uint16_t code) {
    for (const CompressionRow& c : CompressionTable)
        if (c.code == code) return c;
    return UnknownCompression;
}

const char* CompressionName(const TIFFIMG& handle) {
    if (handle.ctx != nullptr && handle.ctx->reading == Reading::Extended) {
        // libjpeg has no lossless decoder.
        if (handle.compression == CompressionJpeg && handle.codecForm == OldJpegLosslessForm) return "lossless JPEG";
        return CompressionRowOf(handle.compression).name;
    }
    const char* name = CompressionNames[0].name;
    for (const CompressionNaming& n : CompressionNames)
        if (n.code <= handle.compression) name = n.name;
    return name;
}

const Codec* CodecOf(const TIFFIMG& handle) {
    const CompressionRow& row = CompressionRowOf(handle.compression);
    const bool extended = handle.ctx != nullptr && handle.ctx->reading == Reading::Extended;
    // A row without its codec is never read, whatever it says.
    if (row.codec == nullptr || row.readIn == ReadIn::never || (row.readIn == ReadIn::extendedOnly && !extended))
        return nullptr;
    return row.codec->forImage != nullptr ? row.codec->forImage(*row.codec, handle, extended) : row.codec;
}

}  // namespace imgwork
