// Whole runs on large files written by libtiff, one per compression: PIXFEED_THREADS=n
// runs at most n threads in all, every thread count gives the same raster, and the
// process stays within 8 MiB resident at any of them.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/strip/raw_strips.h"
#include "tests/support/capture.h"
#include "tests/support/case_name.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/old_jpeg_files.h"
#include "tests/support/tiff_files.h"
#include "tests/support/write_raw.h"

namespace {

using testing_support::Bytes;
using testing_support::LibtiffImage;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

constexpr long MemoryPromiseKiB = 8 * 1024;

struct LargeCase {
    const char* name;
    std::uint16_t compression;
    std::uint16_t bits, samples, photometric;
    std::uint32_t width, height, rowsPerStrip;   // rowsPerStrip 0: one strip
    std::uint32_t t4Options = 0;
    const char* tiffcp = nullptr;   // written plain, then through tiffcp with these options
    bool oneColour = false;
    // Turned a quarter and with an ICC profile: the turn's band, the profile's helper
    // threads and the decoding's workers share the threads and the memory.
    bool turnedAndProfiled = false;
    std::uint32_t tile = 0;                      // tiles of tile x tile; 0: strips
};

// Decoded images of 12 to 16 MB, strips of every size class the workers' budget sees.
const LargeCase LargeCases[] = {
    {"uncompressed", COMPRESSION_NONE, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"PackBits", COMPRESSION_PACKBITS, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"LZW", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"LZW one strip", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 0},
    {"Deflate", COMPRESSION_ADOBE_DEFLATE, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 256},
    {"JPEG", COMPRESSION_JPEG, 8, 1, PHOTOMETRIC_MINISBLACK, 4000, 4000, 64},
    // Bands of tiles near and past what the chunk reader holds in memory.
    {"JPEG YCbCr tiles", COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_YCBCR, 2400, 2000, 0, 0, nullptr, false, false, 256},
    {"JPEG RGB tiles", COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 0, 0, nullptr, false, false, 256},
    {"JPEG YCbCr large tiles", COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_YCBCR, 2400, 2000, 0, 0, nullptr, false, false, 512},
    {"Modified Huffman", COMPRESSION_CCITTRLE, 1, 1, PHOTOMETRIC_MINISWHITE, 8000, 12000, 128},
    {"Group 3", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 8000, 12000, 128},
    {"Group 3 2-D", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 8000, 12000, 128, GROUP3OPT_2DENCODING},
    {"Group 4", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 8000, 12000, 128},
    {"ZSTD", COMPRESSION_ZSTD, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"ZSTD 2 MiB strips", COMPRESSION_ZSTD, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 291},
    {"LZMA", COMPRESSION_LZMA, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"WebP", COMPRESSION_WEBP, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"WebP 1 MiB strips", COMPRESSION_WEBP, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 145},
    {"WebP one strip", COMPRESSION_WEBP, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 0},
    // libwebp gives all its rows in one call.
    {"WebP one strip of one colour", COMPRESSION_WEBP, 8, 3, PHOTOMETRIC_RGB, 4096, 4096, 0, 0, nullptr, true},
    {"LERC", COMPRESSION_LERC, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"LERC 512 KiB strips", COMPRESSION_LERC, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 72},
    // libtiff writes JBIG in one strip, and only from a whole image: through tiffcp.
    {"JBIG", COMPRESSION_JBIG, 1, 1, PHOTOMETRIC_MINISWHITE, 3000, 4000, 0},
    // One strip, its window or dictionary of 8 MiB.
    {"ZSTD one strip, level 19", COMPRESSION_ZSTD, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 0, 0, "-c zstd:p19 -r 100000"},
    {"LZMA one strip", COMPRESSION_LZMA, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 0, 0, "-c lzma -r 100000"},
    {"JBIG 6 MB page", COMPRESSION_JBIG, 1, 1, PHOTOMETRIC_MINISWHITE, 8000, 6000, 0},
    {"PixarLog", COMPRESSION_PIXARLOG, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 32},
    {"PixarLog one strip", COMPRESSION_PIXARLOG, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 0},
    {"uncompressed, turned and profiled", COMPRESSION_NONE, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 1, 0, nullptr, false, true},
    {"LZW, turned and profiled", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, 2400, 2000, 1, 0, nullptr, false, true},
};

// Runs of noise and ramps: every decoder does real work, and CCITT's codes stay short
// enough for the files to stay small.
Bytes PixelsOf(const LargeCase& c, std::size_t size) {
    if (c.oneColour) return Bytes(size, 0x80);
    Bytes pixels = testing_support::PatternBytes(size, c.width);
    if (c.bits == 1) {
        for (std::size_t i = 0; i < size; ++i) pixels[i] = (i / 37) % 3 == 0 ? pixels[i] : 0;
    } else {
        for (std::size_t i = 0; i < size; i += 3) pixels[i] = static_cast<std::uint8_t>(i / 97);
    }
    return pixels;
}

std::string WriteLarge(const LargeCase& c, const testing_support::ScratchDir& dir) {
    LibtiffImage image;
    image.width = c.width;
    image.height = c.height;
    image.bitsPerSample = c.bits;
    image.samplesPerPixel = c.samples;
    image.photometric = c.photometric;
    image.compression = c.compression;
    image.rowsPerStrip = c.rowsPerStrip;
    image.t4Options = c.t4Options;
    image.tileWidth = image.tileLength = c.tile;
    if (c.photometric == PHOTOMETRIC_YCBCR)
        image.moreTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); };
    image.xResolution = 200.0;
    image.yResolution = 200.0;
    image.pixels = PixelsOf(c, std::size_t{image.RowBytes()} * c.height);
    if (c.turnedAndProfiled) {
        image.orientation = 6;
        // sRGB's curves and matrix go through pixfeed's own tables.
        image.iccProfile = testing_support::SavedProfile(cmsCreate_sRGBProfile());
    }
    const std::string path = dir.File(testing_support::CaseName(c.name) + ".tif");
    if (c.compression == COMPRESSION_JBIG || c.tiffcp != nullptr) {
        image.compression = COMPRESSION_NONE;
        const std::string plain = dir.File("plain.tif");
        EXPECT_TRUE(testing_support::WriteWithLibtiff(plain, image));
        EXPECT_TRUE(testing_support::Tiffcp(c.tiffcp != nullptr ? c.tiffcp : "-c jbig", plain, path));
        return path;
    }
    EXPECT_TRUE(testing_support::WriteWithLibtiff(path, image));
    return path;
}

