// Whole images written by libtiff, read through ReadStrip and FetchRow in every mode a
// strip's sizes pick (in memory, streamed, temporary file, straight from the file) and
// compared row by row with what libtiff reads back from the same file: each file on a
// context of its own, and all of them in turn on one context, as one run after another.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/strip/raw_strips.h"
#include "tests/strip/strip_fixture.h"
#include "tests/support/case_name.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using strip_test::Mode;
using strip_test::ReadOutcome;
using testing_support::LibtiffImage;

enum class Pixels {
    runsAndNoise,   // runs and noise in turn, so PackBits uses both kinds of code
    noise,          // PatternBytes
    noiseAndRamp,   // noise with every third byte a ramp: codes long enough to stream LZW strips
};

struct RowsCase {
    const char* name;
    std::uint16_t compression;
    std::uint16_t bits;
    std::uint16_t samples;
    std::uint16_t photometric;
    std::uint32_t width, height, rowsPerStrip;
    Mode mode;
    bool streamed;              // the raw strips go through stream blocks
    Pixels pixels = Pixels::runsAndNoise;
    std::uint16_t predictor = 0;
    std::vector<std::uint16_t> extraSamples = {};
    std::uint16_t fillOrder = 1;
    std::uint32_t t4Options = 0;
    bool bigEndian = false;
    bool macBinary = false;     // the file behind a 128-byte MacBinary header
    double resolution = 72.0;   // both resolutions; 0 for none (a grey image needs them for its class)
    std::uint32_t seed = 0;     // of the pixels; 0: the width
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint16_t Grey = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t Rgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t Palette = PHOTOMETRIC_PALETTE;
constexpr std::uint16_t WhiteIsZero = PHOTOMETRIC_MINISWHITE;
constexpr std::uint16_t BlackIsZero = PHOTOMETRIC_MINISBLACK;

const RowsCase Cases[] = {
    // Decoded strips of 65,535 bytes stay in memory; 65,536 go to the temporary file in
    // the classic reading, and past 1 MiB in the extended one.
    {"uncompressed 65535-byte strips", COMPRESSION_NONE, 8, 1, Grey, 255, 600, 257, Mode::memory, true},
    {"uncompressed 65536-byte strips", COMPRESSION_NONE, 8, 1, Grey, 256, 600, 256, Mode::tempFile, true},
    {"PackBits 65535-byte strips", COMPRESSION_PACKBITS, 8, 1, Grey, 255, 600, 257, Mode::memory, true},
    {"PackBits 65536-byte strips", COMPRESSION_PACKBITS, 8, 1, Grey, 256, 600, 256, Mode::tempFile, true},
    {"uncompressed 1 MiB strips", COMPRESSION_NONE, 8, 1, Grey, 1024, 2100, 1024, Mode::memory, true},
    {"PackBits strips past 1 MiB", COMPRESSION_PACKBITS, 8, 1, Grey, 1024, 2100, 1025, Mode::tempFile, true},
    // Raw strips of 21,503 bytes are read whole; 21,504 a block at a time.
    {"uncompressed 21503-byte strips", COMPRESSION_NONE, 8, 1, Grey, 21503, 3, 1, Mode::memory, false},
    {"uncompressed 21504-byte strips", COMPRESSION_NONE, 8, 1, Grey, 21504, 3, 1, Mode::memory, true},
    {"PackBits small strips", COMPRESSION_PACKBITS, 8, 3, Rgb, 100, 90, 8, Mode::memory, false},
    {"PackBits large strips", COMPRESSION_PACKBITS, 8, 3, Rgb, 2000, 90, 8, Mode::memory, true},
    // One uncompressed strip is read straight from the file; two are not.
    {"uncompressed one strip", COMPRESSION_NONE, 8, 3, Rgb, 100, 60, 60, Mode::direct, false},
    {"uncompressed two strips", COMPRESSION_NONE, 8, 3, Rgb, 100, 60, 59, Mode::memory, false},
    {"PackBits one strip", COMPRESSION_PACKBITS, 8, 3, Rgb, 100, 300, 300, Mode::tempFile, true},
    {"direct rows longer than a block", COMPRESSION_NONE, 8, 1, Grey, 21000, 5, 5, Mode::direct, false},
    {"direct rows longer than AllocLimit", COMPRESSION_NONE, 8, 3, Rgb, 30000, 4, 4, Mode::direct, false},
    {"temporary file rows longer than a block", COMPRESSION_PACKBITS, 8, 1, Grey, 30000, 7, 3, Mode::tempFile,
     true},
    {"big-endian PackBits", COMPRESSION_PACKBITS, 8, 3, Rgb, 300, 100, 30, Mode::memory, false, Pixels::runsAndNoise,
     0, {}, 1, 0, true},
    // Every offset moves by 128 bytes.
    {"PackBits behind a MacBinary header", COMPRESSION_PACKBITS, 8, 3, Rgb, 120, 40, 7, Mode::memory, false,
     Pixels::runsAndNoise, 0, {}, 1, 0, false, true, 0.0, 5},

    // Each decoder into both kinds of sink.
    {"LZW in memory", COMPRESSION_LZW, 8, 1, WhiteIsZero, 255, 600, 257, Mode::memory, true},
    {"LZW to the temporary file", COMPRESSION_LZW, 8, 1, WhiteIsZero, 256, 600, 256, Mode::tempFile, true},
    {"Modified Huffman in memory", COMPRESSION_CCITTRLE, 1, 1, WhiteIsZero, 1728, 100, 30, Mode::memory, false},
    {"Modified Huffman to the temporary file", COMPRESSION_CCITTRLE, 1, 1, WhiteIsZero, 1728, 500, 400,
     Mode::tempFile, true},
    {"Group 3 in memory", COMPRESSION_CCITTFAX3, 1, 1, WhiteIsZero, 1728, 100, 30, Mode::memory, false},
    {"Group 3 to the temporary file", COMPRESSION_CCITTFAX3, 1, 1, WhiteIsZero, 1728, 500, 400, Mode::tempFile,
     true},

    // LZW: the predictor is left in the rows for the converters.
    {"LZW rgb, predictor, streamed to the temporary file", COMPRESSION_LZW, 8, 3, Rgb, 300, 600, 250,
     Mode::tempFile, true, Pixels::noiseAndRamp, 2},
    {"LZW rgba, predictor, in memory", COMPRESSION_LZW, 8, 4, Rgb, 120, 200, 20, Mode::memory, false,
     Pixels::noiseAndRamp, 2, {EXTRASAMPLE_UNASSALPHA}},
    {"LZW palette, streamed into memory", COMPRESSION_LZW, 8, 1, Palette, 1000, 130, 60, Mode::memory, true,
     Pixels::noiseAndRamp},
    {"LZW grey, in memory", COMPRESSION_LZW, 8, 1, Grey, 200, 90, 20, Mode::memory, false, Pixels::noiseAndRamp},

    // CCITT: the handle's fillOrder stays as the file gave it.
    {"Group 3, FillOrder 2, streamed to the temporary file", COMPRESSION_CCITTFAX3, 1, 1, WhiteIsZero, 1728, 900,
     400, Mode::tempFile, true, Pixels::noise, 0, {}, 2, 0, false, false, 200.0},
    {"RLE in memory", COMPRESSION_CCITTRLE, 1, 1, WhiteIsZero, 1728, 100, 30, Mode::memory, false, Pixels::noise, 0,
     {}, 1, 0, false, false, 200.0},
    {"Group 3, fill bits, FillOrder 2, BlackIsZero, streamed", COMPRESSION_CCITTFAX3, 1, 1, BlackIsZero, 2900, 200,
     150, Mode::memory, true, Pixels::noise, 0, {}, 2, GROUP3OPT_FILLBITS, false, false, 200.0},
    {"RLE, FillOrder 2, streamed to the temporary file", COMPRESSION_CCITTRLE, 1, 1, WhiteIsZero, 1000, 800, 700,
     Mode::tempFile, true, Pixels::noise, 0, {}, 2, 0, false, false, 200.0},
    {"Group 3, width 333, in memory", COMPRESSION_CCITTFAX3, 1, 1, WhiteIsZero, 333, 50, 7, Mode::memory, false, Pixels::noise,
     0, {}, 1, 0, false, false, 200.0},

    // The extended reading's decoders, into both kinds of sink; Deflate's predictor is
    // left in the rows, JPEG's grey comes through the same libjpeg as libtiff's.
    {"Deflate in memory", COMPRESSION_ADOBE_DEFLATE, 8, 1, Grey, 255, 600, 257, Mode::memory, true},
    {"Deflate to the temporary file", COMPRESSION_ADOBE_DEFLATE, 8, 1, Grey, 1024, 2100, 1025, Mode::tempFile, true},
    // Strips of more than the temporary file's window, which goes out again and again:
    // too long to gather (two of them, for the workers), and gathered whole.
    {"Deflate strips past the temporary file's window", COMPRESSION_ADOBE_DEFLATE, 8, 1, Grey, 1024, 2200, 1100,
     Mode::tempFile, true, Pixels::noise},
    {"Deflate one strip past the window, gathered whole", COMPRESSION_ADOBE_DEFLATE, 8, 1, Grey, 1024, 1100, 1100,
     Mode::tempFile, true},
    {"Deflate rgb, predictor, small strips", COMPRESSION_ADOBE_DEFLATE, 8, 3, Rgb, 120, 200, 20, Mode::memory, false,
     Pixels::noiseAndRamp, 2},
    {"old-style Deflate palette, predictor", COMPRESSION_DEFLATE, 8, 1, Palette, 300, 90, 30, Mode::memory, false,
     Pixels::noiseAndRamp, 2},
    {"JPEG grey in memory", COMPRESSION_JPEG, 8, 1, Grey, 200, 90, 16, Mode::memory, false, Pixels::noiseAndRamp},
    {"JPEG grey to the temporary file", COMPRESSION_JPEG, 8, 1, Grey, 1024, 1100, 1032, Mode::tempFile, true,
     Pixels::noiseAndRamp},
    {"Group 4 in memory", COMPRESSION_CCITTFAX4, 1, 1, WhiteIsZero, 1728, 100, 30, Mode::memory, false, Pixels::noise,
     0, {}, 1, 0, false, false, 200.0},
    {"Group 4, FillOrder 2, BlackIsZero, streamed to the temporary file", COMPRESSION_CCITTFAX4, 1, 1, BlackIsZero,
     1728, 5200, 4900, Mode::tempFile, true, Pixels::noise, 0, {}, 2, 0, false, false, 200.0},
    {"Group 3 2-D in memory", COMPRESSION_CCITTFAX3, 1, 1, WhiteIsZero, 333, 50, 7, Mode::memory, false, Pixels::noise,
     0, {}, 1, GROUP3OPT_2DENCODING, false, false, 200.0},
    {"Group 3 2-D, fill bits, FillOrder 2, streamed", COMPRESSION_CCITTFAX3, 1, 1, WhiteIsZero, 2900, 200, 150,
     Mode::memory, true, Pixels::noise, 0, {}, 2, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, false, false, 200.0},
    // A 1-bit palette's indices are the rows as libtiff decodes them.
    {"Modified Huffman palette", COMPRESSION_CCITTRLE, 1, 1, Palette, 333, 50, 7, Mode::memory, false, Pixels::noise},
    {"Group 3 palette, FillOrder 2", COMPRESSION_CCITTFAX3, 1, 1, Palette, 333, 50, 7, Mode::memory, false,
     Pixels::noise, 0, {}, 2},
    {"Group 3 2-D palette", COMPRESSION_CCITTFAX3, 1, 1, Palette, 333, 50, 7, Mode::memory, false, Pixels::noise, 0,
     {}, 1, GROUP3OPT_2DENCODING},
    {"Group 4 palette, FillOrder 2", COMPRESSION_CCITTFAX4, 1, 1, Palette, 1728, 100, 30, Mode::memory, false,
     Pixels::noise, 0, {}, 2},
};

Bytes PixelsOf(const RowsCase& c, std::size_t size) {
    const std::uint32_t seed = c.seed != 0 ? c.seed : c.width;
    Bytes noise = testing_support::PatternBytes(size, seed);
    if (c.pixels == Pixels::noise) return noise;
    if (c.pixels == Pixels::noiseAndRamp) {
        for (std::size_t i = 0; i < size; i += 3) noise[i] = static_cast<std::uint8_t>(i / 97);
        return noise;
    }
    Bytes pixels(size);
    for (std::size_t i = 0; i < size; ++i) pixels[i] = (i / 50) % 2 == 0 ? noise[i] : static_cast<std::uint8_t>(i / 300);
    return pixels;
}

// Writes the case's file (wrapped when it asks for MacBinary) and returns the path of
// the plain file libtiff reads back.
std::string WriteCase(const RowsCase& c, const std::string& path) {
    LibtiffImage image;
    image.width = c.width;
    image.height = c.height;
    image.bitsPerSample = c.bits;
    image.samplesPerPixel = c.samples;
    image.photometric = c.photometric;
    image.compression = c.compression;
    image.rowsPerStrip = c.rowsPerStrip;
    image.predictor = c.predictor;
    image.extraSamples = c.extraSamples;
    image.fillOrder = c.fillOrder;
    image.t4Options = c.t4Options;
    image.bigEndian = c.bigEndian;
    if (c.resolution != 0.0) {
        image.xResolution = c.resolution;
        image.yResolution = c.resolution;
    }
    if (c.photometric == Palette)
        for (unsigned k = 0; k < 3u << c.bits; ++k) image.colorMap.push_back(static_cast<std::uint16_t>(k * 257));
    image.pixels = PixelsOf(c, std::size_t{image.RowBytes()} * c.height);
    const std::string plain = c.macBinary ? path + ".plain" : path;
    EXPECT_TRUE(testing_support::WriteWithLibtiff(plain, image));
    if (c.macBinary) {
        Bytes wrapped(128, 0);
        wrapped[1] = 9;
        const Bytes file = testing_support::ReadFileBytes(plain);
        wrapped.insert(wrapped.end(), file.begin(), file.end());
        testing_support::WriteFileBytes(path, wrapped);
    }
    return plain;
}

// A case's mode is the classic reading's, which holds decoded strips of up to 65,535
// bytes in memory; the extended reading holds them up to 1 MiB.
Mode ModeIn(const RowsCase& c, imgwork::Reading reading) {
    const std::uint64_t stripBytes =
        std::uint64_t{(c.width * c.bits * c.samples + 7u) / 8u} * std::min(c.rowsPerStrip, c.height);
    if (c.mode == Mode::tempFile && reading == imgwork::Reading::Extended && stripBytes <= imgwork::ExtendedStripLimit)
        return Mode::memory;
    return c.mode;
}

// A case's streamed is the classic reading's; the extended one reads strips of up to
// ExtendedWholeStripLimit bytes whole.
bool StreamedIn(const RowsCase& c, imgwork::Reading reading, const std::string& path) {
    if (reading == imgwork::Reading::Classic || !c.streamed) return c.streamed;
    std::size_t largest = 0;
    for (const auto& strip : testing_support::ReadRawStripsWithLibtiff(path)) largest = std::max(largest, strip.bytes.size());
    return largest > imgwork::ExtendedWholeStripLimit;
}

// The readings a case is read in: the extended one, and the classic one too where a
// strip goes to the temporary file and the classic reading knows its compression.
std::vector<imgwork::Reading> ReadingsOf(const RowsCase& c) {
    const bool classic = c.compression == COMPRESSION_NONE || c.compression == COMPRESSION_PACKBITS ||
                         c.compression == COMPRESSION_LZW || c.compression == COMPRESSION_CCITTRLE ||
                         (c.compression == COMPRESSION_CCITTFAX3 && (c.t4Options & GROUP3OPT_2DENCODING) == 0);
    if (c.mode == Mode::tempFile && classic) return {imgwork::Reading::Extended, imgwork::Reading::Classic};
    return {imgwork::Reading::Extended};
}

// Reads the file through the library and compares every row with libtiff's.
void ExpectReadLikeLibtiff(const RowsCase& c, Library& lib, const std::string& path, const std::string& plain) {
    const ReadOutcome out = strip_test::ReadThroughLibrary(lib, path);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.mode, ModeIn(c, lib.ctx.reading));
    EXPECT_EQ(out.streamed, StreamedIn(c, lib.ctx.reading, path));
    EXPECT_EQ(out.fillOrder, c.fillOrder);
    const std::vector<Bytes> expected = testing_support::ReadRowsWithLibtiff(plain);
    ASSERT_EQ(out.rows.size(), expected.size());
    const std::size_t rowBytes = expected.empty() ? 0 : expected[0].size();
    for (std::size_t y = 0; y < expected.size(); ++y) {
        Bytes row = out.rows[y];
        if (c.predictor == PREDICTOR_HORIZONTAL) testing_support::UndoHorizontalDifferencing(row, rowBytes, c.samples);
        ASSERT_EQ(row, expected[y]) << "row " << y;
    }
    EXPECT_TRUE(lib.messages.empty());
}

