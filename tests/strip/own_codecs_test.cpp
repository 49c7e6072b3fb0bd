// The kernels of NeXT, ThunderScan, PixarLog, SGILog and SGILog24 on damaged and cut
// strips: what each puts out and how it ends.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "codec/next.h"
#include "codec/pixarlog.h"
#include "codec/sgilog.h"
#include "codec/sgilog24.h"
#include "codec/thunderscan.h"
#include "strip/byte_io.h"
#include "tests/support/tiff_files.h"
#include "tests/support/write_raw.h"

namespace {

using imgwork::DecodeStatus;
using Bytes = std::vector<std::uint8_t>;

struct KernelCase {
    const char* name;
    bool thunderScan;
    std::uint16_t width;
    std::uint32_t rows;
    Bytes strip;
    DecodeStatus status;
    Bytes out;   // what the sink holds (room for the rows, filled with 0xAA)
};

const KernelCase Cases[] = {
    // NeXT, 9 pixels: 3 bytes a row.
    {"NeXT literal row then runs past the width", false, 9, 2, {0x00, 0x12, 0x34, 0x56, 0xFF}, DecodeStatus::ok,
     {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xC0}},
    {"NeXT span over white", false, 9, 1, {0x40, 0, 1, 0, 1, 0x5A}, DecodeStatus::ok, {0xFF, 0x5A, 0xFF}},
    {"NeXT span past the row", false, 9, 2, {0x40, 0, 2, 0, 2, 0x5A, 0x5A}, DecodeStatus::badCode,
     {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"NeXT literal row cut short", false, 9, 1, {0x00, 0x12}, DecodeStatus::truncated, {0x12, 0xFF, 0xFF}},
    {"NeXT runs cut short", false, 9, 1, {0x83}, DecodeStatus::truncated, {0xA8, 0xFF, 0xFF}},
    {"NeXT strip ends between rows", false, 9, 3, {0xC9}, DecodeStatus::ok,
     {0xFF, 0xFF, 0xC0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    // ThunderScan, 5 pixels: 3 bytes a row; every row starts from 0.
    {"ThunderScan deltas past the width are dropped", true, 5, 2, {0xC7, 0x55, 0x55, 0x01, 0x41, 0xCF},
     DecodeStatus::ok, {0x78, 0x9A, 0xB0, 0x00, 0x01, 0xF0}},
    {"ThunderScan wraps its deltas", true, 5, 1, {0xC0, 0x7F, 0x9D}, DecodeStatus::ok, {0x0F, 0xED, 0x00}},
    {"ThunderScan run past the width", true, 5, 2, {0xC1, 0x05, 0xC1}, DecodeStatus::badCode,
     {0x11, 0x11, 0x10, 0xAA, 0xAA, 0xAA}},
    {"ThunderScan cut inside a row", true, 5, 2, {0xC3, 0x02}, DecodeStatus::truncated,
     {0x33, 0x30, 0x00, 0xAA, 0xAA, 0xAA}},
};

TEST(OwnKernels, DamagedAndCutStrips) {
    for (const KernelCase& c : Cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.out.size(), 0xAA);
        imgwork::PlainSource source(c.strip.data(), c.strip.size());
        imgwork::MemorySink sink(out.data(), out.size());
        const DecodeStatus status = c.thunderScan ? imgwork::DecodeThunderScan(source, sink, c.width, c.rows)
                                                  : imgwork::DecodeNext(source, sink, c.width, c.rows);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
    }
}

// A sink with room for fewer rows than the strip holds stops the kernel.
TEST(OwnKernels, StopAtAFullSink) {
    const Bytes next = {0xC9, 0xC9, 0xC9};
    const Bytes thunder = {0xC1, 0x04, 0xC1, 0x04, 0xC1, 0x04};
    Bytes out(3);
    for (const bool thunderScan : {false, true}) {
        const Bytes& strip = thunderScan ? thunder : next;
        imgwork::PlainSource source(strip.data(), strip.size());
        imgwork::MemorySink sink(out.data(), out.size());
        const DecodeStatus status = thunderScan ? imgwork::DecodeThunderScan(source, sink, 5, 3)
                                                : imgwork::DecodeNext(source, sink, 9, 3);
        EXPECT_EQ(status, DecodeStatus::sinkFull);
    }
}

}  // namespace

namespace {

// Codes for 2 x 3 RGB pixels, differenced as the format stores them, in zlib.
Bytes PixarLogStrip(bool bigEndian) {
    const unsigned codes[6][3] = {{1250, 0, 700}, {1250, 2047, 701}, {0, 1, 2}, {5, 6, 7}, {2000, 100, 0}, {0, 0, 0}};
    Bytes raw;
    for (unsigned pixel = 0; pixel < 6; ++pixel)
        for (unsigned c = 0; c < 3; ++c) {
            const unsigned before = pixel % 2 == 0 ? 0 : codes[pixel - 1][c];
            const auto d = static_cast<std::uint16_t>(codes[pixel][c] - before);
            raw.push_back(static_cast<std::uint8_t>(bigEndian ? d >> 8 : d));
            raw.push_back(static_cast<std::uint8_t>(bigEndian ? d : d >> 8));
        }
    Bytes out(compressBound(raw.size()));
    uLongf size = out.size();
    EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
    out.resize(size);
    return out;
}

}  // namespace

// Code 1250 is 1.0, below 250 the codes are linear; the sums keep 11 bits. The stream
// cut or damaged ends the strip with the rows done.
TEST(OwnKernels, PixarLogCodesAndDamage) {
    imgwork::PixarLogState state;
    ASSERT_TRUE(state.Prepare(6));
    EXPECT_EQ(state.To8()[1250], 255);
    EXPECT_EQ(state.To16()[1250], 65535);
    EXPECT_EQ(state.To8()[0], 0);
    EXPECT_EQ(state.To16()[2047], 65535);
    for (const bool bigEndian : {false, true}) {
        const Bytes strip = PixarLogStrip(bigEndian);
        imgwork::PixarLogShape shape{2, 3, 3, false, bigEndian};
        struct Cut {
            const char* name;
            Bytes bytes;
            DecodeStatus status;
            std::size_t rows;
        };
        Bytes damaged = strip;
        damaged[2] ^= 0xFF;
        const Cut cuts[] = {{"whole", strip, DecodeStatus::ok, 3},
                            {"cut", Bytes(strip.begin(), strip.end() - 12), DecodeStatus::truncated, 2},
                            {"damaged", damaged, DecodeStatus::badCode, 0},
                            {"empty", {}, DecodeStatus::truncated, 0}};
        for (const Cut& c : cuts) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ""));
            Bytes out(18, 0xAA);
            imgwork::PlainSource source(c.bytes.data(), c.bytes.size());
            imgwork::MemorySink sink(out.data(), out.size());
            EXPECT_EQ(imgwork::DecodePixarLog(state, shape, source, sink), c.status);
            EXPECT_EQ(sink.Written(), c.rows * 6);
            if (c.rows == 3) {
                const auto& to8 = state.To8();
                EXPECT_EQ(out, (Bytes{255, 0, to8[700], 255, 255, to8[701], 0, to8[1], to8[2], to8[5], to8[6], to8[7],
                                      to8[2000], to8[100], 0, 0, 0, 0}));
            }
        }
    }
}

