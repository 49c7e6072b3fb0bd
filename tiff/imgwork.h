// IMGWORK: the TIFF reading library of pixfeed. This is its one public interface.
//
// Routines return 0, a count or a pointer on success and -1 or an empty pointer on
// failure; failures are reported through the context's ErrorReporter. Nothing is thrown.
// All library-wide state lives in one ImgContext, which TiffOpen resets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tiff/messages.h"
#include "os/platform.h"

namespace imgwork {

// The library's version, 1.30.0; every form of it is made from these.
inline constexpr unsigned VersionMajor = 1;
inline constexpr unsigned VersionMinor = 30;
inline constexpr unsigned VersionPatch = 0;
inline constexpr std::uint32_t LibraryVersionNumber = VersionMajor << 16 | VersionMinor << 8 | VersionPatch;
inline constexpr std::uint32_t AllocLimit = 65535;        // largest block the library holds
inline constexpr std::uint32_t BlockSize = 20480;         // stream block, temp-file record
inline constexpr std::uint32_t MaxStrips = 8190;          // (count + 1) entries of 8 bytes fit AllocLimit

// TIFF field types.
enum FieldType : std::uint16_t {
    TypeByte = 1, TypeAscii = 2, TypeShort = 3, TypeLong = 4, TypeRational = 5,
    TypeSByte = 6, TypeUndefined = 7, TypeSShort = 8, TypeSLong = 9, TypeSRational = 10,
    TypeFloat = 11, TypeDouble = 12, TypeIfd = 13, TypeLong8 = 16, TypeSLong8 = 17, TypeIfd8 = 18,
};

// A value position that no file reaches: values whose place lies beyond 32 bits, or
// whose size does, fail when they are read, never as the directory is read.
inline constexpr std::uint32_t UnreachablePosition = 0xFFFFFFFF;

// Which files the library reads: the classic formats alone, or also those of today
// (BigTIFF, IFD-typed pointers, strip tables past MaxStrips).
enum class Reading : std::uint8_t { Classic, Extended };

// Tags the library looks at.
enum Tag : std::uint16_t {
    TagSubfileType = 255, TagNewSubfileType = 254, TagImageWidth = 256, TagImageLength = 257,
    TagBitsPerSample = 258, TagCompression = 259, TagPhotometric = 262, TagFillOrder = 266,
    TagStripOffsets = 273, TagSamplesPerPixel = 277, TagRowsPerStrip = 278,
    TagStripByteCounts = 279, TagMinSampleValue = 280, TagMaxSampleValue = 281,
    TagXResolution = 282, TagYResolution = 283, TagPlanarConfig = 284, TagT4Options = 292,
    TagPredictor = 317, TagColorMap = 320, TagTileWidth = 322, TagTileLength = 323, TagTileOffsets = 324,
    TagTileByteCounts = 325, TagExtraSamples = 338, TagSampleFormat = 339, TagJpegTables = 347,
    TagJpegInterchange = 513, TagJpegInterchangeLength = 514, TagListHead = 0xFFFF,
};

// Compression codes.
enum Compression : std::uint16_t {
    CompressionUnset = 0, CompressionNone = 1, CompressionCcittRle = 2, CompressionGroup3 = 3,
    CompressionGroup4 = 4, CompressionLzw = 5, CompressionJpeg = 6, CompressionJpegTables = 7,
    CompressionDeflate = 8, CompressionPackBits = 32773, CompressionDeflateOld = 32946,
};

// Photometric interpretations.
enum Photometric : std::uint16_t {
    PhotometricWhiteIsZero = 0, PhotometricBlackIsZero = 1, PhotometricRgb = 2, PhotometricPalette = 3,
    PhotometricSeparated = 5, PhotometricYCbCr = 6, PhotometricCieLab = 8,
};

enum PlanarConfig : std::uint16_t { PlanarChunky = 1, PlanarSeparate = 2 };

// OutputMask groups: the classes of each group are handed out unconverted.
enum OutputMaskBit : std::uint16_t { Mask1Bit = 1, Mask2Bit = 2, Mask4Bit = 8, Mask8Bit = 16 };
inline constexpr std::uint16_t PaletteMask = Mask1Bit | Mask4Bit | Mask8Bit;

// The image classes DetectClass tells apart.
enum TiffClass : std::int16_t {
    ClassUnknown = 0, ClassBilevel = 1, ClassGrey2 = 2, ClassGrey4 = 3, ClassGrey8 = 4, ClassRgb = 5,
    ClassPalette1 = 6, ClassPalette2 = 7, ClassPalette4 = 8, ClassPalette8 = 9, ClassTowns16 = 10,
    ClassTowns256 = 11, ClassTowns32k = 12, ClassCmyk = 13, ClassYCbCr = 14, ClassCieLab = 15,
};
inline constexpr int ClassCount = 16;

// What PrepareStrips builds before the first strip.
enum class ClassSetup : std::uint8_t { None, Bilevel, ColorMap, Towns16, Towns256, Invert };
// How a decoded row is measured: packed pixels per byte, or bytes per pixel.
enum class RowShape : std::uint8_t { Bits1, Bits2, Bits4, Samples, Pixel, Byte1, Byte2 };
// Which converters SelectConverter chooses among.
enum class ConverterFamily : std::uint8_t { None, Packed1, Packed2, Nibble, EightBit, Colour, Towns32k, Cmyk };

struct ClassInfo {
    const char* name;
    bool readable;              // PrepareStrips takes it
    ClassSetup setup;
    std::uint8_t mapBits;       // ColorMap: bits of each LoadColorMap channel
    RowShape shape;
    ConverterFamily family;
    std::uint16_t passMask;     // the OutputMask bit that hands it out unconverted; 0 none
    bool palette;               // handed out, its indices come with the palette
    bool gammaRamp;             // BuildGammaClut fills its table
    bool lowNibbleFirst;        // 4-bit pixels: the first in the low nibble whatever FillOrder says
};

// One row per TiffClass, indexed by it.
inline constexpr ClassInfo ClassTable[ClassCount] = {
    // name                    read  setup                    map shape               family                    pass       pal    gamma  low
    {"UnKnown",                false, ClassSetup::None,     0, RowShape::Byte1,   ConverterFamily::None,     0,         false, true, false},
    {"Class B",                true,  ClassSetup::Bilevel,  0, RowShape::Bits1,   ConverterFamily::Packed1,  Mask1Bit,  false, false, false},
    {"Class G 2 BitsSample",   true,  ClassSetup::ColorMap, 2, RowShape::Bits2,   ConverterFamily::Packed2,  Mask2Bit,  false, false, false},
    {"Class G 4 BitsSample",   true,  ClassSetup::ColorMap, 4, RowShape::Bits4,   ConverterFamily::Nibble,   Mask4Bit,  false, false, false},
    {"Class G 8 BitsSample",   true,  ClassSetup::ColorMap, 8, RowShape::Samples, ConverterFamily::EightBit, Mask8Bit,  false, false, false},
    {"Class R",                true,  ClassSetup::None,     0, RowShape::Pixel,   ConverterFamily::Colour,   0,         false, true, false},
    {"Class P 1 BitsSample",   true,  ClassSetup::ColorMap, 1, RowShape::Bits1,   ConverterFamily::Packed1,  Mask1Bit,  true,  false, false},
    {"Class P 2 BitsSample",   true,  ClassSetup::ColorMap, 2, RowShape::Bits2,   ConverterFamily::Packed2,  Mask2Bit,  true,  false, false},
    {"Class P 4 BitsSample",   true,  ClassSetup::ColorMap, 4, RowShape::Bits4,   ConverterFamily::Nibble,   Mask4Bit,  true,  false, false},
    {"Class P 8 BitsSample",   true,  ClassSetup::ColorMap, 8, RowShape::Samples, ConverterFamily::EightBit, Mask8Bit,  true,  false, false},
    {"Class Towns  16 Color",  true,  ClassSetup::Towns16,  0, RowShape::Bits4,   ConverterFamily::Nibble,   Mask4Bit,  true,  false, true},
    {"Class Towns 256 Color",  true,  ClassSetup::Towns256, 0, RowShape::Byte1,   ConverterFamily::EightBit, Mask8Bit,  true,  false, false},
    {"Class Towns 32K Color",  true,  ClassSetup::None,     0, RowShape::Byte2,   ConverterFamily::Towns32k, 0,         false, false, false},
    {"Class S",                true,  ClassSetup::Invert,   0, RowShape::Samples, ConverterFamily::Cmyk,     0,         false, false, false},
    {"Class Y",                false, ClassSetup::None,     0, RowShape::Byte1,   ConverterFamily::None,     0,         false, false, false},
    {"Class R CIELAB.",        false, ClassSetup::None,     0, RowShape::Byte1,   ConverterFamily::None,     0,         false, false, false},
};

// A class is read exactly when it has converters, and a palette class can hand out its indices.
constexpr bool ClassTableAgrees() {
    for (const ClassInfo& c : ClassTable) {
        if (c.readable != (c.family != ConverterFamily::None)) return false;
        if (c.palette && c.passMask == 0) return false;
        if (c.lowNibbleFirst && c.family != ConverterFamily::Nibble) return false;
    }
    return true;
}
static_assert(ClassTableAgrees());

// The row of a class; ClassUnknown's for a value out of range.
constexpr const ClassInfo& ClassInfoOf(int imageClass) {
    return imageClass >= 0 && imageClass < ClassCount ? ClassTable[imageClass] : ClassTable[ClassUnknown];
}

// Which step of the library failed. Kept in the context from the first failure to the
// next TiffOpen, beside the reporter's text. A read of the file that comes short is a
// failure too, until the step that fails on it names itself.
enum class Status : std::uint8_t {
    ok,
    readFailed,          // a read came short of its bytes, or was asked for an unknown byte order
    memoryShort,         // an allocation failed, in any step
    openFailed,          // TiffOpen: no such file, another mode, or no TIFF header
    directoryFailed,     // the directory or one of its tags cannot be read
    classRefused,        // DetectClass or PrepareStrips: a compression, layout or class not read
    converterMissing,    // SelectConverter: the class has no converter
    colourTableFailed,   // PrepareStrips: the colour table cannot be had
    stripTableFailed,    // PrepareStrips: strip offsets or counts unusable
    tempFileFailed,      // the temporary file cannot be made
    stripReadFailed,     // ReadStrip: the strip cannot be read or its decoder refused it
    rowFetchFailed,      // FetchRow
    pageMissing,         // SelectPage: the chain ends, loops or breaks before the page
};

// How a strip decoder ended. ReadStrip keeps it for the last strip: a damaged LZW or
// PackBits strip still counts as read, with what was decoded.
enum class DecodeStatus {
    ok,          // the strip's rows are complete, or its end code came
    truncated,   // the strip's bytes ran out first
    badCode,     // a code the format does not allow
    sinkFull,    // more output than the strip's rows hold; the surplus was dropped
    // Between a decoder and the strip layer only; ReadStrip never keeps these.
    notThisImage,   // data of another size or kind than the tags say: no rows of this image
    memoryShort,    // the decoder could not get its memory
};

using ErrorReporter = std::function<void(const char* message)>;

// Writes "(IMGWORK v1.30.0) message" and a line end to standard error.
void DefaultReporter(const char* message);

// The strip layer's working state and a handle's strip geometry; the library's own.
struct DecoderState;
struct StripInfo;

// The library-wide state. One context serves one open file at a time; the front end
// owns it for the whole run.
struct ImgContext {
    ImgContext();
    ~ImgContext();
    ImgContext(const ImgContext&) = delete;
    ImgContext& operator=(const ImgContext&) = delete;

