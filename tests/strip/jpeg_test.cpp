#include "codec/jpeg.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <jpeglib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "strip/byte_io.h"
#include "tests/strip/raw_strips.h"
#include "tests/support/sealed_sink.h"
#include "tests/support/libjpeg_stream.h"
#include "tests/support/tiff_files.h"

namespace {

using imgwork::JpegColour;
using imgwork::JpegShape;
using imgwork::JpegStatus;
using testing_support::Bytes;

struct TiffCloser {
    void operator()(TIFF* tif) const {
        if (tif != nullptr) TIFFClose(tif);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// One strip or tile as libtiff holds it, and as libtiff decodes it into RGB.
struct Segment {
    std::uint32_t offset = 0;
    Bytes raw;
    Bytes decoded;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
};

struct JpegFile {
    Bytes tables;
    std::vector<Segment> segments;
    JpegColour colour = JpegColour::grey;
    bool tiled = false;
};

JpegColour ColourOf(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_YCBCR: return JpegColour::ycbcrToRgb;
        case PHOTOMETRIC_RGB: return JpegColour::rgb;
        case PHOTOMETRIC_SEPARATED: return JpegColour::cmyk;
        default: return JpegColour::grey;
    }
}

// Raw strips or tiles and the JPEGTables tag through libtiff, and libtiff's own
// decoding of each with JPEGCOLORMODE RGB.
JpegFile ReadWithLibtiff(const std::string& path) {
    JpegFile file;
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return file;
    }
    TIFF* t = tif.get();
    std::uint16_t photometric = 0;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    file.colour = ColourOf(photometric);
    std::uint32_t tablesSize = 0;
    void* tables = nullptr;
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables != nullptr)
        file.tables.assign(static_cast<std::uint8_t*>(tables), static_cast<std::uint8_t*>(tables) + tablesSize);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    file.tiled = TIFFIsTiled(t) != 0;
    const std::uint32_t count = file.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* sizes = nullptr;
    TIFFGetField(t, file.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, file.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes);
    std::uint32_t rowsPerStrip = height, tileWidth = 0, tileLength = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tileLength);
    for (std::uint32_t s = 0; s < count; ++s) {
        Segment seg;
        seg.offset = static_cast<std::uint32_t>(offsets[s]);
        seg.raw.resize(static_cast<std::size_t>(sizes[s]));
        seg.width = file.tiled ? tileWidth : width;
        seg.rows = file.tiled ? tileLength : std::min(rowsPerStrip, height - s * rowsPerStrip);
        const tmsize_t size = file.tiled ? TIFFTileSize(t) : TIFFStripSize(t);
        seg.decoded.resize(static_cast<std::size_t>(size));
        tmsize_t got;
        if (file.tiled) {
            TIFFReadRawTile(t, s, seg.raw.data(), static_cast<tmsize_t>(seg.raw.size()));
            got = TIFFReadEncodedTile(t, s, seg.decoded.data(), size);
        } else {
            TIFFReadRawStrip(t, s, seg.raw.data(), static_cast<tmsize_t>(seg.raw.size()));
            got = TIFFReadEncodedStrip(t, s, seg.decoded.data(), size);
        }
        EXPECT_GT(got, 0) << "libtiff cannot decode segment " << s;
        seg.decoded.resize(static_cast<std::size_t>(got > 0 ? got : 0));
        file.segments.push_back(std::move(seg));
    }
    return file;
}

struct Decoded {
    JpegStatus status;
    std::uint32_t rows;
    Bytes out;
};

template <class Source>
Decoded DecodeInto(const Bytes& tables, Source& source, const JpegShape& shape, std::size_t room) {
    imgwork::JpegState state;
    EXPECT_TRUE(state.Prepare());
    Bytes out(room);
    imgwork::MemorySink sink(out.data(), out.size());
    const imgwork::JpegOutcome o = imgwork::DecodeJpegStrip(state, tables.data(), tables.size(), source, sink, shape);
    out.resize(sink.Written());
    return {o.status, o.rows, out};
}

Decoded Decode(const Bytes& tables, const Bytes& raw, const JpegShape& shape, std::size_t room) {
    imgwork::PlainSource source(raw.data(), raw.size());
    return DecodeInto(tables, source, shape, room);
}

