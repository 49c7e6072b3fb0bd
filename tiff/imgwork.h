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

#include "strip/strip_state.h"
#include "tiff/messages.h"
#include "tiff/platform.h"

namespace imgwork {

inline constexpr std::uint32_t LibraryVersionNumber = 0x00011E00;  // 1.30.00
inline constexpr std::uint32_t AllocLimit = 65535;        // largest block the library holds
inline constexpr std::uint32_t BlockSize = 20480;         // stream block, temp-file record
inline constexpr std::uint32_t WholeStripLimit = 21503;   // largest strip read in one piece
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
    TagPredictor = 317, TagColorMap = 320, TagExtraSamples = 338, TagListHead = 0xFFFF,
};

using ErrorReporter = std::function<void(const char* message)>;

// Writes "(IMGWORK v1.30.0) message" and a line end to standard error.
void DefaultReporter(const char* message);

enum class AlphaRuleKind : std::uint8_t { None, Associated, Unassociated };
enum class NibbleOrder : std::uint8_t { HighFirst, LowFirst };

struct LzwString {
    std::uint16_t prefix_code;
    std::uint16_t color_ix;
    std::uint16_t first_ix;
};
using LzwTable = std::array<LzwString, 4096>;

// One row of a Huffman table: the codes of one length.
struct HuffmanRow {
    std::int16_t largestCode;               // -1 when no code has this length
    std::array<std::uint16_t, 256> slots;   // run length by code value, 0 for none
};
using HuffmanTable = std::array<HuffmanRow, 16>;
struct HuffmanTables {
    HuffmanTable white;
    HuffmanTable black;
};

// The library-wide state. One context serves one open file at a time; the front end
// owns it for the whole run.
struct ImgContext {
    ErrorReporter reporter;          // empty until TiffOpen installs DefaultReporter
    Charset charset = Charset::Cp932;
    Reading reading = Reading::Extended;   // chosen by the front end before TiffOpen
    std::int16_t readError = 0;      // -1 after a failed read; only TiffOpen and ReadDirectory clear it
    std::int16_t tagimgCount = 0;    // TAGIMG records handed out and not yet released
    std::uint16_t outputMask = 0;    // classes handed out unconverted
    AlphaRuleKind alphaRule = AlphaRuleKind::None;    // set by every SelectConverter
    NibbleOrder nibbleOrder = NibbleOrder::HighFirst; // set by SelectConverter for 4-bit classes
    std::uint8_t whiteRunByte = 0;   // CCITT run patterns, set by BuildBilevelClut
    std::uint8_t blackRunByte = 0;
    bool ccittLsbFirst = false;      // the CCITT bit reader's order, fixed by BuildHuffmanTables
    std::unique_ptr<LzwTable> lzwTable;        // allocated on the first LZW strip of a file
    std::unique_ptr<HuffmanTables> huffman;    // built on the first CCITT strip of a file
    StripState strip;                // strip reading and the temporary file

    // What TiffOpen resets: mask, readError, tagimgCount, decoder and strip state.
    // The reporter, charset, reading, alpha rule and nibble order stay.
    void ResetForOpen();
};

// Calls the current reporter with a library message, formatted when it has placeholders
// (into 256 bytes, as printf does).
void Report(ImgContext& ctx, Msg message, ...);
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

struct StripEntry {
    std::uint32_t offset = 0;      // headerOffset included
    std::uint32_t byteCount = 0;
};

struct StripInfo {
    std::uint16_t directRead = 0;      // one uncompressed strip read straight from the file
    std::uint16_t reloadPending = 0;
    std::vector<StripEntry> stripTable;
    ZeroBlock stripBuffer;
    ZeroBlock tempWriteBuffer;
    std::uint16_t tempChunkSize = 0;
    std::uint32_t bytesPerPixel = 0;
    std::uint32_t rowBytes = 0;
    std::uint16_t extraSamples = 0;
    std::int16_t rowInBuffer = 0;
    std::int16_t rowsPerBuffer = 0;
};

// The record of one open TIFF file.
struct TIFFIMG {
    ImgContext* ctx = nullptr;            // the library state this handle reports through
    FileHandle fileHandle;
    std::int16_t byteOrder = 0;           // 0 little-endian, 128 big-endian
    std::uint16_t openMode = 0;
    std::int16_t entryCount = 0;
    std::int16_t imageClass = 0;
    std::int16_t headerOffset = 0;        // 0, or 128 behind a MacBinary header
    bool bigTiff = false;                 // version 43: 8-byte offsets and counts
    std::int16_t ifdCount = 0;
    std::uint32_t firstIfdOffset = 0;
    std::uint32_t nextIfdOffset = 0;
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
    bool hasStripOffsets = false;         // the directory gave at least one strip offset
    std::vector<IfdEntry> ifdList;        // the entries kept, in file order
    std::vector<std::uint16_t> clutRed;   // empty when there is no CLUT
    std::vector<std::uint16_t> clutGreen;
    std::vector<std::uint16_t> clutBlue;
    std::uint16_t stripsPerImage = 0;
    std::uint16_t lzwPredictor = 0;
    std::uint16_t townsCandidate = 1;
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
// Stores value unless it is -1; returns the previous mask.
int SetOutputMask(ImgContext& ctx, int value);
std::uint32_t LibraryVersion();

// ---- Byte order: 0xFFFF / 0xFFFFFFFF and readError -1 on failure ----
std::uint16_t ReadWord(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder);
std::uint32_t ReadLong(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder);
std::uint16_t SwapWord(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder);
std::uint32_t SwapLong(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder);
// BigTIFF's 8-byte numbers: all ones and readError -1 on failure.
std::uint64_t ReadLong8(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder);
std::uint64_t SwapLong8(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder);

// ---- Directory and tags ----
// The entry count of the directory read, or -1.
int ReadDirectory(TIFFIMG& handle, int n);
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

}  // namespace imgwork
