// What a compression tells the strip layer about itself. Each compression lives in one
// header and one source of this folder and defines one Codec (or a few, for variants
// that share a state); its row in the table (codec/table.cpp) names it. Dispatch,
// preparation and the workers' budget read these declarations and nothing else, so
// that a codec's own headers and libraries stay in its own source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>

#include "tiff/imgwork.h"

namespace imgwork {

// The sources and sinks a codec's decoding is built for (strip/byte_io.h, strip/temp_file.h).
class PlainSource;
class StreamSource;
class MemorySink;
class TempFileSink;
class RowSink;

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

// How a strip's decoding ended, and whether the strip counts as read. memoryShort
// marks a decoder that could not get its memory.
struct StripOutcome {
    DecodeStatus status = DecodeStatus::ok;
    bool read = true;
    bool memoryShort = false;
};

// What a codec keeps from strip to strip of a file (tables, a library's decompressor),
// built on the first strip that needs it and gone with the file.
class CodecState {
public:
    virtual ~CodecState() = default;
};
using CodecStatePtr = std::unique_ptr<CodecState>;
// Codecs that share a state (a compression's variants) share this function.
using MakeCodecState = CodecStatePtr (*)();

// One strip's decoding: the image, the codec's state (null for a codec that keeps
// none) and the piece.
struct CodecCall {
    TIFFIMG& image;
    CodecState* state;
    const StripPiece& piece;
};

template <class S, class K>
struct CodecIoPair {
    using Source = S;
    using Sink = K;
};
template <class... Pairs>
struct CodecIoList {};
// Every pair a strip or chunk is decoded through.
using CodecIo = CodecIoList<CodecIoPair<PlainSource, MemorySink>, CodecIoPair<PlainSource, TempFileSink>,
                            CodecIoPair<PlainSource, RowSink>, CodecIoPair<StreamSource, MemorySink>,
                            CodecIoPair<StreamSource, TempFileSink>, CodecIoPair<StreamSource, RowSink>>;

template <class Source, class Sink>
using DecodeFn = DecodeStatus (*)(const CodecCall&, Source&, Sink&);
template <class List>
struct DecodeTableFor;
template <class... Pairs>
struct DecodeTableFor<CodecIoList<Pairs...>> {
    using Type = std::tuple<DecodeFn<typename Pairs::Source, typename Pairs::Sink>...>;
};
// A codec's decoding, one entry per pair: one call per strip, the bytes inline inside.
using DecodeTable = DecodeTableFor<CodecIo>::Type;

// What a damaged stream (DecodeStatus::badCode) means for its strip.
enum class OnDamage : std::uint8_t {
    keepRows,    // the rows as far as they were decoded stand; the strip counts as read
    failStrip,   // the strip is not read, and the conversion fails
};

enum class Prepared : std::uint8_t { ready, refused, memoryShort };

// The most a piece's stored bytes can decode to, so that a small file that declares
// large strips is given room for what its bytes can hold and no more: perByte bytes for
// each stored byte, rowsPerByte rows for each (codes that can make a row of one bit),
// and extra bytes besides. An unbounded codec keeps the declared size.
struct Expansion {
    bool bounded = false;
    std::uint64_t perByte = 0;
    std::uint64_t rowsPerByte = 0;
    std::uint64_t extra = 0;
};

// What stored bytes can decode to, in rows of rowBytes; UINT64_MAX when unbounded.
constexpr std::uint64_t DecodableBytes(const Expansion& e, std::uint64_t stored, std::uint64_t rowBytes) {
    if (!e.bounded) return UINT64_MAX;
    // Stored bytes come from a file, so well under 2^40; rows are under 2^32 bytes.
    return stored * e.perByte + (stored * e.rowsPerByte + 1) * rowBytes + e.extra;
}

struct Codec {
    OnDamage onDamage = OnDamage::keepRows;
    // What a stream that ends before its rows (DecodeStatus::truncated) means: keepRows
    // where what came is the image's, failStrip where the decoder fills the rest itself.
    OnDamage onShortStream = OnDamage::keepRows;
    bool predictor = false;          // Predictor 2 differences its samples
    bool ycbcrAsRgb = false;         // its decoder turns YCbCr into RGB
    bool appliesFillOrder = false;   // its decoder takes FillOrder 2 itself; rows come first bit highest
    bool storedAsIs = false;         // the strip's bytes are its rows: read straight into memory
    bool writesInPlace = false;      // copies from what it wrote: the temporary file's window is large
    bool sharesOneStrip = false;     // one large strip may be shared out to threads of its own
    bool oneStream = false;          // the image is one stream at JPEGInterchangeFormat
    Expansion expansion{};           // the most its stored bytes decode to
    // The state, built on first use; null for a codec that keeps none.
    MakeCodecState makeState = nullptr;
    // Once per strip before decoding, on the state: what depends on the file or the width
    // (JPEGTables, lines for the width). Null: nothing.
    Prepared (*prepare)(TIFFIMG& image, CodecState& state, std::uint16_t width) = nullptr;
    // What a worker's state holds at most for this image, for the workers' budget.
    std::uint64_t (*workerBytes)(const TIFFIMG& image, std::uint64_t stripBytes, bool intoFile) = nullptr;
    // The codec for this image in this reading (null: not read), where it is not the
    // codec itself; and a variant told by a strip's first bytes.
    const Codec* (*forImage)(const Codec& self, const TIFFIMG& image, bool extended) = nullptr;
    const Codec* (*forStrip)(const Codec& self, const TIFFIMG& image, const std::uint8_t* first,
                             std::size_t held) = nullptr;
    // At detection, before forImage: whether the file has a shape the codec reads, the
    // variant it is read by kept in the image's codecForm. Null: every shape.
    bool (*detect)(TIFFIMG& image) = nullptr;
    // Once the directory's samples are known: states the samples it puts out where they
    // are not the file's (a rendering). Null: the file's.
    void (*asDecoded)(TIFFIMG& image) = nullptr;
    DecodeTable decode{};
    // What decoding costs one thread, in nanoseconds for every byte of rows it makes and
    // every stored byte it reads: the parallel plan weighs it against the conversion's.
    // sideBySide: the share of a thread's pace that every worker more decoding beside it
    // takes, in the caches and memory they share.
    struct Cost {
        double perDecoded = 0.05;
        double perCoded = 0;
        double sideBySide = 0.05;
    } cost{};
};

// The codecForm of an old-style JPEG file that is lossless, refused by that name.
inline constexpr std::uint8_t OldJpegLosslessForm = 3;

// Where a compression is read.
enum class ReadIn : std::uint8_t { never, both, extendedOnly };

// A row of the compression table: the code, its true name, the readings it is read in,
// and its codec (null when never read).
struct CompressionRow {
    std::uint16_t code;
    const char* name;   // as the extended reading names it in a refusal
    ReadIn readIn;
    const Codec* codec;
};

// The row of a code; a row named "UnKnown", never read, for a code the table lacks.
const CompressionRow& CompressionRowOf(std::uint16_t code);

// The codec for the handle's compression in its reading; null when it is not read.
const Codec* CodecOf(const TIFFIMG& handle);
// The codec's state for the handle's file, null before PrepareCodec built it.
CodecState* CodecStateOf(const TIFFIMG& handle, const Codec& codec);
// The codec's state made ready for a piece of this width; false when it cannot be had,
// with memoryShort set when an allocation failed.
bool PrepareCodec(TIFFIMG& handle, const Codec* codec, std::uint16_t width, bool& memoryShort);
// What a worker's state for the codec holds at most.
std::uint64_t CodecWorkerBytes(const TIFFIMG& handle, const Codec* codec, std::uint64_t stripBytes, bool intoFile);

// The states of a file's codecs: a few at most (a file's strips may differ in LZW's
// two styles).
class CodecStates {
public:
    CodecState* Find(MakeCodecState make) const;
    // Finds or builds; null when memory is short.
    CodecState* Get(MakeCodecState make);
    void Clear();

private:
    struct Slot {
        MakeCodecState make = nullptr;
        CodecStatePtr state;
    };
    std::array<Slot, 4> slots_;
};

}  // namespace imgwork
