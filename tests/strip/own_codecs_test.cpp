// The kernels of NeXT, ThunderScan, PixarLog and SGILog on damaged and cut strips: what
// each puts out and how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/next.h"
#include "codec/pixarlog.h"
#include "codec/sgilog.h"
#include "codec/thunderscan.h"
#include "strip/byte_io.h"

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