std::size_t RowSize(const JpegShape& shape) { return std::size_t{shape.width} * imgwork::JpegSamples(shape.colour); }

// Every segment from every source, byte for byte against libtiff; one state serves
// the whole file, as it will for ReadStrip.
void ExpectLibtiffSegments(const std::string& path, const JpegFile& file) {
    ASSERT_FALSE(file.segments.empty());
    imgwork::JpegState state;
    ASSERT_TRUE(state.Prepare());
    for (const Segment& seg : file.segments) {
        const JpegShape shape{seg.width, seg.rows, file.colour, false};
        testing_support::RawStrip strip{seg.offset, seg.raw, seg.rows};
        testing_support::ForEachSource(path, strip, [&](auto& source, const std::string& how) {
            SCOPED_TRACE(how + ", segment at " + std::to_string(seg.offset));
            Bytes out(RowSize(shape) * seg.rows);
            imgwork::MemorySink sink(out.data(), out.size());
            const imgwork::JpegOutcome o =
                imgwork::DecodeJpegStrip(state, file.tables.data(), file.tables.size(), source, sink, shape);
            EXPECT_EQ(o.status, JpegStatus::ok);
            EXPECT_EQ(o.rows, seg.rows);
            EXPECT_TRUE(out == seg.decoded);
        });
        Bytes out(RowSize(shape) * seg.rows);
        imgwork::PlainSource source(seg.raw.data(), seg.raw.size());
        testing_support::SealedSink sink(out.data(), out.size());
        EXPECT_EQ(imgwork::DecodeJpegStrip(state, file.tables.data(), file.tables.size(), source, sink, shape).status,
                  JpegStatus::ok);
        EXPECT_TRUE(out == seg.decoded);
    }
}

// Soft shapes and edges, so the quantised blocks differ from row to row.
Bytes SoftPixels(std::uint32_t width, std::uint32_t height, unsigned samples) {
    Bytes pixels(std::size_t{width} * height * samples);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < samples; ++c) {
                const bool inside = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) <
                                    (height / 3) * (height / 3);
                pixels[(std::size_t{y} * width + x) * samples + c] =
                    static_cast<std::uint8_t>(inside ? 200 - c * 40 : (x * (c + 1) + y * 3) & 0xFF);
            }
    return pixels;
}

// A picture written uncompressed by libtiff, for tiffcp to compress.
std::string WriteBase(const testing_support::ScratchDir& dir, const std::string& name, std::uint32_t width,
                      std::uint32_t height, std::uint16_t samples, std::uint16_t photometric) {
    testing_support::LibtiffImage image;
    image.width = width;
    image.height = height;
    image.samplesPerPixel = samples;
    image.photometric = photometric;
    image.pixels = SoftPixels(width, height, samples);
    const std::string path = dir.File(name);
    EXPECT_TRUE(testing_support::WriteWithLibtiff(path, image));
    return path;
}

// JPEG written through libtiff's library: YCbCr with the sampling given (fed as RGB),
// and tables in every strip when tablesMode is 0.
std::string WriteYcbcr(const testing_support::ScratchDir& dir, const std::string& name, std::uint32_t width,
                       std::uint32_t height, std::uint32_t rowsPerStrip, std::uint16_t sampling, int tablesMode,
                       int quality = 75) {
    const std::string path = dir.File(name);
    TiffPtr tif(TIFFOpen(path.c_str(), "w"));
    EXPECT_TRUE(tif != nullptr);
    if (!tif) return path;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, sampling, sampling);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, tablesMode);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, quality);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const Bytes pixels = SoftPixels(width, height, 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        Bytes row(pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width * 3),
                  pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y + 1} * width * 3));
        EXPECT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    }
    return path;
}