    ErrorReporter reporter;          // empty until TiffOpen installs DefaultReporter
    Charset charset = Charset::Cp932;
    Reading reading = Reading::Extended;   // chosen by the front end before TiffOpen
    // Threads that decode strips, the caller's own included: 0 as many as the machine
    // has cores, 1 none besides the caller's. Never more than the cores.
    unsigned threads = 0;
    // Pixels with an alpha are laid on white paper instead of blended towards 0, as the
    // front end asks in the extended reading.
    bool whitePaper = false;
    std::int16_t tagimgCount = 0;    // TAGIMG records handed out and not yet released
    std::uint16_t outputMask = 0;    // classes handed out unconverted
    Status status = Status::ok;      // the first failure since TiffOpen; values read after it are suspect
    DecodeStatus lastStrip = DecodeStatus::ok;   // how the last strip ReadStrip read ended
    std::unique_ptr<DecoderState> work;   // empty only when memory was short

    // What TiffOpen resets: mask, status, tagimgCount, decoder and strip state.
    // The reporter, charset, reading and threads stay. False when memory is short.
    bool ResetForOpen();
};

// Calls the current reporter with a library message (into 256 bytes, as printf does);
// a message with a placeholder takes its argument.
void Report(ImgContext& ctx, MessageOf<Msg, Placeholder::None> message);
// Keeps the first failure's status until the next TiffOpen, a failed read giving way to
// the step that fails on it; -1 for the caller to return.
inline int Fail(ImgContext& ctx, Status status) {
    if (ctx.status == Status::ok || ctx.status == Status::readFailed) ctx.status = status;
    return -1;
}
// A failed read that its reader expected (the end of a chain) is no failure after all.
inline void ForgiveRead(ImgContext& ctx) {
    if (ctx.status == Status::readFailed) ctx.status = Status::ok;
}
void Report(ImgContext& ctx, MessageOf<Msg, Placeholder::String> message, const char* text);
void Report(ImgContext& ctx, MessageOf<Msg, Placeholder::HexLong> message, unsigned long value);
// The same for a text of the library's own that is the same in every encoding.
void ReportText(ImgContext& ctx, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// One kept directory entry.
struct IfdEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint16_t inlineValues = 0;   // 1 when the values sit in the entry itself
    std::uint32_t value = 0;          // the values that fit, or their file position
};

// One tag's values, handed to a caller by GetTag. Destroying it is FreeTag.
struct TAGIMG {
    std::uint16_t count = 0;
    std::uint16_t type = 0;
    std::vector<std::uint32_t> values;   // types 3, 4, 5 (5: numerator, denominator pairs)
    std::vector<std::uint8_t> bytes;     // types 1, 2: count + 1 bytes, the last one 0
    ImgContext* owner = nullptr;         // whose tagimgCount counts this record
};
struct TagReleaser {
    void operator()(TAGIMG* record) const;
};
using TagPtr = std::unique_ptr<TAGIMG, TagReleaser>;

// The record of one open TIFF file.
// What the directory and detection say of an image: one value, which the strip layer's
// workers take whole in one assignment and nothing changes once strips are read.
struct ImageFields {
    std::int16_t byteOrder = 0;           // 0 little-endian, 128 big-endian
    std::uint16_t openMode = 0;
    std::int16_t entryCount = 0;
    std::int16_t imageClass = 0;
    std::int16_t headerOffset = 0;        // 0, or 128 behind a MacBinary header
    bool bigTiff = false;                 // version 43: 8-byte offsets and counts
    std::int16_t ifdCount = 0;
    std::uint32_t firstIfdOffset = 0;
    std::uint32_t nextIfdOffset = 0;
    std::uint32_t pageIfdOffset = 0;      // the directory SelectPage chose; 0: the first
    std::uint16_t samplesPerPixel = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t photometric = 0;
    std::uint16_t compression = 0;
    std::uint32_t stripOffset = 0;
    std::uint32_t rowsPerStrip = 0;
    std::uint32_t stripByteCount = 0;
    std::uint16_t imageWidth = 0;
    std::uint16_t imageLength = 0;
    double xResolution = 0.0;
    double yResolution = 0.0;
    std::uint16_t minSampleValue = 0;
    std::uint16_t maxSampleValue = 0;
    std::uint32_t colorMapOffset = 0;
    std::uint16_t fillOrder = 1;
    std::uint16_t planarConfig = 0;
    std::uint16_t hasColorMap = 0;
    std::uint16_t levelCount = 0;
    std::uint16_t passThrough = 0;
    bool hasRowsPerStrip = false;         // the directory stated RowsPerStrip
    std::uint8_t codecForm = 0;           // the codec's variant for this file, found at detection
    bool hasStripOffsets = false;         // the directory gave at least one strip offset
    bool hasPhotometric = false;          // the directory stated Photometric
    bool bitsReversed = false;            // FillOrder 2's stored bytes are reversed before decoding
    std::vector<IfdEntry> ifdList;        // the entries kept, in file order
    std::vector<std::uint16_t> clutRed;   // empty when there is no CLUT
    std::vector<std::uint16_t> clutGreen;
    std::vector<std::uint16_t> clutBlue;
    std::uint16_t stripsPerImage = 0;
    std::uint16_t lzwPredictor = 0;
    std::uint16_t townsCandidate = 1;
};

// A handle: the image's fields and what it holds (the file, the strip state).
struct TIFFIMG : ImageFields {
    TIFFIMG();
    ~TIFFIMG();
    TIFFIMG(TIFFIMG&&) noexcept;
    TIFFIMG& operator=(TIFFIMG&&) noexcept;

