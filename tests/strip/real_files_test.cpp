// Hand-laid strip tables and libtiff's own test images through the library's strip
// path; the images libtiff writes are read in every mode in libtiff_rows_test.cpp.
#include <gtest/gtest.h>

#include "tests/strip/strip_fixture.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using strip_test::Mode;
using strip_test::ReadOutcome;
using strip_test::ReadThroughLibrary;
using strip_test::ScopedEnv;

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
