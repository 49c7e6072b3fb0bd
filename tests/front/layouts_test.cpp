// Tiles, separate planes and wide samples through the built program: the extended
// reading gives what the classic reading gives once libtiff has decoded the file and it
// is stored as 8-bit chunky strips (wide samples narrowed); the classic reading keeps
// its refusals; malformed layouts end with a message, a failing status and no raster.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/tiff_files.h"

namespace {

using front_testing::Cp932;
using front_testing::ExpectRefused;
using front_testing::ExpectSameRun;
using front_testing::Library;
using front_testing::Outcome;
using front_testing::Runner;
using front_testing::Written;
using imgwork::Msg;
using pixfeed::FrontMsg;
using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;
using testing_support::PatternImage;
using testing_support::TiffBuilder;

const std::vector<std::vector<std::string>> Modes = {{"MX210KC"}, {"MX210KM", "7", "5"}};

LibtiffImage Decoded(const Bytes& file) {
    testing_support::ScratchDir dir;
    const std::string path = dir.File("decoded.tif");
    testing_support::WriteFileBytes(path, file);
    return testing_support::ReadWithLibtiff(path);
}

// The 8-bit counterpart of an image libtiff decoded: every sample v of b bits becomes
// the 8-bit value nearest v * 255 / (2^b - 1), rounded half up as a fraction.
LibtiffImage Narrowed(LibtiffImage image) {
    const unsigned bits = image.bitsPerSample;
    if (bits <= 8) return image;
    static_assert(std::endian::native == std::endian::little, "libtiff hands out samples in the host's order");
    const std::size_t count = std::size_t{image.width} * image.samplesPerPixel;
    const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
    Bytes out;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.RowBytes();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t v = 0;
            if (bits == 16 || bits == 24 || bits == 32) {
                std::memcpy(&v, row + i * (bits / 8), bits / 8);
            } else {
                for (unsigned k = 0; k < bits; ++k) {
                    const std::size_t bit = i * bits + k;
                    v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
                }
            }
            out.push_back(static_cast<std::uint8_t>((2 * 255 * v + top) / (2 * top)));
        }
    }
    image.bitsPerSample = 8;
    image.pixels = std::move(out);
    return image;
}

// The classic conversion of the plainly stored counterpart, and the extended one of the
// file, agree.
void ExpectAsPlainCounterpart(const Runner& runner, const Bytes& file, bool bigEndian,
                              const std::vector<std::vector<std::string>>& modes = Modes) {
    LibtiffImage plain = Narrowed(Decoded(file));
    ASSERT_FALSE(plain.pixels.empty());
    plain.bigEndian = bigEndian;
    const Bytes plainFile = Written(plain);
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode[0]);
        const Outcome want = runner.Run(plainFile, mode, !front_testing::HasAlpha(plain));
        ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
        ExpectSameRun(runner.Run(file, mode), want);
    }
}

struct Stored {
    const char* name;
    LibtiffImage image;
};

LibtiffImage Tiled(LibtiffImage image, std::uint32_t width, std::uint32_t length) {
    image.tileWidth = width;
    image.tileLength = length;
    return image;
}
LibtiffImage Planes(LibtiffImage image) {
    image.planar = PLANARCONFIG_SEPARATE;
    return image;
}
LibtiffImage Compressed(LibtiffImage image, std::uint16_t compression, std::uint16_t predictor = 0) {
    image.compression = compression;
    image.predictor = predictor;
    return image;
}
LibtiffImage Strips(LibtiffImage image, std::uint32_t rows) {
    image.rowsPerStrip = rows;
    return image;
}
LibtiffImage WithExtra(LibtiffImage image, std::uint16_t meaning) {
    image.extraSamples = {meaning};
    return image;
}
LibtiffImage AtResolution(LibtiffImage image, double x, double y) {
    image.xResolution = x;
    image.yResolution = y;
    return image;
}