    ImgContext* ctx = nullptr;            // the library state this handle reports through
    FileHandle fileHandle;
    std::unique_ptr<StripInfo> stripInfo;
    std::unique_ptr<std::array<std::uint16_t, 256>> invertTable;
};
using TiffHandle = std::unique_ptr<TIFFIMG>;

// ---- Handle, open and close ----
// Installs the reporter and returns it.
ErrorReporter SetReporter(ImgContext& ctx, ErrorReporter reporter);
// Opens a file with mode 1 (read); empty on failure.
TiffHandle TiffOpen(ImgContext& ctx, const char* path, std::uint16_t mode);
// Closes the file and releases the handle; an empty handle is ignored.
void TiffClose(TiffHandle handle);
// The strip layer's part of opening and closing: the handle's strip state made new
// (false when memory is short) and let go, its workers stopped first; and the
// decoders' states of the context's file let go.
bool NewStripState(TIFFIMG& handle);
void ReleaseStripState(TIFFIMG& handle);
void ReleaseDecoderStates(ImgContext& ctx);
// Stores value unless it is -1; returns the previous mask.
int SetOutputMask(ImgContext& ctx, int value);
std::uint32_t LibraryVersion();

// ---- Byte order: 0xFFFF / 0xFFFFFFFF and readFailed on failure ----
std::uint16_t ReadWord(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder);
std::uint32_t ReadLong(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder);
std::uint16_t SwapWord(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder);
std::uint32_t SwapLong(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder);
// BigTIFF's 8-byte numbers: all ones and readFailed on failure.
std::uint64_t ReadLong8(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder);
std::uint64_t SwapLong8(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder);

// ---- Directory and tags ----
// The entry count of the directory read, or -1. 1 starts from the chosen page.
int ReadDirectory(TIFFIMG& handle, int n);
// Makes the page-th directory of the chain (1-based) the one ReadDirectory and so
// DetectClass read, as if it were the first; call it before them (-1 after). The number
// of pages, or -1 and pageMissing, silently, when the chain ends, loops or breaks first.
int SelectPage(TIFFIMG& handle, int page);
void ClearIfdList(TIFFIMG& handle);
// The first entry with the tag in file order, or nullptr.
const IfdEntry* FindTag(const TIFFIMG& handle, std::uint16_t tag);
// The tag's values, or empty (silently when the tag is absent).
TagPtr GetTag(TIFFIMG& handle, std::uint16_t tag);
void FreeTag(TagPtr record);

// ---- Attributes and class ----
// The TiffClass 1..15, or -1.
int DetectClass(TIFFIMG& handle);
const char* ClassName(int imageClass);
const char* CompressionName(const TIFFIMG& handle);
int PredictorOf(const TIFFIMG& handle);
std::uint32_t T4OptionsOf(const TIFFIMG& handle);
// 0, or -1 when XResolution or YResolution is missing.
int LoadResolution(TIFFIMG& handle);

// ---- Colour map: 0, or -1 ----
int LoadColorMap(TIFFIMG& handle, int redBits, int greenBits, int blueBits);
int BuildGreyClut(TIFFIMG& handle, int bits);
int BuildBilevelClut(TIFFIMG& handle);
int BuildGammaClut(TIFFIMG& handle, double gamma);
int BuildTowns256Clut(TIFFIMG& handle);
int BuildTowns16Clut(TIFFIMG& handle);
int BuildInvertTable(TIFFIMG& handle);

// ---- Strips ----
// 0, or -1.
int PrepareStrips(TIFFIMG& handle);
// The decoded-strip memory; an empty block means temporary-file mode (no failure).
ZeroBlock AllocateStripMemory(TIFFIMG& handle);
// imageWidth x 3 zero bytes; empty when memory is short.
ZeroBlock AllocateOutputRow(TIFFIMG& handle);
// Releases the memory and, in temporary-file mode, closes and removes the file.
void ReleaseStripMemory(TIFFIMG& handle, ZeroBlock& memory);
// When no place could take the temporary file: the name it was last tried under and the
// system's reason (an errno value). False when it was made or never needed.
bool TempFileFailure(const TIFFIMG& handle, std::string& path, int& error);
// 0, or -1.
int ReadStrip(TIFFIMG& handle, std::uint16_t stripIndex, ZeroBlock& memory);
// The decoded row, valid until the next FetchRow or ReadStrip; nullptr on failure.
const std::uint8_t* FetchRow(TIFFIMG& handle, std::uint32_t rowInStrip, ZeroBlock& memory);

// ---- Conversion ----
// Fills imageWidth entries of 3 bytes from one decoded row.
using RowConverter = void (*)(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* outBuff);
// The converter for the image's class, or nullptr when it cannot be converted.
RowConverter SelectConverter(TIFFIMG& handle);
std::uint16_t PassThroughOf(const TIFFIMG& handle);
// One byte per pixel of a class handed out unconverted: the value its converter would
// repeat in all three bytes. Returns the imageWidth bytes to write: the decoded row itself
// when it already is them, else out.
using IndexRowMaker = const std::uint8_t* (*)(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* out);
// After SelectConverter: the maker when the class is handed out unconverted, else nullptr.
IndexRowMaker SelectIndexRows(const TIFFIMG& handle);

// ---- Colour profile (the extended reading) ----
// The image's embedded ICC profile (tag 34675), turned by Little CMS 2 into a transform to
// sRGB with the perceptual intent, for RGB, grey and CMYK images. A profile that is absent,
// larger than MaxProfileBytes, of another colour space than the image, or that lcms2
// cannot read leaves the profile inactive, with nothing reported.
inline constexpr std::uint32_t MaxProfileBytes = std::uint32_t{1} << 20;
class ColourProfile {
public:
    ColourProfile();
    ~ColourProfile();
    ColourProfile(const ColourProfile&) = delete;
    ColourProfile& operator=(const ColourProfile&) = delete;

