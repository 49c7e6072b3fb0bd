// Old-style JPEG files without a whole JPEG stream, and JPEG with RGB and alpha, run
// through the built program and compared with libtiff's rendering of the same files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/strip/raw_strips.h"
#include "tests/support/old_jpeg_files.h"
#include "tests/support/program_runs.h"
#include "tests/support/tiff_files.h"

namespace {

using front_testing::Cp932;
using front_testing::ExpectRefused;
using front_testing::ExpectSameRun;
using front_testing::Outcome;
using front_testing::Runner;
using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::TiffBuilder;

// Conversions are compared under both argument lists; the classic refusals are checked with the
// first one only.
const std::vector<std::vector<std::string>> Modes = {{"MX210KC"}, {"MX210KM", "5", "3"}};

// The library's message has a place for the compression's name, which is filled in here so that a
// test can compare the complete text.
std::string CompressionRefusal(const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, Cp932(imgwork::Msg::CompressionUnsupported).c_str(), name);
    return text;
}

// Asks the shell whether the tool is on the path. Tests that need it as the reference skip when it
// is absent, so they do not fail on such a machine.
bool HaveTiff2rgba() { return std::system("command -v tiff2rgba >/dev/null 2>&1") == 0; }

// tiff2rgba's rendering of the file, as RGB without its alpha, or as grey from its red.
Bytes RenderedByTiff2rgba(const Bytes& file, bool grey = false) {
    // An empty result stands for any failure of the tool, and the caller has to check for it.
    testing_support::ScratchDir dir;
    const std::string in = dir.File("in.tif"), out = dir.File("rgb.tif");
    testing_support::WriteFileBytes(in, file);
    // The option -n leaves the alpha out, so the output has three samples a pixel, which the grey
    // branch below counts on. The paths sit in single quotes and so must not contain one.
    const std::string command = "tiff2rgba -n -c none '" + in + "' '" + out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !testing_support::FileExists(out)) return {};
    if (!grey) return testing_support::ReadFileBytes(out);
    LibtiffImage image = testing_support::ReadWithLibtiff(out);
    Bytes red;
    // The tool renders grey as RGB with equal samples, so every third byte, starting with the
    // first, carries the whole picture.
    for (std::size_t at = 0; at < image.pixels.size(); at += 3) red.push_back(image.pixels[at]);
    image.pixels = red;
    // The sample count and meaning must change along with the pixels, or the written file would
    // claim three times the data it has.
    image.samplesPerPixel = 1;
    image.photometric = PHOTOMETRIC_MINISBLACK;
    return front_testing::Written(image);
}

// The file converts as libtiff's rendering of it does, in both modes, at one thread and
// at four.
void ExpectConvertsAsRendered(const Bytes& file, const Bytes& rendered) {
    // Catches a failed rendering here, where the cause is plain, before an empty file is handed to
    // the program as the reference.
    ASSERT_FALSE(rendered.empty()) << "libtiff rendered nothing";
    Runner runner;
    for (const auto& mode : Modes) {
        SCOPED_TRACE(mode[0]);
        const Outcome want = runner.Run(rendered, mode);
        ASSERT_EQ(want.run.status, 0) << want.run.err;
        // The reference is converted once per mode and both thread counts are held against it, so
        // a result that depended on the number of threads would fail.
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            // The third argument is spelled out as false, the extended reading, only to reach the
            // environment settings after it.
            ExpectSameRun(runner.Run(file, mode, false, {{"PIXFEED_THREADS", threads}}), want);
        }
    }
}

// ---- Old-style files made from libjpeg's streams ----

using testing_support::OldJpegShape;
using testing_support::OldJpegStorage;
using testing_support::OldStyleJpegFile;
using testing_support::ScanHeaderAt;

struct RebuiltCase {
    const char* name;
    // Gives in order the width, height, components, the two subsampling factors, the piece's width
    // and rows, whether pieces are tiles, and the restart interval. With 2 x 2 subsampling a block
    // row covers 16 lines, so 40 rows in strips of 16 leave a short last strip of 8.
    OldJpegShape shape;
    // Says where the scan header and tables are kept; empty braces take the defaults.
    OldJpegStorage storage;
};

