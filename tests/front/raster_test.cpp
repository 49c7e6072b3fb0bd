#include "front/raster.h"
#include "front/texts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "front/texts.h"
#include "tests/support/capture.h"
#include "tests/support/tiff_files.h"
#include "tiff/messages.h"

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

    // Against the products of the doubles formed in extended precision, and against the
    // 16-bit fractions, for every value.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(t.red[v], static_cast<int>(2.0L * v * 0.299 + 0.5L)) << v;
        EXPECT_EQ(t.green[v], static_cast<int>(2.0L * v * 0.587 + 0.5L)) << v;
        EXPECT_EQ(t.blue[v], static_cast<int>(2.0L * v * 0.114 + 0.5L)) << v;
        EXPECT_EQ(t.red[v], (v * 39189 + 32764) >> 16) << v;
        EXPECT_EQ(t.green[v], (v * 76937 + 32764) >> 16) << v;
        EXPECT_EQ(t.blue[v], (v * 14943 + 32764) >> 16) << v;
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

TEST(RasterFile, OneByteRowsFollowTheirPixelRulesAtEveryLength) {
    // Every value in every component, at lengths that leave every remainder of a block.
    const pixfeed::GreyTables t = pixfeed::BuildGreyTables();
    Bytes row(3 * 300);
    for (std::size_t i = 0; i < 300; ++i)
        for (std::size_t c = 0; c < 3; ++c) row[3 * i + c] = static_cast<std::uint8_t>(i * (2 * c + 1) + 85 * c);
    for (const std::int32_t width : {1, 15, 16, 17, 31, 33, 255, 300}) {
        SCOPED_TRACE(width);
        ScratchRaster raster;
        Bytes work(3 * 300);
        pixfeed::WriteTarget target{raster.stream, work.data(), t, nullptr};
        ASSERT_EQ(pixfeed::WriteIndexRow(target, row.data(), 0, width), width);
        ASSERT_EQ(pixfeed::WriteGreyRow(target, row.data(), 0, width), width);
        const Bytes written = raster.Finish();
        ASSERT_EQ(written.size(), 2 * static_cast<std::size_t>(width));
        for (std::int32_t i = 0; i < width; ++i) {
            const std::uint8_t* p = row.data() + 3 * i;
            EXPECT_EQ(written[static_cast<std::size_t>(i)], p[0]) << i;
            EXPECT_EQ(written[static_cast<std::size_t>(width + i)], t.Grey(p[0], p[1], p[2])) << i;
        }
    }
}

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
    // /dev/full accepts the open and fails every write; without a buffer every call shows it.
    pixfeed::RasterStream full(0);
    ASSERT_TRUE(full.Create("/dev/full"));
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    std::array<std::uint8_t, 6> work{};
    pixfeed::WriteTarget target{full, work.data(), grey, nullptr};
    const std::uint8_t row[6] = {};
    EXPECT_EQ(pixfeed::WriteRasterHeader(full, 2, 1, 24), 0u);
    EXPECT_LT(pixfeed::WriteRgbRow(target, row, 0, 2), 2);
    EXPECT_LT(pixfeed::WriteIndexRow(target, row, 0, 2), 2);
    EXPECT_LT(pixfeed::WriteGreyRow(target, row, 0, 2), 2);
    EXPECT_FALSE(full.Close());
}

TEST(RasterFile, APaletteThatCannotBeStoredFailsAtOnce) {
    // Even when the stream buffers, so that the run ends without a row written.
    pixfeed::RasterStream full;
    ASSERT_TRUE(full.Create("/dev/full"));
    EXPECT_EQ(pixfeed::WriteRasterHeader(full, 2, 1, 0), 1u);
    EXPECT_EQ(pixfeed::WritePalette(PaletteHandle(4, 16), full), -1);
}

