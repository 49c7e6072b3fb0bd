// What a strip that is cut short leaves, and how ReadStrip and the other steps say
// what went wrong.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/strip/strip_fixture.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using strip_test::Mode;

struct ShortStripCase {
    const char* name;
    std::uint16_t width, length;
    std::uint32_t rowsPerStrip;
    std::uint32_t keptRows;   // rows of the last strip that its byte count still holds
    Mode mode;
};

TEST(ShortStrips, LeaveTheRowsTheyDoNotReachBlank) {
    const ShortStripCase cases[] = {
        {"in memory", 10, 8, 4, 1, Mode::memory},
        {"in memory, nothing kept", 10, 8, 4, 0, Mode::memory},
        {"temporary file, several blocks", 1000, 200, 100, 3, Mode::tempFile},
    };
    for (const ShortStripCase& c : cases) {
        SCOPED_TRACE(c.name);
        strip_test::PatternRgb image(c.width, c.length, c.rowsPerStrip);
        auto& [dir, tiffTemp, lib, rowBytes, pixels, handle] = image;
        // The classic reading holds less in memory.
        if (c.mode == Mode::tempFile) lib.ctx.reading = imgwork::Reading::Classic;
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
        auto& table = handle->stripInfo->stripTable;
        const std::size_t last = handle->stripsPerImage - 1u;
        table[last].byteCount = static_cast<std::uint32_t>(c.keptRows * rowBytes);

        const strip_test::ReadOutcome out = strip_test::ReadAllRows(*handle);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.mode, c.mode);
        ASSERT_EQ(out.rows.size(), c.length);
        const std::size_t lastFirstRow = last * c.rowsPerStrip;
        for (std::size_t y = 0; y < c.length; ++y) {
            const bool reached = y < lastFirstRow + c.keptRows;
            const Bytes expected = reached ? Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                                                   pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes))
                                           : Bytes(rowBytes, 0);
            EXPECT_EQ(out.rows[y], expected) << "row " << y;
            if (out.rows[y] != expected) break;
        }
        EXPECT_EQ(lib.ctx.status, imgwork::Status::ok);
    }
}

TEST(ReadStrip, HandsOnTheDecodersOutcome) {
    // A first code above 255 after the reset is a bad code; the strip still counts as
    // read. A file that ends inside the strip's bytes truncates it.
    struct Case {
        const char* name;
        std::uint16_t compression;
        std::uint8_t fill;
        std::uint32_t extraCount;   // added to the strip's byte count, past the file's end
        imgwork::DecodeStatus expected;
    };
    const Case cases[] = {
        {"uncompressed, whole", imgwork::CompressionNone, 0x40, 0, imgwork::DecodeStatus::ok},
        {"uncompressed, cut by the file's end", imgwork::CompressionNone, 0x40, 100000, imgwork::DecodeStatus::truncated},
        {"LZW, a bad first code", imgwork::CompressionLzw, 0xFF, 0, imgwork::DecodeStatus::badCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir dir;
        Library lib;
        // The second strip holds one row of two; the strip table follows it.
        const Bytes pixels(3u * 16 * 3, c.fill);
        auto handle = strip_test::HandMadeRgb(lib, dir.File("image.bin"), 16, 3, 2, pixels);
        handle->compression = c.compression;
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
        handle->stripInfo->stripTable[1].byteCount += c.extraCount;
        imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
        ASSERT_TRUE(memory);
        EXPECT_EQ(imgwork::ReadStrip(*handle, 1, memory), 0);
        EXPECT_EQ(lib.ctx.lastStrip, c.expected);
        EXPECT_EQ(lib.ctx.status, imgwork::Status::ok);
        imgwork::ReleaseStripMemory(*handle, memory);
    }
}

TEST(Status, NamesTheFirstFailedStepUntilTheNextOpen) {
    testing_support::ScratchDir dir;
    Library lib;
    EXPECT_EQ(imgwork::TiffOpen(lib.ctx, dir.File("missing.tif").c_str(), 1), nullptr);
    EXPECT_EQ(lib.ctx.status, imgwork::Status::openFailed);

    const std::string notTiff = dir.File("text.tif");
    testing_support::WriteFileBytes(notTiff, Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(imgwork::TiffOpen(lib.ctx, notTiff.c_str(), 1), nullptr);
    EXPECT_EQ(lib.ctx.status, imgwork::Status::openFailed);

    // A strip past the table fails its read; a later failure keeps the first one's name.
    Library other;
    const Bytes pixels(3u * 4 * 4, 0x10);
    auto handle = strip_test::HandMadeRgb(other, dir.File("image.bin"), 4, 4, 2, pixels);
    EXPECT_EQ(other.ctx.status, imgwork::Status::ok);
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    EXPECT_EQ(imgwork::ReadStrip(*handle, 99, memory), -1);
    EXPECT_EQ(other.ctx.status, imgwork::Status::stripReadFailed);
    handle->imageClass = imgwork::ClassYCbCr;
    EXPECT_EQ(imgwork::SelectConverter(*handle), nullptr);
    EXPECT_EQ(other.ctx.status, imgwork::Status::stripReadFailed);
    imgwork::ReleaseStripMemory(*handle, memory);
    imgwork::TiffClose(std::move(handle));

    // The next open starts clean; its own refusal is named for its step.
    other.ctx.reading = imgwork::Reading::Classic;
    testing_support::LibtiffImage g4;
    g4.bitsPerSample = 1;
    g4.compression = 4;
    g4.pixels = Bytes(g4.RowBytes() * g4.height, 0);
    const std::string path = dir.File("g4.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, g4));
    imgwork::TiffHandle g4Handle = imgwork::TiffOpen(other.ctx, path.c_str(), 1);
    ASSERT_NE(g4Handle, nullptr);
    EXPECT_EQ(other.ctx.status, imgwork::Status::ok);
    EXPECT_EQ(imgwork::DetectClass(*g4Handle), -1);
    EXPECT_EQ(other.ctx.status, imgwork::Status::classRefused);
    imgwork::TiffClose(std::move(g4Handle));
}

}  // namespace