std::vector<Stored> StoredLayouts() {
    LibtiffImage palette = PatternImage(40, 18, 4, 1, PHOTOMETRIC_PALETTE, 9);
    const Bytes map = PatternBytes(16 * 6, 10);
    for (std::size_t i = 0; i < 16 * 3; ++i)
        palette.colorMap.push_back(static_cast<std::uint16_t>(map[2 * i] << 8 | map[2 * i + 1]));
    LibtiffImage big = Tiled(Compressed(PatternImage(35, 20, 16, 3, 2, 14), COMPRESSION_LZW, 2), 16, 16);
    big.bigTiff = true;
    return {
        {"grey 8-bit tiles, edges cropped", Tiled(AtResolution(PatternImage(37, 21, 8, 1, 1, 1), 72, 72), 16, 16)},
        {"grey 8-bit tile longer than the image", Tiled(PatternImage(20, 5, 8, 1, 1, 2), 16, 32)},
        {"RGB 8-bit tiles, LZW with predictor",
         Tiled(Compressed(AtResolution(PatternImage(70, 35, 8, 3, 2, 3), 200, 100), COMPRESSION_LZW, 2), 32, 16)},
        {"RGBA 8-bit separate planes in strips, PackBits",
         Strips(Planes(Compressed(WithExtra(PatternImage(23, 17, 8, 4, 2, 4), EXTRASAMPLE_UNASSALPHA),
                                  COMPRESSION_PACKBITS)),
                5)},
        {"CMYK 8-bit separate planes in tiles, LZW with predictor",
         Tiled(Planes(Compressed(PatternImage(40, 20, 8, 4, PHOTOMETRIC_SEPARATED, 5), COMPRESSION_LZW, 2)), 16, 16)},
        {"grey 16-bit strips, LZW with predictor",
         Strips(Compressed(PatternImage(45, 13, 16, 1, 1, 6), COMPRESSION_LZW, 2), 4)},
        {"RGB 16-bit separate planes in tiles, LZW with predictor",
         Tiled(Planes(Compressed(PatternImage(40, 30, 16, 3, 2, 7), COMPRESSION_LZW, 2)), 16, 16)},
        {"grey and alpha 16-bit tiles", Tiled(WithExtra(PatternImage(33, 18, 16, 2, 1, 8), EXTRASAMPLE_ASSOCALPHA), 16, 16)},
        {"CMYK 16-bit separate planes in strips",
         Strips(Planes(PatternImage(21, 9, 16, 4, PHOTOMETRIC_SEPARATED, 11)), 3)},
        {"grey 12-bit", PatternImage(19, 7, 12, 1, 1, 12)},
        {"grey 24-bit", PatternImage(9, 5, 24, 1, 0, 13)},
        {"RGB 32-bit, LZW with predictor", Compressed(PatternImage(11, 5, 32, 3, 2, 15), COMPRESSION_LZW, 2)},
        {"palette 4-bit tiles, PackBits", Tiled(Compressed(palette, COMPRESSION_PACKBITS), 16, 16)},
        {"bilevel tiles, CCITT RLE", Tiled(Compressed(PatternImage(40, 20, 1, 1, 0, 16), COMPRESSION_CCITTRLE), 16, 16)},
        {"RGB 16-bit tiles in BigTIFF", big},
    };
}

TEST(Layouts, ConvertAsTheirPlainCounterpartsDoInTheClassicReading) {
    Runner runner;
    for (const Stored& stored : StoredLayouts()) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(stored.name) + (bigEndian ? ", big-endian" : ", little-endian"));
            LibtiffImage image = stored.image;
            image.bigEndian = bigEndian;
            const Bytes file = Written(image);
            ExpectAsPlainCounterpart(runner, file, bigEndian);

            // The classic reading refuses the layout, or (for strips of wide samples) the depth.
            const Outcome refused = runner.Run(file, Modes[0], true);
            const bool layout = image.tileWidth != 0 || image.planar == PLANARCONFIG_SEPARATE || image.bigTiff;
            EXPECT_EQ(refused.run.status, image.bigTiff ? 2 : 255);
            EXPECT_EQ(refused.run.out, std::string(pixfeed::Banner) + "\n" +
                                           (image.bigTiff ? Cp932(FrontMsg::InputMissing) : std::string()));
            EXPECT_EQ(refused.run.err,
                      image.bigTiff ? Library(Cp932(Msg::NotTiff))
                                    : layout ? Library(Cp932(Msg::LayoutUnsupported)) : std::string());
            EXPECT_FALSE(refused.raster.has_value());
        }
    }
}

