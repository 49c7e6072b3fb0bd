// JPEG decoding of one strip or tile (Compression 7) through libjpeg, scan line by scan
// line, so memory stays bounded by the width; and of a whole JPEG stream that an
// old-style JPEG file (Compression 6) points at with JPEGInterchangeFormat.
//
// libjpeg reads the bytes through a source manager that takes the Source's blocks, and
// each decoded row goes to the Sink in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/codec.h"
#include "convert/colour_spaces.h"
#include "strip/byte_io.h"

namespace imgwork {

// How the samples come out, from what the file's tags say.
enum class JpegColour {
    grey,         // one sample
    rgb,          // three samples as stored
    ycbcrToRgb,   // YCbCr, upsampled and turned into RGB by libjpeg
    cmyk,         // four samples as stored (an Adobe marker's inverted too)
    rgbAlpha,     // RGB and an extra sample, four as stored
};

// What the caller expects of the JPEG image.
struct JpegShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    JpegColour colour = JpegColour::grey;
    // The last strip of an image: a JPEG as tall as a full strip is cut to the rows.
    bool lastStrip = false;
    // An old-style file's whole stream, which may say what its samples are.
    bool wholeStream = false;
    // YCbCr turned into RGB as the tags say (YCbCrCoefficients, ReferenceBlackWhite),
    // each chroma sample standing for its whole block, rather than by libjpeg; null:
    // libjpeg's.
    const convert::YCbCrToRgb* ycbcr = nullptr;
};

enum class JpegStatus {
    ok,           // every row came
    truncated,    // the bytes ran out before the rows did; `rows` true rows came,
                  // libjpeg's fill from there on is not handed on
    badData,      // libjpeg stopped at damage, or filled damaged data; `rows` tells
                  // how many rows came
    wrongShape,   // the JPEG's size, samples or precision is not what was expected;
                  // nothing came
    tooLarge,     // a multi-scan JPEG whose buffers would pass JpegBufferLimit
    memoryShort,  // an allocation failed
    sinkFull,     // the sink could not keep a row
};

struct JpegOutcome {
    JpegStatus status;
    std::uint32_t rows;   // rows handed to the sink
};

// The most a JPEG that must be held whole before its first row (several scans) may ask
// for; one scan needs only a few rows of buffers.
inline constexpr std::size_t JpegBufferLimit = 4u << 20;

inline constexpr unsigned JpegSamples(JpegColour colour) {
    switch (colour) {
        case JpegColour::grey: return 1;
        case JpegColour::rgb:
        case JpegColour::ycbcrToRgb: return 3;
        case JpegColour::cmyk:
        case JpegColour::rgbAlpha: return 4;
    }
    return 1;
}

namespace jpeg_detail {
struct Job;
struct FreeJob {
    void operator()(Job* job) const;
};
}  // namespace jpeg_detail

// libjpeg's decompressor, kept from strip to strip of a file as its tables are: each
// strip starts from JPEGTables' tables (read once, put back for every strip), and a
// strip's own tables count over them for that strip; a table neither sets stays as
// the strip before set it.
class JpegState {
public:
    // False when memory is short; true at once when prepared before.
    bool Prepare();
    bool Prepared() const { return job_ != nullptr; }
    jpeg_detail::Job& Decompressor() const { return *job_; }

private:
    std::unique_ptr<jpeg_detail::Job, jpeg_detail::FreeJob> job_;
};

namespace jpeg_detail {

// The Source and Sink as libjpeg's side sees them: a call per block of input and a
// call per decoded row, or rows straight into the sink's memory where it has room.
struct BlockReader {
    void* self;
    // Up to max bytes that lie together; 0 when the bytes are used up.
    std::size_t (*take)(void* self, const std::uint8_t*& span, std::size_t max);
};
struct RowWriter {
    void* self;
    // False when the sink did not keep the whole row.
    bool (*put)(void* self, const std::uint8_t* row, std::size_t size);
    // For a sink with memory of its own (null otherwise): where the next bytes go and
    // the room there, which a window that went out renews; and the call that counts
    // the bytes written there.
    std::uint8_t* (*place)(void* self, std::size_t& room);
    void (*advance)(void* self, std::size_t size);
};

JpegOutcome Decode(JpegState& state, const std::uint8_t* tables, std::size_t tablesSize, BlockReader in, RowWriter out,
                   const JpegShape& shape);

template <class Source>
BlockReader ReaderOf(Source& source) {
    return {&source, [](void* self, const std::uint8_t*& span, std::size_t max) {
                return static_cast<Source*>(self)->Take(span, max);
            }};
}

template <class Sink>
RowWriter WriterOf(Sink& sink) {
    RowWriter writer{&sink,
                     [](void* self, const std::uint8_t* row, std::size_t size) {
                         Sink& s = *static_cast<Sink*>(self);
                         const auto before = s.Written();
                         s.PutBytes(row, size);
                         return s.Written() - before == size;
                     },
                     nullptr, nullptr};
    if constexpr (WritesInPlace<Sink>) {
        writer.place = [](void* self, std::size_t& room) {
            const Sink& s = *static_cast<Sink*>(self);
            room = s.Room();
            return s.Next();
        };
        writer.advance = [](void* self, std::size_t size) { static_cast<Sink*>(self)->Advance(size); };
    }
    return writer;
}

}  // namespace jpeg_detail