TEST(DecodeJpegStrip, MatchesLibtiffOnItsFiles) {
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
    testing_support::ScratchDir dir;
    const std::string rgb = WriteBase(dir, "rgb.tif", 203, 77, 3, PHOTOMETRIC_RGB);
    const std::string grey = WriteBase(dir, "grey.tif", 150, 45, 1, PHOTOMETRIC_MINISBLACK);
    const std::string cmyk = WriteBase(dir, "cmyk.tif", 90, 40, 4, PHOTOMETRIC_SEPARATED);
    struct Case {
        const char* name;
        std::function<std::string()> write;
        JpegColour colour;
    };
    const Case cases[] = {
        {"tiffcp -c jpeg: YCbCr sampled 2 by 2, strips of 16",
         [&] { return testing_support::Tiffcp("-c jpeg -r 16", rgb, dir.File("a.tif")) ? dir.File("a.tif") : ""; },
         JpegColour::ycbcrToRgb},
        {"tiffcp -c jpeg:r: RGB, one strip",
         [&] { return testing_support::Tiffcp("-c jpeg:r -r 77", rgb, dir.File("b.tif")) ? dir.File("b.tif") : ""; },
         JpegColour::rgb},
        {"tiffcp -c jpeg:90: grey, strips of 8",
         [&] { return testing_support::Tiffcp("-c jpeg:90 -r 8", grey, dir.File("c.tif")) ? dir.File("c.tif") : ""; },
         JpegColour::grey},
        {"tiffcp -c jpeg: CMYK, strips of 16",
         [&] { return testing_support::Tiffcp("-c jpeg -r 16", cmyk, dir.File("d.tif")) ? dir.File("d.tif") : ""; },
         JpegColour::cmyk},
        {"YCbCr not sampled down, strips of 24", [&] { return WriteYcbcr(dir, "e.tif", 131, 50, 24, 1, 1); },
         JpegColour::ycbcrToRgb},
        {"YCbCr sampled 2 by 2, tables in every strip", [&] { return WriteYcbcr(dir, "f.tif", 64, 40, 16, 2, 0); },
         JpegColour::ycbcrToRgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.write();
        ASSERT_FALSE(path.empty());
        const JpegFile file = ReadWithLibtiff(path);
        EXPECT_EQ(file.colour, c.colour);
        ExpectLibtiffSegments(path, file);
    }
}

TEST(DecodeJpegStrip, MatchesLibtiffOnTiles) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the libtiff fixtures folder is absent";
    const std::string path = *fixtures + "/quad-tile.jpg.tiff";
    const JpegFile file = ReadWithLibtiff(path);
    ASSERT_TRUE(file.tiled);
    EXPECT_FALSE(file.tables.empty());
    ExpectLibtiffSegments(path, file);
}

// A strip with tables of its own sets them over JPEGTables' on the same state; a strip
// without any after it decodes with JPEGTables' again, which the state keeps from the
// first strip on instead of reading them anew.
TEST(DecodeJpegStrip, DecodesWithTheFileTablesAfterAStripWithItsOwn) {
    testing_support::ScratchDir dir;
    const JpegFile shared = ReadWithLibtiff(WriteYcbcr(dir, "shared.tif", 64, 48, 16, 2, 3, 75));
    const JpegFile own = ReadWithLibtiff(WriteYcbcr(dir, "own.tif", 64, 48, 16, 2, 0, 20));
    ASSERT_EQ(shared.segments.size(), 3u);
    ASSERT_EQ(own.segments.size(), 3u);
    ASSERT_FALSE(shared.tables.empty());
    ASSERT_FALSE(shared.segments[1].decoded == own.segments[1].decoded);
    imgwork::JpegState state;
    ASSERT_TRUE(state.Prepare());
    struct Step {
        const JpegFile& file;
        std::size_t strip;
    };
    const Step order[] = {{shared, 0}, {own, 0}, {shared, 1}, {own, 1}, {own, 2}, {shared, 2}};
    for (const Step& step : order) {
        SCOPED_TRACE(std::string(&step.file == &own ? "own tables, strip " : "JPEGTables, strip ") +
                     std::to_string(step.strip));
        const Segment* seg = &step.file.segments[step.strip];
        const JpegShape shape{seg->width, seg->rows, JpegColour::ycbcrToRgb, false};
        Bytes out(RowSize(shape) * seg->rows);
        imgwork::PlainSource source(seg->raw.data(), seg->raw.size());
        imgwork::MemorySink sink(out.data(), out.size());
        const imgwork::JpegOutcome o =
            imgwork::DecodeJpegStrip(state, shared.tables.data(), shared.tables.size(), source, sink, shape);
        EXPECT_EQ(o.status, JpegStatus::ok);
        EXPECT_TRUE(out == seg->decoded);
    }
}