class LibtiffRows : public testing::TestWithParam<RowsCase> {};

TEST_P(LibtiffRows, ReadLikeLibtiff) {
    const RowsCase& c = GetParam();
    testing_support::ScratchDir dir;
    strip_test::ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    const std::string path = dir.File("image.tif");
    const std::string plain = WriteCase(c, path);
    for (const imgwork::Reading reading : ReadingsOf(c)) {
        SCOPED_TRACE(reading == imgwork::Reading::Classic ? "classic" : "extended");
        Library lib;
        lib.ctx.reading = reading;
        ExpectReadLikeLibtiff(c, lib, path, plain);
    }
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LibtiffRows, testing::ValuesIn(Cases), testing_support::NameOfCase());

// One context reads every file in turn: nothing of a file (its fill order, decoder
// tables, temporary file) carries over into the next.
TEST(LibtiffRowsInTurn, ReadLikeLibtiffOnOneContext) {
    testing_support::ScratchDir dir;
    strip_test::ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    Library lib;
    for (const RowsCase& c : Cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(testing_support::CaseName(c.name) + ".tif");
        const std::string plain = WriteCase(c, path);
        ExpectReadLikeLibtiff(c, lib, path, plain);
    }
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
}

// The classic reading reads the one-dimensional CCITT palettes as the extended one does.
TEST(LibtiffRowsClassic, ReadOneDimensionalCcittPalettesLikeLibtiff) {
    testing_support::ScratchDir dir;
    for (const RowsCase& c : Cases) {
        const bool oneD = c.compression == COMPRESSION_CCITTRLE ||
                          (c.compression == COMPRESSION_CCITTFAX3 && (c.t4Options & GROUP3OPT_2DENCODING) == 0);
        if (c.photometric != Palette || !oneD) continue;
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(testing_support::CaseName(c.name) + ".tif");
        const std::string plain = WriteCase(c, path);
        Library lib;
        lib.ctx.reading = imgwork::Reading::Classic;
        ExpectReadLikeLibtiff(c, lib, path, plain);
    }
}