// Decodes one strip or tile of a JPEG-compressed image: the JPEGTables stream (tables
// only, may be empty) is read first, then the strip's own stream from source. The
// state was prepared.
template <class Source, class Sink>
JpegOutcome DecodeJpegStrip(JpegState& state, const std::uint8_t* tables, std::size_t tablesSize, Source& source,
                            Sink& sink, const JpegShape& shape) {
    return jpeg_detail::Decode(state, tables, tablesSize, jpeg_detail::ReaderOf(source),
                               jpeg_detail::WriterOf(sink), shape);
}

// Decodes the whole JPEG stream that JPEGInterchangeFormat points at: the image of an
// old-style JPEG file, all its rows in one stream with its own tables.
template <class Source, class Sink>
JpegOutcome DecodeJpegInterchange(JpegState& state, Source& source, Sink& sink, const JpegShape& shape) {
    JpegShape whole = shape;
    whole.wholeStream = true;
    return jpeg_detail::Decode(state, nullptr, 0, jpeg_detail::ReaderOf(source), jpeg_detail::WriterOf(sink),
                               whole);
}

// Compression 7, strips or tiles with JPEGTables.
extern const Codec JpegCodec;

// What both JPEG codecs (this one and the old-style one) keep: libjpeg's decompressor
// and the file's JPEGTables.
CodecStatePtr MakeJpegState();
JpegState& JpegStateIn(CodecState& state);
// The decompressor made ready; the old-style codec reads no JPEGTables.
Prepared PrepareJpegDecompressor(CodecState& state);
// What the JPEG decoder is to deliver for the image's samples.
JpegColour JpegColourOf(const TIFFIMG& handle);
JpegShape JpegShapeOf(const CodecCall& call);
// libjpeg's rows of coefficients and samples for one band of blocks.
std::uint64_t JpegWorkerBytes(const TIFFIMG& image, std::uint64_t stripBytes, bool intoFile);

// One scan: units of at most ten blocks, each from two bits at least (its DC and its end
// of block), give at most 682 bytes a byte (four components, one sampled 3 by 2).
// Several scans are held whole first, in JpegBufferLimit bytes of two-byte
// coefficients, one at least for each output pixel: at most four bytes out for each two
// held. Arithmetic coding can pass this; such a strip fails where the bound is reached.
inline constexpr Expansion JpegExpansion{true, 1024, 0, std::uint64_t{8} << 20};

// Both JPEG codecs fail a strip whose stream ran dry (DecodeStatus::truncated): the rows
// from there on would be libjpeg's fill, not the image's.
inline DecodeStatus DecodeStatusOf(const JpegOutcome& outcome) {
    // A stream refused (a process libjpeg cannot decode) or broken before its first row
    // gave the image nothing: its strip is not read.
    const bool noRows = outcome.rows == 0;
    switch (outcome.status) {
        case JpegStatus::ok: return DecodeStatus::ok;
        // Ran dry, with rows or before them: the codec's rule fails the strip.
        case JpegStatus::truncated: return DecodeStatus::truncated;
        case JpegStatus::badData: return noRows ? DecodeStatus::notThisImage : DecodeStatus::badCode;
        case JpegStatus::sinkFull: return DecodeStatus::sinkFull;
        // A JPEG of another size or kind than the tags say gives no rows of this image.
        case JpegStatus::wrongShape:
        case JpegStatus::tooLarge: return DecodeStatus::notThisImage;
        case JpegStatus::memoryShort: return DecodeStatus::memoryShort;
    }
    return DecodeStatus::notThisImage;
}

}  // namespace imgwork
