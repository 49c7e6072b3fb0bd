// Whole images written by libtiff, read through the library's strip path in every
// mode and compared row by row with what libtiff reads back from the same file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/strip/strip_fixture.h"
#include "tests/support/case_name.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using strip_test::Mode;
using strip_test::ReadOutcome;
using strip_test::ReadThroughLibrary;
using strip_test::ScopedEnv;
using testing_support::LibtiffImage;

// Pixels with runs and noise, so PackBits uses both kinds of code.
Bytes Pixels(std::size_t size, std::uint32_t seed) {
    Bytes noise = testing_support::PatternBytes(size, seed);
    Bytes pixels(size);
    for (std::size_t i = 0; i < size; ++i) pixels[i] = (i / 50) % 2 == 0 ? noise[i] : static_cast<std::uint8_t>(i / 300);
    return pixels;
}

struct FileCase {
    const char* name;
    std::uint16_t compression;
    std::uint16_t samples;       // 1: 8-bit grey, 3: 8-bit RGB
    std::uint32_t width, height, rowsPerStrip;
    Mode mode;
    bool streamed;
    bool bigEndian = false;
};

const FileCase FileCases[] = {
    // Decoded strips of 65,535 bytes stay in memory; 65,536 go to the temporary file.
    {"uncompressed 65535-byte strips", COMPRESSION_NONE, 1, 255, 600, 257, Mode::memory, true},
    {"uncompressed 65536-byte strips", COMPRESSION_NONE, 1, 256, 600, 256, Mode::tempFile, true},
    {"PackBits 65535-byte strips", COMPRESSION_PACKBITS, 1, 255, 600, 257, Mode::memory, true},
    {"PackBits 65536-byte strips", COMPRESSION_PACKBITS, 1, 256, 600, 256, Mode::tempFile, true},
    // Raw strips of 21,503 bytes are read whole; 21,504 a block at a time.
    {"uncompressed 21503-byte strips", COMPRESSION_NONE, 1, 21503, 3, 1, Mode::memory, false},
    {"uncompressed 21504-byte strips", COMPRESSION_NONE, 1, 21504, 3, 1, Mode::memory, true},
    {"PackBits small strips", COMPRESSION_PACKBITS, 3, 100, 90, 8, Mode::memory, false},
    {"PackBits large strips", COMPRESSION_PACKBITS, 3, 2000, 90, 8, Mode::memory, true},
    // One uncompressed strip is read straight from the file; two are not.
    {"uncompressed one strip", COMPRESSION_NONE, 3, 100, 60, 60, Mode::direct, false},
    {"uncompressed two strips", COMPRESSION_NONE, 3, 100, 60, 59, Mode::memory, false},
    {"PackBits one strip", COMPRESSION_PACKBITS, 3, 100, 300, 300, Mode::tempFile, true},
    {"direct rows longer than a block", COMPRESSION_NONE, 1, 21000, 5, 5, Mode::direct, false},
    {"direct rows longer than AllocLimit", COMPRESSION_NONE, 3, 30000, 4, 4, Mode::direct, false},
    {"temporary file rows longer than a block", COMPRESSION_PACKBITS, 1, 30000, 7, 3, Mode::tempFile, true},
    {"big-endian PackBits", COMPRESSION_PACKBITS, 3, 300, 100, 30, Mode::memory, false, true},
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class LibtiffFiles : public testing::TestWithParam<FileCase> {};

// Writes the image with libtiff, reads it through the library in temporary-file
// surroundings, and compares every row with libtiff's.
void ExpectReadLikeLibtiff(const LibtiffImage& image, Mode mode, std::optional<bool> streamed) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    const std::string path = dir.File("image.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));

    Library lib;
    const ReadOutcome out = ReadThroughLibrary(lib, path);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.mode, mode);
    if (streamed) {
        EXPECT_EQ(out.streamed, *streamed);
    }
    const std::vector<Bytes> expected = testing_support::ReadRowsWithLibtiff(path);
    ASSERT_EQ(out.rows.size(), expected.size());
    for (std::size_t y = 0; y < expected.size(); ++y) ASSERT_EQ(out.rows[y], expected[y]) << "row " << y;
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
    EXPECT_TRUE(lib.messages.empty());
}

TEST_P(LibtiffFiles, ReadLikeLibtiff) {
    const FileCase& c = GetParam();
    LibtiffImage image;
    image.width = c.width;
    image.height = c.height;
    image.samplesPerPixel = c.samples;
    image.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    image.compression = c.compression;
    image.rowsPerStrip = c.rowsPerStrip;
    image.bigEndian = c.bigEndian;
    image.xResolution = 72.0;   // a grey image needs both for its class
    image.yResolution = 72.0;
    image.pixels = Pixels(std::size_t{image.RowBytes()} * c.height, c.width);
    ExpectReadLikeLibtiff(image, c.mode, c.streamed);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibtiffFiles, testing::ValuesIn(FileCases),
                         testing_support::NameOfCase());