TEST(OldStyleJpeg, RebuiltFromTablesAndStripsConvertsAsLibtiffRendersIt) {
    if (!HaveTiff2rgba()) GTEST_SKIP() << "tiff2rgba (libtiff-tools) is not installed";
    // libtiff reads the pieces as one scan, restarting at each, so that a piece's rows
    // are whole rows of blocks and restart markers come only between pieces; and its
    // tiles, one column of them.
    const std::vector<RebuiltCase> cases = {
        {"grey, one strip", {61, 37, 1, 1, 1, 61, 37, false, 0}, {}},
        {"YCbCr 2 x 2, strips with a short last one", {75, 40, 3, 2, 2, 75, 16, false, 0}, {}},
        {"YCbCr 2 x 2, one strip with restart markers", {75, 40, 3, 2, 2, 75, 40, false, 3}, {}},
        {"YCbCr 2 x 1, tables and frame header in the interchange stream, the scan header in the first strip",
         {50, 30, 3, 2, 1, 50, 8, false, 0}, {ScanHeaderAt::firstPiece, true, false, 0}},
        {"YCbCr 2 x 1, the same with table tags besides", {50, 30, 3, 2, 1, 50, 8, false, 0},
         {ScanHeaderAt::firstPiece, true, true, 0}},
        {"YCbCr 2 x 2, tables, frame and scan header in the interchange stream", {40, 32, 3, 2, 2, 40, 16, false, 0},
         {ScanHeaderAt::interchange, true, false, 0}},
        {"YCbCr 1 x 1, studio range as rationals", {33, 20, 3, 1, 1, 33, 8, false, 0}, {ScanHeaderAt::none, false, true, 5}},
        {"YCbCr 4 x 2, studio range as longs", {45, 37, 3, 4, 2, 45, 16, false, 0}, {ScanHeaderAt::none, false, true, 4}},
        {"YCbCr 2 x 2, tiles cut by the edges", {30, 50, 3, 2, 2, 32, 32, true, 0}, {}},
        {"grey tiles", {16, 40, 1, 1, 1, 16, 16, true, 0}, {}},
    };
    for (const RebuiltCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = OldStyleJpegFile(c.shape, c.storage);
        // A one-component file is compared with a grey rendering, because an RGB reference would
        // convert as a colour image.
        ExpectConvertsAsRendered(file, RenderedByTiff2rgba(file, c.shape.components == 1));
        // The same file must still be turned away by the classic reading, with JPEG named as the
        // compression.
        const Outcome classic = Runner().Run(file, Modes[0], true);
        ExpectRefused(classic, 255, CompressionRefusal("JPEG"));
    }
}