struct Converted {
    front_testing::RunResult result;
    Bytes raster;
};

Converted Convert(const std::string& input, const testing_support::ScratchDir& dir, unsigned threads) {
    const std::string output = dir.File("out.mx210k");
    front_testing::RunSettings settings;
    settings.environment.push_back({"PIXFEED_THREADS", std::to_string(threads)});
    settings.environment.push_back({"TIFF_TEMP", dir.path() + "/"});
    settings.watch = true;
    Converted run;
    run.result = front_testing::RunPixfeed({"MX210KC", input, output}, settings);
    if (testing_support::FileExists(output)) {
        run.raster = testing_support::ReadFileBytes(output);
        std::remove(output.c_str());
    }
    return run;
}

// At 1, 2, 4 and 15 threads: no more threads than allowed, the same raster, and within
// the memory promise.
void ExpectKeptAtEveryThreadCount(const std::string& input, const testing_support::ScratchDir& dir) {
    Bytes serial;
    for (unsigned threads : {1u, 2u, 4u, 15u}) {
        SCOPED_TRACE(threads);
        const Converted run = Convert(input, dir, threads);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_LE(run.result.peakThreads, static_cast<int>(threads));
        if (!Sanitized) {
            EXPECT_LE(run.result.peakRssKiB, MemoryPromiseKiB);
        }
        if (threads == 1) {
            serial = run.raster;
        } else {
            EXPECT_TRUE(run.raster == serial) << "the raster differs from one thread's";
        }
    }
}

TEST(LargeFiles, KeepToTheirThreadsAndMemoryAtEveryThreadCount) {
    testing_support::ScratchDir dir;
    for (const LargeCase& c : LargeCases) {
        SCOPED_TRACE(c.name);
        ExpectKeptAtEveryThreadCount(WriteLarge(c, dir), dir);
    }
}