// Each decoder is reached from both kinds of source and both kinds of sink.
struct DecoderCase {
    const char* name;
    std::uint16_t compression;
    std::uint16_t bits;
    std::uint32_t width, height, rowsPerStrip;
    Mode mode;
};

const DecoderCase DecoderCases[] = {
    {"LZW in memory", COMPRESSION_LZW, 8, 255, 600, 257, Mode::memory},
    {"LZW to the temporary file", COMPRESSION_LZW, 8, 256, 600, 256, Mode::tempFile},
    {"Modified Huffman in memory", COMPRESSION_CCITTRLE, 1, 1728, 100, 30, Mode::memory},
    {"Modified Huffman to the temporary file", COMPRESSION_CCITTRLE, 1, 1728, 500, 400, Mode::tempFile},
    {"Group 3 in memory", COMPRESSION_CCITTFAX3, 1, 1728, 100, 30, Mode::memory},
    {"Group 3 to the temporary file", COMPRESSION_CCITTFAX3, 1, 1728, 500, 400, Mode::tempFile},
};

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class DecoderDispatch : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderDispatch, ReadsLikeLibtiff) {
    const DecoderCase& c = GetParam();
    LibtiffImage image;
    image.width = c.width;
    image.height = c.height;
    image.bitsPerSample = c.bits;
    image.photometric = PHOTOMETRIC_MINISWHITE;
    image.compression = c.compression;
    image.rowsPerStrip = c.rowsPerStrip;
    image.xResolution = 72.0;
    image.yResolution = 72.0;
    image.pixels = Pixels(std::size_t{image.RowBytes()} * c.height, c.width);
    ExpectReadLikeLibtiff(image, c.mode, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoderDispatch, testing::ValuesIn(DecoderCases),
                         testing_support::NameOfCase());

// The same strips behind a MacBinary header: every offset moves by 128 bytes.
TEST(MacBinary, ReadsTheStripsBehindTheHeader) {
    testing_support::ScratchDir dir;
    LibtiffImage image;
    image.width = 120;
    image.height = 40;
    image.samplesPerPixel = 3;
    image.photometric = PHOTOMETRIC_RGB;
    image.compression = COMPRESSION_PACKBITS;
    image.rowsPerStrip = 7;
    image.pixels = Pixels(std::size_t{image.RowBytes()} * image.height, 5);
    const std::string plain = dir.File("plain.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, image));
    Bytes wrapped(128, 0);
    wrapped[1] = 9;
    const Bytes file = testing_support::ReadFileBytes(plain);
    wrapped.insert(wrapped.end(), file.begin(), file.end());
    const std::string path = dir.File("wrapped.bin");
    testing_support::WriteFileBytes(path, wrapped);

    Library lib;
    const ReadOutcome out = ReadThroughLibrary(lib, path);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.rows == testing_support::ReadRowsWithLibtiff(plain));
}

// Two strips whose offsets and counts are SHORT pairs that sit in their entries, with
// a gap between the strips: both strips are read.
TEST(ShortPairs, ReadBothStrips) {
    testing_support::ScratchDir dir;
    testing_support::TiffBuilder b;
    // Bilevel, 16 pixels (2 bytes) a row, two rows a strip, PackBits.
    const std::uint32_t first = b.Data({0x01, 0xAA, 0xBB, 0x01, 0xCC, 0xDD});
    b.Data(Bytes(40, 0x99));
    const std::uint32_t second = b.Data({0xFF, 0x11, 0xFF, 0x22});
    b.Entry(256, 3, {16}).Entry(257, 3, {4}).Entry(258, 3, {1}).Entry(259, 3, {32773}).Entry(262, 3, {1});
    b.Entry(273, 3, {first, second}).Entry(278, 3, {2}).Entry(279, 3, {6, 4});
    const std::string path = dir.File("pairs.tif");
    testing_support::WriteFileBytes(path, b.Build());

    Library lib;
    const ReadOutcome out = ReadThroughLibrary(lib, path);
    EXPECT_EQ(out.status, 0);
    const std::vector<Bytes> expected = {{0xAA, 0xBB}, {0xCC, 0xDD}, {0x11, 0x11}, {0x22, 0x22}};
    EXPECT_EQ(out.rows, expected);
    EXPECT_EQ(out.rows, testing_support::ReadRowsWithLibtiff(path));
}

// A single strip beside a SHORT pair of counts: the strip takes the first count.
TEST(ShortPairs, OneStripTakesTheFirstCount) {
    testing_support::ScratchDir dir;
    testing_support::TiffBuilder b;
    const std::uint32_t strip = b.Data({0x01, 0xAA, 0xBB, 0x01, 0xCC, 0xDD, 0x01, 0xEE, 0xFF, 0xFF, 0x11});
    b.Entry(256, 3, {16}).Entry(257, 3, {4}).Entry(258, 3, {1}).Entry(259, 3, {32773}).Entry(262, 3, {1});
    b.Entry(273, 4, {strip}).Entry(279, 3, {11, 0});
    const std::string path = dir.File("one.tif");
    testing_support::WriteFileBytes(path, b.Build());

    Library lib;
    const ReadOutcome out = ReadThroughLibrary(lib, path);
    EXPECT_EQ(out.status, 0);
    const std::vector<Bytes> expected = {{0xAA, 0xBB}, {0xCC, 0xDD}, {0xEE, 0xFF}, {0x11, 0x11}};
    EXPECT_EQ(out.rows, expected);
}

// Several offsets with neither RowsPerStrip nor PlanarConfiguration make one strip,
// read straight from the file: its rows begin at the first offset, not at the list.
TEST(DirectRead, BeginsAtTheFirstOfSeveralOffsets) {
    for (bool macBinary : {false, true}) {
        testing_support::ScratchDir dir;
        testing_support::TiffBuilder b;
        const std::uint32_t first = b.Data({0x11, 0x12, 0x13, 0x14});
        const std::uint32_t second = b.Data({0x21, 0x22, 0x23, 0x24});
        b.Entry(256, 3, {2}).Entry(257, 3, {4}).Entry(258, 3, {8}).Entry(262, 3, {1});
        b.Entry(273, 4, {first, second}).Entry(279, 4, {4, 4});
        const std::string path = dir.File("several.tif");
        testing_support::WriteFileBytes(path, macBinary ? b.BuildMacBinary() : b.Build());

        Library lib;
        const ReadOutcome out = ReadThroughLibrary(lib, path);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.mode, Mode::direct);
        const std::vector<Bytes> expected = {{0x11, 0x12}, {0x13, 0x14}, {0x21, 0x22}, {0x23, 0x24}};
        EXPECT_EQ(out.rows, expected) << (macBinary ? "behind a MacBinary header" : "plain");
    }
}

