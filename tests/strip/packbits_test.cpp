#include "codec/packbits.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include "strip/byte_io.h"
#include "tests/strip/strip_fixture.h"
#include "os/platform.h"
#include "tests/support/case_name.h"

namespace {

using imgwork::DecodeStatus;
using strip_test::Bytes;

struct PackBitsCase {
    const char* name;
    Bytes input;
    std::uint32_t rowsPerStrip;
    std::uint32_t rowBytes;
    std::uint32_t byteCount;     // the strip's count as the table gives it
    std::size_t capacity;        // what the sink holds
    Bytes expected;
    DecodeStatus status;
};

const PackBitsCase PackBitsCases[] = {
    {"literal", {0x02, 0x41, 0x42, 0x43}, 1, 3, 4, 3, {0x41, 0x42, 0x43}, DecodeStatus::ok},
    {"run", {0xFE, 0x55}, 1, 3, 2, 3, {0x55, 0x55, 0x55}, DecodeStatus::ok},
    // 80 produces nothing and costs one byte: the count is used up after the literal.
    {"noop costs one byte", {0x80, 0x00, 0x41, 0x00, 0x42}, 5, 1, 3, 5, {0x41}, DecodeStatus::ok},
    {"empty strip", {0x02, 0x41, 0x42, 0x43}, 1, 3, 0, 3, {}, DecodeStatus::ok},
    // The run of three completes row 0 and its third byte starts row 1; the literal
    // completes row 1 and decoding stops though bytes remain.
    {"run crosses a row end", {0xFE, 0x11, 0x00, 0x22, 0x00, 0x33}, 2, 2, 6, 4,
     {0x11, 0x11, 0x11, 0x22}, DecodeStatus::ok},
    // A run of four one-byte rows counts as one row; the literal after it counts the
    // second, so both come out before the stop.
    {"one run counts one row", {0xFD, 0x11, 0x00, 0x22, 0x00, 0x33}, 2, 1, 6, 8,
     {0x11, 0x11, 0x11, 0x11, 0x22}, DecodeStatus::ok},
    {"literal cut short", {0x05, 0x41, 0x42}, 4, 2, 3, 8, {0x41, 0x42}, DecodeStatus::truncated},
    {"run without its value", {0x00, 0x41, 0xFE}, 4, 2, 3, 8, {0x41}, DecodeStatus::truncated},
    // The literal claims more than the count has left; the source's end stops it.
    {"count goes negative", {0xFE, 0x55, 0x02, 0x41}, 4, 2, 4, 8, {0x55, 0x55, 0x55, 0x41},
     DecodeStatus::truncated},
    // 128 bytes into a sink of 4: nothing lands past it.
    {"run larger than the sink", {0x81, 0x77, 0x00, 0x01}, 8, 64, 4, 4, {0x77, 0x77, 0x77, 0x77},
     DecodeStatus::sinkFull},
};

void PrintTo(const PackBitsCase& c, std::ostream* os) { *os << c.name; }

class PackBitsExamples : public testing::TestWithParam<PackBitsCase> {};

TEST_P(PackBitsExamples, DecodeAsListed) {
    const PackBitsCase& c = GetParam();
    // Bytes past the sink's capacity keep their fill, so an overrun would show.
    Bytes out(c.capacity + 4, 0xEE);
    imgwork::PlainSource source(c.input.data(), c.input.size());
    imgwork::MemorySink sink(out.data(), c.capacity);
    EXPECT_EQ(imgwork::DecodePackBits(source, sink, c.rowsPerStrip, c.rowBytes, c.byteCount), c.status);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sink.Written())), c.expected);
    for (std::size_t i = c.capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i;
    // With room for the longest run to spare the runs go straight from the source's
    // memory into the sink's: the same bytes and the same end, unless the sink was what
    // ended it.
    if (c.status == DecodeStatus::sinkFull) return;
    Bytes roomy(c.capacity + 300, 0xEE);
    imgwork::PlainSource again(c.input.data(), c.input.size());
    imgwork::MemorySink wide(roomy.data(), roomy.size());
    EXPECT_EQ(imgwork::DecodePackBits(again, wide, c.rowsPerStrip, c.rowBytes, c.byteCount), c.status);
    EXPECT_EQ(Bytes(roomy.begin(), roomy.begin() + static_cast<std::ptrdiff_t>(wide.Written())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PackBitsExamples, testing::ValuesIn(PackBitsCases),
                         testing_support::NameOfCase());

// Pixels with long runs and stretches of noise, so both kinds of code occur.
Bytes RunsAndNoise(std::size_t rowBytes, std::size_t rows) {
    Bytes noise = testing_support::PatternBytes(rowBytes * rows, 7);
    Bytes pixels(rowBytes * rows);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 37) % 3 == 0 ? noise[i] : static_cast<std::uint8_t>(i / 200);
    return pixels;
}

// One strip that libtiff packed, decoded from a stream refilled in blocks of 1, 7, 200
// (runs cross a block's end) and the whole strip, against the rows libtiff decodes.
TEST(PackBits, DecodesLibtiffStripsWhateverTheBlockSize) {
    testing_support::ScratchDir dir;
    testing_support::LibtiffImage image;
    image.width = 300;
    image.height = 40;
    image.compression = COMPRESSION_PACKBITS;
    image.pixels = RunsAndNoise(image.RowBytes(), image.height);
    const std::string path = dir.File("packed.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));

    Bytes raw;
    {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        raw.resize(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
        ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
                  static_cast<tmsize_t>(raw.size()));
        TIFFClose(tif);
    }
    const std::string rawPath = dir.File("strip.bin");
    testing_support::WriteFileBytes(rawPath, raw);
    const auto rows = testing_support::ReadRowsWithLibtiff(path);
    Bytes expected;
    for (const Bytes& row : rows) expected.insert(expected.end(), row.begin(), row.end());

    for (std::size_t blockSize : {std::size_t{1}, std::size_t{7}, std::size_t{200}, raw.size()}) {
        imgwork::FileHandle file;
        ASSERT_TRUE(file.OpenRead(rawPath.c_str()));
        Bytes block(blockSize);
        Bytes out(expected.size());
        imgwork::StreamSource source(file, block.data(), block.size(), static_cast<std::uint32_t>(raw.size()));
        imgwork::MemorySink sink(out.data(), out.size());
        EXPECT_EQ(imgwork::DecodePackBits(source, sink, image.height, image.RowBytes(),
                                          static_cast<std::uint32_t>(raw.size())),
                  DecodeStatus::ok)
            << "blocks of " << blockSize;
        EXPECT_EQ(out, expected) << "blocks of " << blockSize;
    }
}

}  // namespace
