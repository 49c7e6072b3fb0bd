#include "front/raster.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "tests/support/tiff_files.h"

namespace {

using testing_support::Bytes;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

TEST(GreyTables, TruncateTheExactProducts) {
    const pixfeed::GreyTables t = pixfeed::BuildGreyTables();
    // The doubles nearest 0.299 and 0.587 lie just below them: 2 x 250 x w is just short
    // of 149.5 and 293.5.
    EXPECT_EQ(t.red[250], 149);
    EXPECT_EQ(t.green[250], 293);
    EXPECT_EQ(t.red[255], 152);
    EXPECT_EQ(t.green[255], 299);
    EXPECT_EQ(t.blue[255], 58);
    EXPECT_EQ(t.red[0] + t.green[0] + t.blue[0], 0);

    struct Case {
        std::uint8_t r, g, b;
        int grey;
    };
    const Case cases[] = {
        {255, 255, 255, 254}, {0, 0, 0, 0}, {128, 128, 128, 128}, {2, 2, 2, 1},
        {255, 0, 0, 76},      {0, 255, 0, 149}, {0, 0, 255, 29},
    };
    for (const Case& c : cases) EXPECT_EQ(t.Grey(c.r, c.g, c.b), c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);

    // Against the products formed in extended precision, for every value.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(t.red[v], static_cast<int>(2.0L * v * 0.299 + 0.5L)) << v;
        EXPECT_EQ(t.green[v], static_cast<int>(2.0L * v * 0.587 + 0.5L)) << v;
        EXPECT_EQ(t.blue[v], static_cast<int>(2.0L * v * 0.114 + 0.5L)) << v;
    }
}

// A stream on a scratch file, kept so that the test can read it back.
struct ScratchRaster {
    ScratchDir dir;
    std::string path = dir.File("out.mx210k");
    pixfeed::RasterStream stream;
    ScratchRaster() { EXPECT_TRUE(stream.Create(path)); }
    Bytes Finish() {
        stream.Commit();
        EXPECT_TRUE(stream.Close());
        return ReadFileBytes(path);
    }
};

TEST(RasterFile, RgbRowsFollowTheHeaderUnchanged) {
    ScratchRaster raster;
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    pixfeed::WriteTarget target{raster.stream, nullptr, grey, nullptr};
    EXPECT_EQ(pixfeed::WriteRasterHeader(raster.stream, 2, 1, 24), 1u);
    const std::uint8_t row[] = {10, 20, 30, 40, 50, 60};
    EXPECT_EQ(pixfeed::WriteRgbRow(target, row, 0, 2), 2);
    EXPECT_EQ(raster.Finish(), (Bytes{'M', 'X', '2', '1', '0', 'K', 2, 0, 1, 0, 24, 0, 10, 20, 30, 40, 50, 60}));
}

TEST(RasterFile, HeaderWordsAreLittleEndian) {
    ScratchRaster raster;
    pixfeed::WriteRasterHeader(raster.stream, 0x1234, 0xFEDC, 0);
    EXPECT_EQ(raster.Finish(), (Bytes{'M', 'X', '2', '1', '0', 'K', 0x34, 0x12, 0xDC, 0xFE, 0, 0}));
}

TEST(RasterFile, IndexAndGreyWritersMakeOneBytePerPixel) {
    ScratchRaster raster;
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    std::array<std::uint8_t, 9> work{};
    pixfeed::WriteTarget target{raster.stream, work.data(), grey, nullptr};
    const std::uint8_t row[] = {7, 7, 7, 255, 0, 0, 255, 255, 255};
    EXPECT_EQ(pixfeed::WriteIndexRow(target, row, 0, 3), 3);
    EXPECT_EQ(pixfeed::WriteGreyRow(target, row, 0, 3), 3);
    EXPECT_EQ(raster.Finish(), (Bytes{7, 255, 255, 7, 76, 254}));
}

