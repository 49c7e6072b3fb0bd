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

#include "strip/byte_io.h"

namespace imgwork {

// How the samples come out, from what the file's tags say.
enum class JpegColour {
    grey,         // one sample
    rgb,          // three samples as stored
    ycbcrToRgb,   // YCbCr, upsampled and turned into RGB by libjpeg
    cmyk,         // four samples; an Adobe marker's inverted CMYK is turned back
};

// What the caller expects of the JPEG image.
struct JpegShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    JpegColour colour = JpegColour::grey;
    // The last strip of an image: a JPEG as tall as a full strip is cut to the rows.
    bool lastStrip = false;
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
        case JpegColour::cmyk: return 4;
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
    return jpeg_detail::Decode(state, nullptr, 0, jpeg_detail::ReaderOf(source), jpeg_detail::WriterOf(sink),
                               shape);
}

}  // namespace imgwork