// libtiff reads an old-style file's pieces as one scan, which tiles side by side are
// not: each tile is compared with libtiff's rendering of a file that holds it alone.
TEST(OldStyleJpeg, TilesSideBySideConvertAsLibtiffRendersEachTile) {
    if (!HaveTiff2rgba()) GTEST_SKIP() << "tiff2rgba (libtiff-tools) is not installed";
    // The tiles are 32 x 16 on a 70 x 40 image, so both the right column and the bottom row
    // overhang it.
    const OldJpegShape shape{70, 40, 3, 2, 1, 32, 16, true, 0};
    LibtiffImage want;
    want.width = shape.width;
    want.height = shape.height;
    want.samplesPerPixel = 3;
    want.photometric = PHOTOMETRIC_RGB;
    // Sized in full beforehand because the tiles are copied into place, not appended.
    want.pixels.resize(std::size_t{shape.width} * shape.height * 3);
    // Rounding up counts the partly used tiles: (70 + 31) / 32 = 3 across and (40 + 15) / 16 = 3
    // down, nine in all.
    const std::uint32_t across = (shape.width + shape.pieceWidth - 1) / shape.pieceWidth;
    const std::uint32_t down = (shape.height + shape.pieceRows - 1) / shape.pieceRows;
    for (std::uint32_t k = 0; k < across * down; ++k) {
        testing_support::ScratchDir dir;
        const std::string path = dir.File("tile.tif");
        // The last argument picks the tile that the file is to hold alone.
        testing_support::WriteFileBytes(path, RenderedByTiff2rgba(OldStyleJpegFile(shape, {}, 1, k)));
        const LibtiffImage tile = testing_support::ReadWithLibtiff(path);
        // The rendering must be a full tile of 32 x 16 x 3 = 1536 bytes. This also stops a failed
        // rendering before the copy below reads from it.
        ASSERT_EQ(tile.pixels.size(), std::size_t{shape.pieceWidth} * shape.pieceRows * 3) << k;
        // Tiles are numbered row by row. Tile 5 has 5 % 3 = 2 and 5 / 3 = 1, so its corner is at x
        // = 64, y = 16.
        const std::uint32_t x0 = k % across * shape.pieceWidth, y0 = k / across * shape.pieceRows;
        // The copy stops at the image's edge: tile 5 gives only columns 64 to 69, and the tiles of
        // the bottom row give 8 of their 16 rows.
        for (std::uint32_t y = 0; y < shape.pieceRows && y0 + y < shape.height; ++y)
            for (std::uint32_t x = 0; x < shape.pieceWidth && x0 + x < shape.width; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    want.pixels[((std::size_t{y0} + y) * shape.width + x0 + x) * 3 + c] =
                        tile.pixels[(std::size_t{y} * shape.pieceWidth + x) * 3 + c];
    }
    ExpectConvertsAsRendered(OldStyleJpegFile(shape, {}), front_testing::Written(want));
}

// What cannot be rebuilt fails with a message and no raster, never a crash.
TEST(OldStyleJpeg, BrokenTablesAndScansEndWithAMessageAndNoRaster) {
    const OldJpegShape shape{40, 24, 3, 2, 2, 40, 16, false, 0};
    // Every case but one is a copy of this sound file with a few bytes changed in place, so
    // nothing else moves and the failure can be traced to that change.
    const Bytes good = OldStyleJpegFile(shape, {});
    // The first entry of a tag's offsets, and its data.
    const auto valuesOf = [](const Bytes& file, std::uint16_t tag) {
        // The header of a classic little-endian TIFF keeps the offset of its first directory in
        // bytes 4 to 7.
        const std::uint32_t dir = file[4] | file[5] << 8 | file[6] << 16 | std::uint32_t{file[7]} << 24;
        const unsigned n = file[dir] | file[dir + 1] << 8;
        for (unsigned i = 0; i < n; ++i) {
            // A directory is a 2-byte count followed by 12-byte entries. Within an entry the tag
            // is at 0, the value count at 4, and the value or its offset at 8.
            const std::size_t e = dir + 2 + 12 * i;
            if ((file[e] | file[e + 1] << 8) == tag) return e;
        }
        // Zero can stand for "not found" because the file's header lies there and no entry can.
        return std::size_t{0};
    };
    const auto changed = [&](std::uint16_t tag, const std::function<void(Bytes&, std::size_t entry)>& change) {
        Bytes file = good;
        const std::size_t e = valuesOf(file, tag);
        EXPECT_NE(e, 0u) << tag;
        // If the tag is missing, the expectation above has already failed, and the change is
        // skipped so that it does not write over the header.
        if (e != 0) change(file, e);
        return file;
    };
    // Applied to an entry's position plus 8, it gives the place of the value array whenever the
    // values do not fit in the entry's four bytes, as with three table offsets.
    const auto longAt = [](const Bytes& f, std::size_t at) {
        return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | std::uint32_t{f[at + 3]} << 24;
    };
    const auto putLong = [](Bytes& f, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    struct BrokenCase {
        const char* name;
        Bytes file;
        std::string message;   // the library's, where the file is refused before its strips
    };
    // Several changes lean on the entry layout. Moving the first quantisation table to 10 bytes
    // before the end leaves no room for its 64 values. Lowering a count's low byte to 2 leaves one
    // component without a table. Overwriting a tag number makes the tag vanish without shifting
    // the directory. A strip byte count of 40 cuts the scan itself, so that case alone expects no
    // library message.
    const std::vector<BrokenCase> cases = {
        {"quantisation table past the file's end",
         changed(519, [&](Bytes& f, std::size_t e) { putLong(f, longAt(f, e + 8), static_cast<std::uint32_t>(f.size()) - 10); }),
         CompressionRefusal("JPEG")},
        {"Huffman counts that add up past 256",
         changed(521, [&](Bytes& f, std::size_t e) {
             // Two steps lead to the table: the entry points to the array of offsets, and the
             // array's first item points to the table. Its first 16 bytes are the code counts, and
             // 16 x 255 = 4080 is far above 256.
             const std::uint32_t table = longAt(f, longAt(f, e + 8));
             for (int k = 0; k < 16; ++k) f[table + k] = 0xFF;
         }),
         CompressionRefusal("JPEG")},
        {"fewer tables than components", changed(520, [](Bytes& f, std::size_t e) { f[e + 4] = 2; }),
         CompressionRefusal("JPEG")},
        {"no tables at all", changed(519, [](Bytes& f, std::size_t e) { f[e] = 0x10; f[e + 1] = 0xFE; }),
         CompressionRefusal("JPEG")},
        {"lossless process", changed(512, [](Bytes& f, std::size_t e) { f[e + 8] = 14; }),
         CompressionRefusal("lossless JPEG")},
        {"a lossless frame header in the interchange stream", [&] {
             // This case needs a file of its own, since the frame header has to be stored in the
             // interchange stream.
             Bytes file = OldStyleJpegFile(shape, {ScanHeaderAt::interchange, true, false, 0});
             const Bytes frame = {0xFF, 0xC0, 0x00, 0x11, 0x08};
             const auto at = std::search(file.begin(), file.end(), frame.begin(), frame.end());
             EXPECT_NE(at, file.end());
             // The bytes searched for are a baseline frame marker, a length of 17 and a precision
             // of 8. Turning 0xC0 into 0xC3 makes it a lossless frame while the rest of the header
             // stays valid.
             if (at != file.end()) at[1] = 0xC3;
             return file;
         }(),
         CompressionRefusal("lossless JPEG")},
        {"12-bit samples", changed(258, [&](Bytes& f, std::size_t e) {
             // Three 16-bit depths do not fit in the entry, so they are reached through its
             // offset. Setting the low byte of each is enough to turn 8 into 12.
             const std::uint32_t at = longAt(f, e + 8);
             for (int i = 0; i < 3; ++i) f[at + 2 * i] = 12;
         }),
         CompressionRefusal("JPEG")},
        {"a strip cut short", changed(279, [&](Bytes& f, std::size_t e) { putLong(f, longAt(f, e + 8), 40); }), ""},
    };
    Runner runner;
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(runner.Run(c.file, Modes[0]), 255, c.message);
    }
}

// libtiff's own old-style files: tables and a frame header at JPEGInterchangeFormat with
// scan headers in its strips; a single strip and a single tile of scan data.
TEST(OldStyleJpeg, LibtiffsOwnFilesConvertAsTiff2rgbaRendersThem) {
    // Both the fixtures folder and the rendering tool are needed, and the test skips if either is
    // absent.
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the shared libtiff fixtures folder is absent";
    if (!HaveTiff2rgba()) GTEST_SKIP() << "tiff2rgba (libtiff-tools) is not installed";
    for (const char* name : {"ojpeg_chewey_subsamp21_multi_strip.tiff", "ojpeg_zackthecat_subsamp22_single_strip.tiff",
                             "ojpeg_single_strip_no_rowsperstrip.tiff"}) {
        SCOPED_TRACE(name);
        const Bytes file = testing_support::ReadFileBytes(*fixtures + "/" + name);
        ExpectConvertsAsRendered(file, RenderedByTiff2rgba(file));
    }
}

// ---- JPEG with RGB and alpha ----

// libtiff writes RGB and alpha as four JPEG components, stored as they are; the alpha
// lies on white paper as in any RGBA file. The classic reading refuses them as before.
TEST(JpegWithAlpha, RgbAndAlphaConvertAsLibtiffDecodesThem) {
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    testing_support::ScratchDir dir;
    // 1 marks associated alpha and 2 unassociated alpha. Each is tried in tiffcp's default layout,
    // in 32 x 16 tiles and in strips of 8 rows.
    for (const std::uint16_t meaning : {1, 2}) {
        for (const char* layout : {"", "-t -w 32 -l 16", "-r 8"}) {
            SCOPED_TRACE(testing::Message() << "ExtraSamples " << meaning << ", " << layout);
            LibtiffImage rgba = testing_support::PatternImage(45, 37, 8, 4, PHOTOMETRIC_RGB, 5 + meaning);
            // The colours become a ramp across the 45 columns while alpha keeps the pattern.
            // Column 10 gets 50, 110 and 170; sums above 255 wrap, so blue in column 44 is 340 -
            // 256 = 84.
            for (std::size_t i = 0; i < rgba.pixels.size(); ++i)
                if (i % 4 != 3) rgba.pixels[i] = static_cast<std::uint8_t>(i / 4 % 45 * 5 + i % 4 * 60);
            rgba.extraSamples = {meaning};
            const std::string plain = dir.File("plain.tif"), coded = dir.File("coded.tif"), decoded = dir.File("decoded.tif");
            ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, rgba));
            // The r in the codec option keeps the samples as RGB instead of converting them to
            // YCbCr.
            ASSERT_TRUE(testing_support::Tiffcp(std::string("-c jpeg:r ") + layout, plain, coded));
            // The reference is libtiff's decoding of the coded file, not the image written first,
            // because JPEG changes the samples and only the decoded ones can match.
            ASSERT_TRUE(testing_support::Tiffcp("-c none -s", coded, decoded));
            const Bytes file = testing_support::ReadFileBytes(coded);
            Runner runner;
            for (const auto& mode : Modes) {
                // The decoded file has alpha too, so it goes through the extended reading like the
                // coded one.
                const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), mode);
                ASSERT_EQ(want.run.status, 0) << want.run.err;
                for (const char* threads : {"1", "4"})
                    ExpectSameRun(runner.Run(file, mode, false, {{"PIXFEED_THREADS", threads}}), want);
            }
            // The expected text names "CCITT 1D/Word", unlike the old-style files above, whose
            // refusal names JPEG.
            ExpectRefused(runner.Run(file, Modes[0], true), 255, CompressionRefusal("CCITT 1D/Word"));
        }
    }
}

}  // namespace