imgwork::TIFFIMG PaletteHandle(std::uint16_t bits, std::size_t entries) {
    imgwork::TIFFIMG handle;
    handle.bitsPerSample = bits;
    for (std::size_t e = 0; e < entries; ++e) {
        handle.clutRed.push_back(static_cast<std::uint16_t>(e + 1));
        handle.clutGreen.push_back(static_cast<std::uint16_t>(0x100 | (e + 2)));  // only the low byte counts
        handle.clutBlue.push_back(static_cast<std::uint16_t>(255 - e));
    }
    return handle;
}

TEST(RasterFile, PaletteTakesTwoToTheBitsEntries) {
    struct Case {
        std::uint16_t bits;
        std::size_t clutEntries;
        std::size_t expectedEntries;
    };
    // A table shorter than the bits say is never read past its end.
    const Case cases[] = {{1, 2, 2}, {2, 4, 4}, {4, 16, 16}, {8, 256, 256}, {4, 256, 16}, {8, 16, 16}, {16, 256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ScratchRaster raster;
        EXPECT_EQ(pixfeed::WritePalette(PaletteHandle(c.bits, c.clutEntries), raster.stream), 0);
        const Bytes block = raster.Finish();
        ASSERT_EQ(block.size(), 768u);
        for (std::size_t e = 0; e < 256; ++e) {
            const bool filled = e < c.expectedEntries;
            EXPECT_EQ(block[3 * e], filled ? static_cast<std::uint8_t>(e + 1) : 0) << e;
            EXPECT_EQ(block[3 * e + 1], filled ? static_cast<std::uint8_t>(e + 2) : 0) << e;
            EXPECT_EQ(block[3 * e + 2], filled ? static_cast<std::uint8_t>(255 - e) : 0) << e;
        }
    }
}

TEST(RasterFile, ShortWritesShowInTheCounts) {
    // /dev/full accepts the open and fails every write.
    pixfeed::RasterStream full;
    ASSERT_TRUE(full.Create("/dev/full"));
    full.Commit();  // a device is never removed anyway; do not even try
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    std::array<std::uint8_t, 6> work{};
    pixfeed::WriteTarget target{full, work.data(), grey, nullptr};
    const std::uint8_t row[6] = {};
    EXPECT_EQ(pixfeed::WriteRasterHeader(full, 2, 1, 24), 0u);
    EXPECT_LT(pixfeed::WriteRgbRow(target, row, 0, 2), 2);
    EXPECT_LT(pixfeed::WriteIndexRow(target, row, 0, 2), 2);
    EXPECT_LT(pixfeed::WriteGreyRow(target, row, 0, 2), 2);
    EXPECT_EQ(pixfeed::WritePalette(PaletteHandle(4, 16), full), -1);
}

TEST(RasterStream, RemovesItsFileUnlessCommitted) {
    ScratchDir dir;
    const std::string path = dir.File("out");
    {
        pixfeed::RasterStream stream;
        ASSERT_TRUE(stream.Create(path));
        stream.Write("abc", 1, 3);
    }
    EXPECT_FALSE(testing_support::FileExists(path));
    {
        pixfeed::RasterStream stream;
        ASSERT_TRUE(stream.Create(path));
        stream.Write("abc", 1, 3);
        stream.Commit();
    }
    EXPECT_EQ(ReadFileBytes(path), (Bytes{'a', 'b', 'c'}));
}

TEST(RasterStream, LeavesAFileThatReplacedItsOwn) {
    ScratchDir dir;
    const std::string path = dir.File("out");
    const std::string other = dir.File("other");
    testing_support::WriteFileBytes(other, Bytes{1, 2});
    {
        pixfeed::RasterStream stream;
        ASSERT_TRUE(stream.Create(path));
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(ReadFileBytes(path), (Bytes{1, 2}));
}

TEST(RasterStream, CannotCreateInAMissingFolder) {
    ScratchDir dir;
    pixfeed::RasterStream stream;
    EXPECT_FALSE(stream.Create(dir.File("missing/out")));
}

}  // namespace