    // After DetectClass; true when the transform is ready.
    bool Load(TIFFIMG& handle);
    bool Active() const { return state_ != nullptr; }
    // CMYK: the transform reads the decoded row in place of the converter.
    bool TakesDecodedRows() const;
    // Fills imageWidth entries from a decoded CMYK row, as a RowConverter would.
    void ConvertDecoded(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* outBuff);
    // RGB and grey: count converted entries of 3 bytes, made sRGB in place; several
    // threads may apply it to rows of their own at once.
    void Apply(std::uint8_t* entries, std::uint32_t count) const;
    // What Apply costs a pixel, roughly, in nanoseconds.
    double PixelNs() const;
    // What an active profile keeps resident: lcms2's tables and pages, measured at up to
    // 0.7 MiB, with a margin for the threads it brings.
    static constexpr std::uint64_t ResidentBytes = std::uint64_t{1} << 20;

    struct State;

private:
    std::unique_ptr<State> state_;
};
// Threads to run beside the reader that apply the profile to its converted rows, for the
// conversion whose strip memory was just allocated: a share of PIXFEED_THREADS, or
// without it as many as pay. 0: the reader applies it itself.
unsigned ProfileHelpers(const TIFFIMG& handle, const ColourProfile& profile);
// What the caller's own work on the rows takes beside the decoding, for the conversion
// whose strip memory was just allocated: its threads besides the reader and the bytes of
// its buffers, which the decoding's workers leave to it.
void ReserveForRows(TIFFIMG& handle, unsigned threads, std::uint64_t bytes);

}  // namespace imgwork