// LogL: the high plane's byte 0x3F with a low byte of 0 is Y = 2^-0.998, grey
// 256 sqrt(Y) = 181; the sign bit or a zero log is black. Planes cut short end the strip.
TEST(OwnKernels, SgiLogPlanesAndCuts) {
    struct Case {
        const char* name;
        Bytes strip;
        std::uint32_t rows;
        DecodeStatus status;
        Bytes out;
    };
    const Case cases[] = {
        {"a run and a literal", {0x81, 0x3F, 0x03, 0x00, 0x00, 0x00}, 1, DecodeStatus::ok, {181, 181, 181}},
        {"negative and zero", {0x02, 0xBF, 0x00, 0x80, 0x00, 0x81, 0x00}, 1, DecodeStatus::ok, {0, 0, 0}},
        {"a run past the row is cut", {0xFF, 0x3F, 0xFF, 0x00, 0x81, 0x3F}, 2, DecodeStatus::truncated,
         {181, 181, 181, 181, 181, 181}},
        {"the low plane cut", {0x81, 0x3F, 0x01, 0x00}, 1, DecodeStatus::truncated, {181, 181, 181}},
        {"nothing", {}, 2, DecodeStatus::ok, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    imgwork::SgiLogState state;
    ASSERT_TRUE(state.Prepare(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(3 * c.rows, 0xAA);
        imgwork::PlainSource source(c.strip.data(), c.strip.size());
        imgwork::MemorySink sink(out.data(), out.size());
        EXPECT_EQ(imgwork::DecodeSgiLog(state, source, sink, 3, c.rows, true), c.status);
        EXPECT_EQ(out, c.out);
    }
}

// Every chromaticity index, the cells' and the neutral grey's past them, at luminances
// from black to past white, as libtiff renders them for display.
TEST(OwnKernels, SgiLog24EveryIndexAsLibtiffRendersIt) {
    constexpr std::uint32_t width = 1u << 14;
    const unsigned logs[] = {0, 1, 300, 600, 700, 768, 800, 1023};
    const std::uint32_t rows = std::size(logs);
    Bytes strip;
    for (const unsigned l : logs)
        for (std::uint32_t index = 0; index < width; ++index) {
            const std::uint32_t p = l << 14 | index;
            strip.insert(strip.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                       static_cast<std::uint8_t>(p)});
        }
    testing_support::ScratchDir dir;
    const std::string path = dir.File("all.tif");
    const testing_support::Shape shape{COMPRESSION_SGILOG24, 8, 3, PHOTOMETRIC_LOGLUV, width, rows, rows};
    ASSERT_TRUE(testing_support::WriteRawStrips(path, shape, {strip}));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
    Bytes theirs(3 * std::size_t{width} * rows);
    const tmsize_t read = TIFFReadEncodedStrip(tif, 0, theirs.data(), static_cast<tmsize_t>(theirs.size()));
    TIFFClose(tif);
    ASSERT_EQ(read, static_cast<tmsize_t>(theirs.size()));

    imgwork::SgiLog24State state;
    ASSERT_TRUE(state.Prepare(static_cast<std::uint16_t>(width)));
    Bytes ours(theirs.size(), 0xAA);
    imgwork::PlainSource source(strip.data(), strip.size());
    imgwork::MemorySink sink(ours.data(), ours.size());
    EXPECT_EQ(imgwork::DecodeSgiLog24(state, source, sink, static_cast<std::uint16_t>(width), rows), DecodeStatus::ok);
    EXPECT_TRUE(ours == theirs);
}

// A strip that ends inside a row puts that row out, zero bytes where it ran short; one that
// ends between rows stops there; a full sink stops the kernel.
TEST(OwnKernels, SgiLog24CutStrips) {
    // Y = 2^(767.5 / 64 - 12), just under 1, in the neutral grey: 255 in each channel.
    const Bytes white = {0xBF, 0xFF, 0xFF};
    struct Case {
        const char* name;
        Bytes strip;
        std::uint32_t rows, room;
        DecodeStatus status;
        Bytes out;
    };
    Bytes twoRows;
    for (int i = 0; i < 4; ++i) twoRows.insert(twoRows.end(), white.begin(), white.end());
    const Case cases[] = {
        {"whole", twoRows, 2, 2, DecodeStatus::ok, Bytes(12, 255)},
        {"cut inside a pixel", {0xBF, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0x00, 0x12}, 2, 2,
         DecodeStatus::truncated, {255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
        {"ends between rows", Bytes(twoRows.begin(), twoRows.begin() + 6), 2, 2, DecodeStatus::ok,
         {255, 255, 255, 255, 255, 255, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"sink full", twoRows, 2, 1, DecodeStatus::sinkFull, Bytes(6, 255)},
    };
    imgwork::SgiLog24State state;
    ASSERT_TRUE(state.Prepare(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(6 * c.room, 0xAA);
        imgwork::PlainSource source(c.strip.data(), c.strip.size());
        imgwork::MemorySink sink(out.data(), out.size());
        EXPECT_EQ(imgwork::DecodeSgiLog24(state, source, sink, 2, c.rows), c.status);
        EXPECT_EQ(out, c.out);
    }
}