// The formats libtiff cannot write from samples, built strip by strip: NeXT literal rows,
// ThunderScan raw pixels, RLEW rows of libtiff's Modified Huffman codes, and LogLuv.
TEST(LargeFiles, OfTheFormatsBuiltByHandKeepToTheirThreadsAndMemory) {
    testing_support::ScratchDir dir;
    using testing_support::Shape;
    const std::string path = dir.File("large.tif");
    const auto strips = [](const Shape& shape, const std::function<void(Bytes&, std::uint32_t)>& row) {
        std::vector<Bytes> out;
        for (std::uint32_t y = 0; y < shape.height; ++y) {
            if (y % shape.rowsPerStrip == 0) out.emplace_back();
            row(out.back(), y);
        }
        return out;
    };
    {
        SCOPED_TRACE("NeXT");
        const Shape next{32766, 2, 1, PHOTOMETRIC_MINISBLACK, 8000, 6000, 64};
        const Bytes noise = testing_support::PatternBytes(2000 + 97, 3);
        ASSERT_TRUE(testing_support::WriteRawStrips(path, next, strips(next, [&](Bytes& strip, std::uint32_t y) {
            strip.push_back(0x00);
            strip.insert(strip.end(), noise.begin() + y % 97, noise.begin() + y % 97 + 2000);
        })));
        ExpectKeptAtEveryThreadCount(path, dir);
    }
    {
        SCOPED_TRACE("ThunderScan");
        const Shape thunder{32809, 4, 1, PHOTOMETRIC_MINISBLACK, 4000, 4000, 64};
        ASSERT_TRUE(testing_support::WriteRawStrips(path, thunder, strips(thunder, [&](Bytes& strip, std::uint32_t y) {
            for (std::uint32_t x = 0; x < thunder.width; ++x)
                strip.push_back(static_cast<std::uint8_t>(0xC0 | ((x / 7 + y) & 0xF)));
        })));
        ExpectKeptAtEveryThreadCount(path, dir);
    }
    {
        SCOPED_TRACE("CCITT RLEW");
        const Shape rlew{32771, 1, 1, PHOTOMETRIC_MINISWHITE, 8000, 6000, 128};
        testing_support::LibtiffImage image = testing_support::PatternImage(rlew.width, rlew.height, 1, 1,
                                                                            PHOTOMETRIC_MINISWHITE, 9);
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            if ((i / 37) % 3 != 0) image.pixels[i] = 0;
        image.compression = COMPRESSION_CCITTRLE;
        image.rowsPerStrip = 1;
        const std::string rows = dir.File("rows.tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(rows, image));
        const std::vector<testing_support::RawStrip> coded = testing_support::ReadRawStripsWithLibtiff(rows);
        ASSERT_TRUE(testing_support::WriteRawStrips(path, rlew, strips(rlew, [&](Bytes& strip, std::uint32_t y) {
            strip.insert(strip.end(), coded[y].bytes.begin(), coded[y].bytes.end());
            if (coded[y].bytes.size() % 2 != 0) strip.push_back(0);
        })));
        ExpectKeptAtEveryThreadCount(path, dir);
    }
    {
        SCOPED_TRACE("SGILog");
        ASSERT_TRUE(testing_support::WriteSgiLogFile(path, 2000, 2000, 32, false));
        ExpectKeptAtEveryThreadCount(path, dir);
    }
    {
        // libtiff's writer states 8 bits whatever it is given; the codes read as floats.
        SCOPED_TRACE("PixarLog floats");
        LibtiffImage image = testing_support::PatternImage(2400, 2000, 8, 3, PHOTOMETRIC_RGB, 7);
        image.compression = COMPRESSION_PIXARLOG;
        image.rowsPerStrip = 32;
        ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
        TIFF* tif = TIFFOpen(path.c_str(), "r+");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFRewriteDirectory(tif);
        TIFFClose(tif);
        ExpectKeptAtEveryThreadCount(path, dir);
    }
    for (const std::uint32_t rowsPerStrip : {32u, 2000u}) {
        SCOPED_TRACE("SGILog24, " + std::to_string(rowsPerStrip) + " rows a strip");
        ASSERT_TRUE(testing_support::WriteSgiLogFile(path, 2000, 2000, rowsPerStrip, false, COMPRESSION_SGILOG24));
        ExpectKeptAtEveryThreadCount(path, dir);
    }
    // Old-style JPEG rebuilt from its tables and strips or tiles, from libjpeg's streams.
    for (const auto& [name, shape] : {std::pair{"old-style JPEG strips", testing_support::OldJpegShape{2400, 2000, 3, 2, 2, 2400, 32, false, 0}},
                                      std::pair{"old-style JPEG one strip", testing_support::OldJpegShape{2400, 2000, 3, 2, 1, 2400, 2000, false, 0}},
                                      std::pair{"old-style JPEG tiles", testing_support::OldJpegShape{2400, 2000, 3, 2, 2, 256, 256, true, 0}},
                                      std::pair{"old-style JPEG large tiles", testing_support::OldJpegShape{2400, 2000, 3, 2, 2, 512, 512, true, 0}}}) {
        SCOPED_TRACE(name);
        testing_support::WriteFileBytes(path, testing_support::OldStyleJpegFile(shape, {}));
        ExpectKeptAtEveryThreadCount(path, dir);
    }
}

}  // namespace