TEST(Layouts, TheDescriptionNamesTheClassTheImageConvertsAs) {
    Runner runner;
    const struct {
        LibtiffImage image;
        const char* className;
    } cases[] = {
        {PatternImage(12, 4, 16, 1, 1, 20), "Class G 8 BitsSample"},
        {PatternImage(12, 4, 16, 3, 2, 21), "Class R"},
        {Tiled(PatternImage(12, 4, 8, 4, PHOTOMETRIC_SEPARATED, 22), 16, 16), "Class S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const Outcome run = runner.Run(Written(c.image), Modes[0]);
        EXPECT_EQ(run.run.status, 0);
        EXPECT_EQ(run.run.out.rfind(runner.Description(12, 4, c.className), 0), 0u) << run.run.out;
    }
}

// Chunks larger than the memory a chunk may hold go through the temporary file (or,
// uncompressed, are read straight from the image file), and pieces larger than a piece
// may hold are decoded row by row.
TEST(Layouts, LargeChunksAndPiecesGiveTheSameRows) {
    Runner runner;
    const Stored cases[] = {
        {"RGB 8-bit, a row of tiles past the chunk memory",
         Tiled(Compressed(PatternImage(3000, 300, 8, 3, 2, 30), COMPRESSION_LZW), 256, 256)},
        {"RGB 16-bit tiles with predictor, a row of them past the chunk memory",
         Tiled(Compressed(PatternImage(3000, 300, 16, 3, 2, 35), COMPRESSION_LZW, 2), 256, 256)},
        {"grey 16-bit, one strip past the piece memory", PatternImage(800, 700, 16, 1, 1, 31)},
        {"RGB 16-bit separate planes, one strip each, past both",
         Planes(Compressed(PatternImage(1000, 800, 16, 3, 2, 32), COMPRESSION_PACKBITS))},
        // Uncompressed, such chunks are gathered from the image file itself.
        {"RGB 8-bit uncompressed tiles past the chunk memory", Tiled(PatternImage(3000, 300, 8, 3, 2, 33), 256, 256)},
        {"RGB 16-bit uncompressed separate planes past the chunk memory",
         Planes(PatternImage(1000, 800, 16, 3, 2, 34))},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAsPlainCounterpart(runner, Written(c.image), false, {Modes[0]});
    }
}

TEST(Layouts, SignedAndFloatingPointSamplesKeepTheClassicRefusal) {
    Runner runner;
    LibtiffImage grey = PatternImage(8, 4, 16, 1, 1, 40);
    grey.sampleFormat = SAMPLEFORMAT_INT;
    LibtiffImage real = PatternImage(8, 4, 32, 1, 1, 41);
    real.sampleFormat = SAMPLEFORMAT_IEEEFP;
    // The extended reading converts them (see the sample forms' tests).
    for (const LibtiffImage& image : {grey, real}) {
        const Outcome run = runner.Run(Written(image), Modes[0], true);
        EXPECT_EQ(run.run.status, 255);
        EXPECT_EQ(run.run.out, std::string(pixfeed::Banner) + "\n");
        EXPECT_EQ(run.run.err, "");
        EXPECT_FALSE(run.raster.has_value());
    }
    // Tiled, they are refused as a layout the classic reading cannot take.
    ExpectRefused(runner.Run(Written(Tiled(real, 16, 16)), Modes[0], true), 255, Cp932(Msg::LayoutUnsupported));
}

// ---- Malformed layouts, built byte by byte ----

struct Entry {
    std::uint16_t tag, type;
    std::vector<std::uint32_t> values;
};

// A 32 x 16 grey image in two 16 x 16 uncompressed tiles; a case changes it.
struct TiledFile {
    bool bigTiff = false;
    std::uint32_t dataAt = 0;
    std::vector<Entry> entries;
    std::optional<std::vector<std::uint64_t>> countsPast32;   // TileByteCounts as LONG8
    bool lastTileCut = false;     // the last tile begins 100 bytes before the file's end

    Entry* Find(std::uint16_t tag) {
        for (Entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    void Set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
        if (Entry* e = Find(tag)) *e = {tag, type, std::move(values)};
        else entries.push_back({tag, type, std::move(values)});
    }
    void Drop(std::uint16_t tag) { std::erase_if(entries, [tag](const Entry& e) { return e.tag == tag; }); }
};

Bytes Build(const std::function<void(TiledFile&)>& damage, bool bigTiff = false,
            std::optional<std::uint32_t> lastTileAt = std::nullopt) {
    TiffBuilder b(false, bigTiff);
    TiledFile f;
    f.bigTiff = bigTiff;
    f.dataAt = b.Data(PatternBytes(512, 50));
    f.entries = {{256, 3, {32}}, {257, 3, {16}}, {258, 3, {8}},   {259, 3, {1}},
                 {262, 3, {1}},  {277, 3, {1}},  {322, 3, {16}},  {323, 3, {16}},
                 {324, 4, {f.dataAt, f.dataAt + 256}}, {325, 4, {256, 256}}};
    damage(f);
    if (lastTileAt) f.Find(324)->values.back() = *lastTileAt;
    for (const Entry& e : f.entries) {
        if (e.tag == 324 && e.values.size() == 1 && e.values[0] == 0xFFFFFFFF) b.RawEntry(324, 4, 2, 0x7FFFFFF0);
        else if (e.tag == 325 && f.countsPast32) b.Entry8(325, 16, *f.countsPast32);
        else b.Entry(e.tag, e.type, e.values);
    }
    Bytes file = b.Build();
    if (f.lastTileCut && !lastTileAt) return Build(damage, bigTiff, static_cast<std::uint32_t>(file.size() - 100));
    return file;
}

std::string StripFailure(int strip) {
    char text[256];
    std::snprintf(text, sizeof text, Cp932(FrontMsg::StripUnreadable).c_str(), strip);
    return text;
}

TEST(Layouts, TheHandBuiltTiledFileConverts) {
    Runner runner;
    const Outcome run = runner.Run(Build([](TiledFile&) {}), Modes[0]);
    ASSERT_EQ(run.run.status, 0) << run.run.out << run.run.err;
    // Tile 0 holds the left half of every row, tile 1 the right half.
    const Bytes pixels = PatternBytes(512, 50);
    ASSERT_GE(run.raster->size(), 512u);
    const std::uint8_t* rows = run.raster->data() + run.raster->size() - 512;
    for (std::size_t y = 0; y < 16; ++y) {
        EXPECT_EQ(0, std::memcmp(rows + 32 * y, pixels.data() + 16 * y, 16)) << y;
        EXPECT_EQ(0, std::memcmp(rows + 32 * y + 16, pixels.data() + 256 + 16 * y, 16)) << y;
    }
}

// Tiles whose sizes are no multiple of 16 are read as libtiff reads them, when each
// tile's row begins on a byte.
TEST(Layouts, TilesOfOtherSizesReadAsLibtiffReadsThem) {
    Runner runner;
    const Bytes file = Build([](TiledFile& f) {
        f.Set(256, 3, {30});
        f.Set(257, 3, {9});
        f.Set(322, 3, {12});
        f.Set(323, 3, {5});
        std::vector<std::uint32_t> offsets, counts;
        for (std::uint32_t i = 0; i < 6; ++i) offsets.push_back(f.dataAt + 60 * i), counts.push_back(60);
        f.Set(324, 4, offsets);
        f.Set(325, 4, counts);
    });
    ExpectAsPlainCounterpart(runner, file, false);
}

struct MalformedCase {
    const char* name;
    std::function<void(TiledFile&)> damage;
    std::string libraryMessage;    // empty: the library says nothing
    std::string frontMessage;      // a failure the front end prints after the description
    bool described;
    bool bigTiff = false;
};

TEST(Layouts, MalformedLayoutsEndWithAMessageAndNoRaster) {
    const std::string layout = Cp932(Msg::LayoutUnsupported);
    const std::string table = Cp932(Msg::StripTableUnreachable);
    const std::string initFailed = Cp932(FrontMsg::WorkAreaInitFailed);
    const std::vector<MalformedCase> cases = {
        {"tile width 0", [](TiledFile& f) { f.Set(322, 3, {0}); }, layout, "", false},
        {"tile length past 65535", [](TiledFile& f) { f.Set(323, 4, {70000}); }, layout, "", false},
        {"no tile length", [](TiledFile& f) { f.Drop(323); }, layout, "", false},
        {"1-bit tiles that split a byte",
         [](TiledFile& f) {
             f.Set(258, 3, {1});
             f.Set(322, 3, {12});
         },
         layout, "", false},
        {"six separate planes",
         [](TiledFile& f) {
             f.Set(277, 3, {6});
             f.Set(258, 3, {8, 8, 8, 8, 8, 8});
             f.Set(284, 3, {2});
         },
         layout, "", false},
        {"separate planes of 1-bit samples",
         [](TiledFile& f) {
             f.Set(277, 3, {2});
             f.Set(258, 3, {1, 1});
             f.Set(284, 3, {2});
         },
         layout, "", false},
        {"the predictor on 12-bit samples",
         [](TiledFile& f) {
             f.Set(258, 3, {12});
             f.Set(259, 3, {5});
             f.Set(317, 3, {2});
         },
         layout, "", false},
        {"a row of more than 2 MiB as the file holds it",
         [](TiledFile& f) {
             f.Set(256, 4, {40000});
             f.Set(258, 3, std::vector<std::uint32_t>(16, 32));
             f.Set(277, 3, {16});
         },
         layout, "", false},
        {"4-bit grey with an extra sample: the row has no room for it",
         [](TiledFile& f) {
             f.Set(258, 3, {4, 4});
             f.Set(277, 3, {2});
         },
         layout, initFailed, true},
        {"tile offsets short of the tiles", [](TiledFile& f) { f.Set(324, 4, {f.dataAt}); }, table, initFailed, true},
        {"tile byte counts short of the tiles", [](TiledFile& f) { f.Set(325, 4, {256}); }, table, initFailed, true},
        {"compressed tiles without byte counts",
         [](TiledFile& f) {
             f.Set(259, 3, {32773});
             f.Drop(325);
         },
         table, initFailed, true},
        {"the tile offsets lie outside the file", [](TiledFile& f) { f.Set(324, 4, {0xFFFFFFFF}); }, table, initFailed,
         true},
        {"separate planes with a plane short",
         [](TiledFile& f) {
             f.Set(277, 3, {3});
             f.Set(258, 3, {8, 8, 8});
             f.Set(262, 3, {2});
             f.Set(284, 3, {2});
             f.Set(324, 4, {f.dataAt, f.dataAt + 256, f.dataAt});
             f.Set(325, 4, {256, 256});
         },
         table, initFailed, true},
        {"a tile outside the file", [](TiledFile& f) { f.Set(324, 4, {f.dataAt, 0x7FFFFF00}); }, "", StripFailure(0),
         true},
        {"a tile cut by the end of the file", [](TiledFile& f) { f.lastTileCut = true; }, "", StripFailure(0), true},
        {"a BigTIFF tile byte count above 2^32",
         [](TiledFile& f) { f.countsPast32 = std::vector<std::uint64_t>{256, 0x100000100}; }, table, StripFailure(0),
         true, true},
    };
    Runner runner;
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = runner.Run(Build(c.damage, c.bigTiff), Modes[0]);
        ExpectRefused(run, 255, c.libraryMessage);
        if (c.libraryMessage.empty()) {
            EXPECT_EQ(run.run.err.find("(IMGWORK"), std::string::npos) << run.run.err;
        }
        EXPECT_EQ(run.run.out.find("Tiff Class") != std::string::npos, c.described) << run.run.out;
        if (!c.frontMessage.empty()) {
            EXPECT_NE(run.run.out.find(c.frontMessage), std::string::npos) << run.run.out;
        }
    }
}

}  // namespace
