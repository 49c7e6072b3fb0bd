// The kernels of NeXT and ThunderScan on damaged and cut strips: what each puts out and
// how it ends.
#include <gtest/gtest.h>

#include <vector>

#include "codec/next.h"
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