// A CMYK JPEG with Adobe's marker stores its samples inverted; libtiff hands them out
// as stored, and so do we.
TEST(DecodeJpegStrip, HandsAdobeCmykOutAsStored) {
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
    testing_support::ScratchDir dir;
    const std::string base = WriteBase(dir, "cmyk.tif", 48, 16, 4, PHOTOMETRIC_SEPARATED);
    ASSERT_TRUE(testing_support::Tiffcp("-c jpeg -r 16", base, dir.File("j.tif")));
    const JpegFile file = ReadWithLibtiff(dir.File("j.tif"));
    ASSERT_EQ(file.segments.size(), 1u);
    const Segment& seg = file.segments[0];
    // APP14 "Adobe", version 100, flags 0 0, transform 0 (no colour transform), after SOI.
    const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, 0};
    Bytes marked(seg.raw.begin(), seg.raw.begin() + 2);
    marked.insert(marked.end(), adobe.begin(), adobe.end());
    marked.insert(marked.end(), seg.raw.begin() + 2, seg.raw.end());
    const JpegShape shape{48, 16, JpegColour::cmyk, false};
    const Decoded plain = Decode(file.tables, seg.raw, shape, RowSize(shape) * 16);
    EXPECT_EQ(plain.status, JpegStatus::ok);
    EXPECT_TRUE(plain.out == seg.decoded);
    const Decoded d = Decode(file.tables, marked, shape, RowSize(shape) * 16);
    EXPECT_EQ(d.status, JpegStatus::ok);
    EXPECT_TRUE(d.out == seg.decoded);
}

// A strip that carries its own tables is the kind of stream JPEGInterchangeFormat
// points at in an old-style file.
TEST(DecodeJpegInterchange, DecodesAWholeStream) {
    testing_support::ScratchDir dir;
    const std::string path = WriteYcbcr(dir, "whole.tif", 120, 50, 50, 2, 0);
    const JpegFile file = ReadWithLibtiff(path);
    ASSERT_EQ(file.segments.size(), 1u);
    const Segment& seg = file.segments[0];
    imgwork::JpegState state;
    ASSERT_TRUE(state.Prepare());
    Bytes out(120 * 3 * 50);
    imgwork::PlainSource source(seg.raw.data(), seg.raw.size());
    imgwork::MemorySink sink(out.data(), out.size());
    const imgwork::JpegOutcome o =
        imgwork::DecodeJpegInterchange(state, source, sink, JpegShape{120, 50, JpegColour::ycbcrToRgb, false});
    EXPECT_EQ(o.status, JpegStatus::ok);
    EXPECT_EQ(o.rows, 50u);
    EXPECT_TRUE(out == seg.decoded);
}

// This file's JPEGInterchangeFormat points at tables and a frame header only; the scans
// are in the strips, so it is no whole stream (the caller keeps its refusal).
TEST(DecodeJpegInterchange, FindsNoImageInAHeaderWithoutScans) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the libtiff fixtures folder is absent";
    const Bytes file = testing_support::ReadFileBytes(*fixtures + "/ojpeg_chewey_subsamp21_multi_strip.tiff");
    ASSERT_GE(file.size(), 760u + 601u);   // JPEGInterchangeFormat 760, length 601
    const Bytes header(file.begin() + 760, file.begin() + 760 + 601);
    imgwork::JpegState state;
    ASSERT_TRUE(state.Prepare());
    Bytes out(392 * 3 * 575);
    imgwork::PlainSource source(header.data(), header.size());
    imgwork::MemorySink sink(out.data(), out.size());
    const imgwork::JpegOutcome o =
        imgwork::DecodeJpegInterchange(state, source, sink, JpegShape{392, 575, JpegColour::ycbcrToRgb, false});
    EXPECT_EQ(o.status, JpegStatus::truncated);
    EXPECT_EQ(o.rows, 0u);
}

// ---- damaged strips and strips that are not what the tags say ----