// A damaged tile shows in its chunk's status, whether this thread or a worker read it;
// the chunks before and after it end cleanly.
TEST(LibtiffTiles, KeepEachChunksStatus) {
    testing_support::ScratchDir dir;
    LibtiffImage image = testing_support::PatternImage(64, 48, 8, 1, Grey);
    image.compression = COMPRESSION_LZW;
    image.tileWidth = 16;
    image.tileLength = 16;
    image.xResolution = image.yResolution = 72.0;
    const std::string path = dir.File("tiles.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
    // The second row of tiles' first tile starts with a code past the empty table.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint64_t* offsets = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets), 1);
    const std::uint64_t damaged = offsets[4];
    TIFFClose(tif);
    Bytes file = testing_support::ReadFileBytes(path);
    file[damaged] = 0xFF;
    file[damaged + 1] = 0xFF;
    testing_support::WriteFileBytes(path, file);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Library lib;
        lib.ctx.threads = threads;
        const strip_test::ReadOutcome out = strip_test::ReadThroughLibrary(lib, path);
        EXPECT_EQ(out.status, 0);
        using imgwork::DecodeStatus;
        EXPECT_EQ(out.strips, (std::vector<DecodeStatus>{DecodeStatus::ok, DecodeStatus::badCode, DecodeStatus::ok}));
    }
}

}  // namespace