// Small malformed files through the whole path: each ends as listed, none reads or
// writes out of bounds.
TEST(HostileStrips, EndAsListed) {
    struct Case {
        const char* name;
        Bytes firstStrip;
        std::uint32_t firstOffsetShift;   // added to the first strip's true offset
        std::uint32_t count;              // each strip's byte count as the file states it
        std::uint16_t compression;
        int status;
        std::vector<Bytes> rows;
    };
    const Case cases[] = {
        {"offset past the end", {0x11, 0x12, 0x13, 0x14}, 100000, 4, 1, -1, {}},
        {"count past the end", {0x11, 0x12, 0x13, 0x14}, 0, 0xFFFFFFFF, 1, 0,
         {{0x11, 0x12}, {0x13, 0x14}, {0x21, 0x22}, {0x23, 0x24}}},
        // Runs of 128 for rows of 2 bytes: the rows fill and the rest is dropped.
        {"runs past the rows", {0x81, 0x55, 0x81, 0x66, 0x81, 0x77}, 0, 6, 32773, 0,
         {{0x55, 0x55}, {0x55, 0x55}, {0x21, 0x22}, {0x23, 0x24}}},
    };
    for (const Case& c : cases) {
        testing_support::ScratchDir dir;
        testing_support::TiffBuilder b;
        const std::uint32_t first = b.Data(c.firstStrip);
        const Bytes secondStrip = c.compression == 1 ? Bytes{0x21, 0x22, 0x23, 0x24} : Bytes{0x03, 0x21, 0x22, 0x23, 0x24};
        const std::uint32_t second = b.Data(secondStrip);
        const std::uint32_t secondCount = c.count == 0xFFFFFFFF ? c.count : static_cast<std::uint32_t>(secondStrip.size());
        // Grey, 2 pixels a row of 8 bits, two rows a strip.
        b.Entry(256, 3, {2}).Entry(257, 3, {4}).Entry(258, 3, {8}).Entry(259, 3, {c.compression}).Entry(262, 3, {1});
        b.Entry(273, 4, {first + c.firstOffsetShift, second}).Entry(278, 3, {2}).Entry(279, 4, {c.count, secondCount});
        b.Entry(282, 5, {72, 1}).Entry(283, 5, {72, 1});
        const std::string path = dir.File("hostile.tif");
        testing_support::WriteFileBytes(path, b.Build());
        Library lib;
        const ReadOutcome out = ReadThroughLibrary(lib, path);
        EXPECT_EQ(out.status, c.status) << c.name;
        EXPECT_EQ(out.rows, c.rows) << c.name;
        EXPECT_TRUE(lib.messages.empty()) << c.name;
    }
}

// Files from libtiff's own test images that use no compression or PackBits.
TEST(StripFixtures, ReadLikeLibtiff) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the libtiff fixtures folder is absent";
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    for (const char* name : {"miniswhite-1c-1b.tiff", "palette-1c-1b.tiff", "palette-1c-4b.tiff",
                             "palette-1c-8b.tiff", "rgb-3c-8b.tiff", "32bpp-None.tiff"}) {
        const std::string path = *fixtures + "/" + name;
        Library lib;
        const ReadOutcome out = ReadThroughLibrary(lib, path);
        EXPECT_EQ(out.status, 0) << name;
        EXPECT_TRUE(out.rows == testing_support::ReadRowsWithLibtiff(path)) << name;
    }
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
}

}  // namespace