TEST(DecodeJpegStrip, EndsDamagedAndMisfittingStripsWithTheirOutcome) {
    testing_support::ScratchDir dir;
    // Two strips: 16 rows and the last of 8.
    const std::string path = WriteYcbcr(dir, "d.tif", 64, 24, 16, 2, 1);
    const JpegFile file = ReadWithLibtiff(path);
    ASSERT_EQ(file.segments.size(), 2u);
    const Bytes& raw = file.segments[0].raw;
    const Bytes& tables = file.tables;
    const JpegShape shape{64, 16, JpegColour::ycbcrToRgb, false};
    const std::size_t room = RowSize(shape) * 16;
    Bytes garbled = raw;
    for (std::size_t i = raw.size() / 2; i < raw.size() / 2 + 40; ++i) garbled[i] = static_cast<std::uint8_t>(i * 37);
    Bytes noSoi(raw.begin() + 2, raw.end());

    struct Case {
        const char* name;
        Bytes tables;
        Bytes raw;
        JpegShape shape;
        std::size_t room;
        JpegStatus status;
        std::uint32_t rows;
    };
    const Case cases[] = {
        {"the whole strip", tables, raw, shape, room, JpegStatus::ok, 16},
        {"no bytes", tables, {}, shape, room, JpegStatus::truncated, 0},
        {"cut in the header", tables, Bytes(raw.begin(), raw.begin() + 12), shape, room, JpegStatus::truncated, 0},
        {"cut in the scan: its one row group is not handed on", tables,
         Bytes(raw.begin(), raw.begin() + raw.size() / 2), shape, room, JpegStatus::truncated, 0},
        {"damaged scan data", tables, garbled, shape, room, JpegStatus::badData, 16},
        {"not a JPEG stream", tables, noSoi, shape, room, JpegStatus::badData, 0},
        {"no tables where the strip needs them", {}, raw, shape, room, JpegStatus::badData, 0},
        {"tables cut short", Bytes(tables.begin(), tables.begin() + tables.size() / 2), raw, shape, room,
         JpegStatus::badData, 0},
        {"narrower than the tags", tables, raw, {65, 16, JpegColour::ycbcrToRgb, false}, room,
         JpegStatus::wrongShape, 0},
        {"shorter than the tags", tables, raw, {64, 17, JpegColour::ycbcrToRgb, false}, room,
         JpegStatus::wrongShape, 0},
        {"taller than the tags", tables, raw, {64, 8, JpegColour::ycbcrToRgb, false}, room,
         JpegStatus::wrongShape, 0},
        {"taller, as a last strip may be", tables, raw, {64, 8, JpegColour::ycbcrToRgb, true}, room,
         JpegStatus::ok, 8},
        {"three samples where the tags say one", tables, raw, {64, 16, JpegColour::grey, false}, room,
         JpegStatus::wrongShape, 0},
        {"three samples where the tags say four", tables, raw, {64, 16, JpegColour::cmyk, false}, room,
         JpegStatus::wrongShape, 0},
        {"a sink too small", tables, raw, shape, room - 1, JpegStatus::sinkFull, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.tables, c.raw, c.shape, c.room);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.rows, c.rows);
        EXPECT_EQ(d.out.size(), c.status == JpegStatus::sinkFull ? c.room : RowSize(c.shape) * c.rows);
        if (c.status == JpegStatus::ok) {
            EXPECT_TRUE(d.out == Bytes(file.segments[0].decoded.begin(),
                                       file.segments[0].decoded.begin() + static_cast<std::ptrdiff_t>(d.out.size())));
        }
    }
}

// Bytes that run out keep the rows decoded before, exactly as libtiff has them, and hand
// on none of libjpeg's fill; a stream whose end marker alone is missing is whole.
TEST(DecodeJpegStrip, KeepsOnlyTheRowsBeforeTheBytesRanOut) {
    testing_support::ScratchDir dir;
    // Not sampled down: row groups of 8 rows, four in the strip.
    const JpegFile file = ReadWithLibtiff(WriteYcbcr(dir, "c.tif", 64, 32, 32, 1, 1));
    ASSERT_EQ(file.segments.size(), 1u);
    const Segment& seg = file.segments[0];
    const JpegShape shape{64, 32, JpegColour::ycbcrToRgb, false};
    ASSERT_GE(seg.raw.size(), 200u);
    const Bytes noEnd(seg.raw.begin(), seg.raw.end() - 2);
    const Decoded whole = Decode(file.tables, noEnd, shape, RowSize(shape) * 32);
    EXPECT_EQ(whole.status, JpegStatus::ok);
    EXPECT_TRUE(whole.out == seg.decoded);
    for (const std::size_t cut : {seg.raw.size() - 12, seg.raw.size() * 3 / 4, seg.raw.size() / 2}) {
        SCOPED_TRACE(cut);
        const Decoded d = Decode(file.tables, Bytes(seg.raw.begin(), seg.raw.begin() + static_cast<std::ptrdiff_t>(cut)),
                                 shape, RowSize(shape) * 32);
        EXPECT_EQ(d.status, JpegStatus::truncated);
        EXPECT_LT(d.rows, 32u);
        if (cut == seg.raw.size() - 12) {
            EXPECT_GT(d.rows, 0u);
        }
        EXPECT_EQ(d.rows % 8, 0u);
        EXPECT_TRUE(d.out == Bytes(seg.decoded.begin(), seg.decoded.begin() + static_cast<std::ptrdiff_t>(d.out.size())));
    }
}