TEST(RasterStream, AFailedBlockFailsEveryLaterWriteAndTheClose) {
    struct Case {
        const char* name;
        std::size_t buffer;
        std::size_t rowsBeforeFailure;   // rows of 6 bytes taken before the first block goes out
    };
    const Case cases[] = {{"no buffer", 0, 0}, {"small buffer", 16, 2}, {"row-sized buffer", 6, 1},
                          {"large buffer", pixfeed::RasterBufferSize, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pixfeed::RasterStream full(c.buffer);
        ASSERT_TRUE(full.Create("/dev/full"));
        const std::uint8_t row[6] = {1, 2, 3, 4, 5, 6};
        std::size_t taken = 0;
        while (taken < 100 && full.Write(row, 3, 2) == 2) ++taken;
        EXPECT_EQ(taken, c.rowsBeforeFailure);
        EXPECT_EQ(full.Write(row, 3, 2), c.rowsBeforeFailure == 100 ? 2u : 0u);
        EXPECT_FALSE(full.Flush());
        EXPECT_EQ(full.Write(row, 1, 1), 0u);
        EXPECT_FALSE(full.Close());
    }
}

TEST(RasterStream, BlocksOfEverySizeArriveInOrder) {
    // Writes smaller than, equal to and larger than the buffer, in turn.
    ScratchDir dir;
    const std::string path = dir.File("out");
    Bytes expected;
    {
        pixfeed::RasterStream stream(8);
        ASSERT_TRUE(stream.Create(path));
        std::uint8_t next = 0;
        for (const std::size_t size : {3u, 5u, 8u, 1u, 20u, 7u, 8u, 2u}) {
            Bytes block(size);
            for (std::uint8_t& b : block) b = next++;
            ASSERT_EQ(stream.Write(block.data(), 1, size), size);
            expected.insert(expected.end(), block.begin(), block.end());
        }
        ASSERT_TRUE(stream.Close());
        stream.Commit();
    }
    EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(RasterStream, RowsMadeInPlaceKeepTheirTurnAmongWrites) {
    // Rows claimed in the buffer between ordinary writes, the buffer flushed between them.
    ScratchDir dir;
    const std::string path = dir.File("out");
    Bytes expected;
    {
        pixfeed::RasterStream stream(10);
        ASSERT_TRUE(stream.Create(path));
        EXPECT_EQ(stream.Claim(11), nullptr);   // more than the buffer holds: Write's to take
        std::uint8_t next = 0;
        for (const std::size_t size : {4u, 6u, 3u, 10u, 7u}) {
            Bytes block(size);
            for (std::uint8_t& b : block) b = next++;
            expected.insert(expected.end(), block.begin(), block.end());
            if (size % 2 == 0) {
                ASSERT_EQ(stream.Write(block.data(), 1, size), size);
                continue;
            }
            std::uint8_t* room = stream.Claim(size);
            ASSERT_NE(room, nullptr);
            std::copy(block.begin(), block.end(), room);
            stream.Advance(size);
        }
        ASSERT_TRUE(stream.Commit());
    }
    EXPECT_EQ(ReadFileBytes(path), expected);

    // Once a block is lost no room is given, and the row writers report the rows unwritten.
    pixfeed::RasterStream full(8);
    ASSERT_TRUE(full.Create("/dev/full"));
    const pixfeed::GreyTables grey = pixfeed::BuildGreyTables();
    std::array<std::uint8_t, 6> work{};
    pixfeed::WriteTarget target{full, work.data(), grey, nullptr};
    const std::uint8_t row[6] = {};
    EXPECT_EQ(pixfeed::WriteGreyRow(target, row, 0, 2), 2);
    EXPECT_EQ(full.Write(row, 1, 6), 6u);
    EXPECT_LT(pixfeed::WriteIndexRow(target, row, 0, 2), 2);   // the flush for its room fails
    EXPECT_EQ(full.Claim(1), nullptr);
    EXPECT_LT(pixfeed::WriteGreyRow(target, row, 0, 2), 2);
    EXPECT_FALSE(full.Close());
}

TEST(RasterStream, ABlockLostInTheRunOrAtTheCloseFailsTheRun) {
    // Into /dev/full, which takes no byte: RGB rows of 2.4 MB, more than two buffers,
    // lose a block in the row loop; rows of 0.36 MB, less than one, lose it at the close.
    // (A file size limit no longer serves: a raster past it is refused before any row.)
    struct Case {
        const char* name;
        std::uint32_t width, height;
        bool barFinished;   // the row loop ran to its end
    };
    const Case cases[] = {{"a block in the row loop", 1000, 800, false}, {"the last block, at the close", 400, 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LibtiffImage image;
        image.width = c.width;
        image.height = c.height;
        image.samplesPerPixel = 3;
        image.photometric = 2;
        image.rowsPerStrip = 16;
        image.pixels = testing_support::PatternBytes(std::size_t{image.RowBytes()} * image.height);
        ScratchDir dir;
        const std::string in = dir.File("in.tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(in, image));
        const front_testing::RunResult run = front_testing::RunPixfeed({"MX210KC", in, "/dev/full"});
        EXPECT_EQ(run.status, 255);
        const std::string message = pixfeed::Text(pixfeed::FrontMsg::OutputWriteFailed, imgwork::Charset::Cp932);
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), message.size() + 2)), message + "\n\n");
        // The bar, then the file and the system's reason.
        const std::string why = "pixfeed: /dev/full: No space left on device\n";
        ASSERT_GE(run.err.size(), why.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - why.size()), why);
        const std::string bar = run.err.substr(0, run.err.size() - why.size());
        EXPECT_EQ(bar.size() >= 2 && bar.substr(bar.size() - 2) == "\b ", c.barFinished) << run.err;
    }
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