// One state serves every strip of a file: it comes back whole from any failure, and
// keeps the tables it read last.
TEST(JpegState, ServesAFileThroughFailures) {
    testing_support::ScratchDir dir;
    const std::string path = WriteYcbcr(dir, "s.tif", 64, 16, 16, 2, 1);
    const JpegFile file = ReadWithLibtiff(path);
    ASSERT_EQ(file.segments.size(), 1u);
    const Segment& seg = file.segments[0];
    const JpegShape shape{64, 16, JpegColour::ycbcrToRgb, false};
    imgwork::JpegState state;
    ASSERT_TRUE(state.Prepare());
    auto decode = [&](const Bytes& tables, const Bytes& raw, const JpegShape& s) {
        Bytes out(RowSize(shape) * 16);
        imgwork::PlainSource source(raw.data(), raw.size());
        imgwork::MemorySink sink(out.data(), out.size());
        const imgwork::JpegOutcome o = imgwork::DecodeJpegStrip(state, tables.data(), tables.size(), source, sink, s);
        return std::make_pair(o.status, out);
    };
    const Bytes garbage = testing_support::PatternBytes(300, 5);
    const Bytes cut(seg.raw.begin(), seg.raw.begin() + 40);
    struct Step {
        const char* name;
        const Bytes* tables;
        const Bytes* raw;
        JpegShape shape;
        JpegStatus status;
    };
    const Bytes none;
    const Step steps[] = {
        {"not a JPEG stream", &file.tables, &garbage, shape, JpegStatus::badData},
        {"the strip", &file.tables, &seg.raw, shape, JpegStatus::ok},
        {"the wrong shape", &file.tables, &seg.raw, {63, 16, JpegColour::ycbcrToRgb, false}, JpegStatus::wrongShape},
        {"cut short", &file.tables, &cut, shape, JpegStatus::truncated},
        {"the strip, with the tables read before", &none, &seg.raw, shape, JpegStatus::ok},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto [status, out] = decode(*step.tables, *step.raw, step.shape);
        EXPECT_EQ(status, step.status);
        if (step.status == JpegStatus::ok) {
            EXPECT_TRUE(out == seg.decoded);
        }
    }
}

// A progressive JPEG made by libjpeg's own encoder: every coefficient is held before
// the first row comes, so a large one passes the buffer limit.
Bytes ProgressiveGrey(std::uint32_t width, std::uint32_t height) {
    return testing_support::GreyJpegByLibjpeg(SoftPixels(width, height, 1), width, height, true);
}

TEST(DecodeJpegInterchange, RefusesAMultiScanJpegPastTheBufferLimit) {
    struct Case {
        std::uint32_t width, height;
        JpegStatus status;
        std::uint32_t rows;
    };
    // Coefficients take two bytes a sample: 64 by 48 is 6 KB, 1600 by 1400 is 4.3 MB.
    const Case cases[] = {{64, 48, JpegStatus::ok, 48}, {1600, 1400, JpegStatus::tooLarge, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const Bytes stream = ProgressiveGrey(c.width, c.height);
        imgwork::JpegState state;
        ASSERT_TRUE(state.Prepare());
        Bytes out(std::size_t{c.width} * c.height);
        imgwork::PlainSource source(stream.data(), stream.size());
        imgwork::MemorySink sink(out.data(), out.size());
        const imgwork::JpegOutcome o =
            imgwork::DecodeJpegInterchange(state, source, sink, JpegShape{c.width, c.height, JpegColour::grey, false});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.rows, c.rows);
    }
}

}  // namespace
