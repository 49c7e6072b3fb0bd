// Old-style JPEG files without a whole JPEG stream, and JPEG with RGB and alpha, run
// through the built program and compared with libtiff's rendering of the same files.
// The old-style files are made here from streams libjpeg wrote: each strip or tile
// one stream, split into the tables the tags point at and the scan data the strips
// hold, as the old writers stored them.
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
#include "tests/support/libjpeg_stream.h"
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

const std::vector<std::vector<std::string>> Modes = {{"MX210KC"}, {"MX210KM", "5", "3"}};

std::string CompressionRefusal(const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, Cp932(imgwork::Msg::CompressionUnsupported).c_str(), name);
    return text;
}

bool HaveTiff2rgba() { return std::system("command -v tiff2rgba >/dev/null 2>&1") == 0; }

// tiff2rgba's rendering of the file, as RGB without its alpha, or as grey from its red.
Bytes RenderedByTiff2rgba(const Bytes& file, bool grey = false) {
    testing_support::ScratchDir dir;
    const std::string in = dir.File("in.tif"), out = dir.File("rgb.tif");
    testing_support::WriteFileBytes(in, file);
    const std::string command = "tiff2rgba -n -c none '" + in + "' '" + out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !testing_support::FileExists(out)) return {};
    if (!grey) return testing_support::ReadFileBytes(out);
    LibtiffImage image = testing_support::ReadWithLibtiff(out);
    Bytes red;
    for (std::size_t at = 0; at < image.pixels.size(); at += 3) red.push_back(image.pixels[at]);
    image.pixels = red;
    image.samplesPerPixel = 1;
    image.photometric = PHOTOMETRIC_MINISBLACK;
    return front_testing::Written(image);
}

// The file converts as libtiff's rendering of it does, in both modes, at one thread and
// at four.
void ExpectConvertsAsRendered(const Bytes& file, const Bytes& rendered) {
    ASSERT_FALSE(rendered.empty()) << "libtiff rendered nothing";
    Runner runner;
    for (const auto& mode : Modes) {
        SCOPED_TRACE(mode[0]);
        const Outcome want = runner.Run(rendered, mode);
        ASSERT_EQ(want.run.status, 0) << want.run.err;
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            ExpectSameRun(runner.Run(file, mode, false, {{"PIXFEED_THREADS", threads}}), want);
        }
    }
}

// ---- Old-style files made from libjpeg's streams ----

struct Shape {
    std::uint32_t width, height;
    unsigned components;   // 1: grey; 3: YCbCr
    unsigned subH, subV;   // luma samples to a chroma sample
    std::uint32_t pieceWidth, pieceRows;
    bool tiled;
    unsigned restart;      // MCUs between restart markers; 0: none
};

// One piece, pieceWidth x rows of samples as stored, as libjpeg writes it baseline.
Bytes LibjpegStream(const Shape& s, const Bytes& samples, std::uint32_t rows) {
    return testing_support::JpegByLibjpeg(samples, s.pieceWidth, rows, static_cast<int>(s.components),
                                          [&](jpeg_compress_struct& cinfo) {
                                              jpeg_set_quality(&cinfo, 80, TRUE);
                                              cinfo.write_JFIF_header = FALSE;
                                              cinfo.restart_interval = s.restart;
                                              if (s.components == 3) {
                                                  cinfo.comp_info[0].h_samp_factor = static_cast<int>(s.subH);
                                                  cinfo.comp_info[0].v_samp_factor = static_cast<int>(s.subV);
                                              }
                                          });
}

// A libjpeg stream taken apart: its tables, each component's table numbers, and its
// scan header and scan data.
struct StreamParts {
    std::map<unsigned, Bytes> quant;                // number: 64 bytes
    std::map<unsigned, Bytes> huffman;              // class << 4 | number: counts and values
    std::vector<unsigned> quantOf, dcOf, acOf;      // per component
    Bytes tablesSegments;                           // its DQT and DHT segments as they stand
    Bytes scanHeader, scanData;
};

StreamParts Split(const Bytes& jpeg) {
    StreamParts p;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        const std::uint8_t* body = jpeg.data() + at + 4;
        const std::size_t bodySize = length - 2;
        if (marker == 0xDB || marker == 0xC4)
            p.tablesSegments.insert(p.tablesSegments.end(), jpeg.begin() + static_cast<long>(at),
                                    jpeg.begin() + static_cast<long>(at + 2 + length));
        if (marker == 0xDB) {
            for (std::size_t i = 0; i + 65 <= bodySize; i += 65) p.quant[body[i] & 15] = Bytes(body + i + 1, body + i + 65);
        } else if (marker == 0xC4) {
            for (std::size_t i = 0; i + 17 <= bodySize;) {
                std::size_t values = 0;
                for (int k = 0; k < 16; ++k) values += body[i + 1 + k];
                p.huffman[body[i]] = Bytes(body + i + 1, body + i + 17 + values);
                i += 17 + values;
            }
        } else if (marker == 0xC0) {
            for (unsigned c = 0; c < body[5]; ++c) p.quantOf.push_back(body[6 + 3 * c + 2]);
        } else if (marker == 0xDA) {
            for (unsigned c = 0; c < body[0]; ++c) {
                p.dcOf.push_back(body[2 + 2 * c] >> 4);
                p.acOf.push_back(body[2 + 2 * c] & 15);
            }
            p.scanHeader.assign(jpeg.begin() + static_cast<long>(at), jpeg.begin() + static_cast<long>(at + 2 + length));
            p.scanData.assign(jpeg.begin() + static_cast<long>(at + 2 + length), jpeg.end() - 2);   // less its EOI
            break;
        }
        at += 2 + length;
    }
    return p;
}

// How the old-style file holds its tables and strips.
struct Storage {
    bool scanHeaderFirst = false;      // the first piece begins with the scan header
    bool interchange = false;          // JPEGInterchangeFormat holds the tables and a frame header
    bool tableTags = true;             // JPEGQTables, JPEGDCTables and JPEGACTables point at the tables
    // ReferenceBlackWhite of studio range, as rationals (5, with YCbCrCoefficients) or
    // whole numbers (4); 0: neither tag.
    std::uint16_t referenceType = 0;
};

// The samples of piece k, cut from an image of smooth gradients with a noisy band; a
// tile past the image's edge is filled with its last samples.
Bytes PieceSamples(const Shape& s, std::uint32_t k, std::uint32_t rows, std::uint32_t seed) {
    const std::uint32_t across = s.tiled ? (s.width + s.pieceWidth - 1) / s.pieceWidth : 1;
    const std::uint32_t x0 = k % across * s.pieceWidth, y0 = k / across * s.pieceRows;
    const Bytes noise = testing_support::PatternBytes(std::size_t{s.pieceWidth} * rows * s.components, seed + k);
    Bytes out;
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < s.pieceWidth; ++x) {
            const std::uint32_t ix = std::min(x0 + x, s.width - 1), iy = std::min(y0 + y, s.height - 1);
            for (unsigned c = 0; c < s.components; ++c) {
                const std::size_t at = (std::size_t{y} * s.pieceWidth + x) * s.components + c;
                out.push_back(iy % 11 == 5 ? noise[at] : static_cast<std::uint8_t>(ix * 3 + iy * 2 + c * 70 + seed));
            }
        }
    return out;
}

Bytes OldStyleFile(const Shape& s, const Storage& how, std::uint32_t seed = 1) {
    const std::uint32_t across = s.tiled ? (s.width + s.pieceWidth - 1) / s.pieceWidth : 1;
    const std::uint32_t down = (s.height + s.pieceRows - 1) / s.pieceRows;
    std::vector<StreamParts> pieces;
    for (std::uint32_t k = 0; k < across * down; ++k) {
        // A strip holds its rows; a tile is stored whole.
        const std::uint32_t rows = s.tiled ? s.pieceRows : std::min(s.pieceRows, s.height - k * s.pieceRows);
        pieces.push_back(Split(LibjpegStream(s, PieceSamples(s, k, rows, seed), rows)));
    }
    const StreamParts& first = pieces.front();
    TiffBuilder b;
    std::map<unsigned, std::uint32_t> quantAt, huffmanAt;
    for (const auto& [n, t] : first.quant) quantAt[n] = b.Data(t);
    for (const auto& [n, t] : first.huffman) huffmanAt[n] = b.Data(t);
    std::uint32_t interchangeAt = 0, interchangeSize = 0;
    if (how.interchange) {
        // Tables and a frame header for the whole image, no scan.
        Bytes header = {0xFF, 0xD8};
        header.insert(header.end(), first.tablesSegments.begin(), first.tablesSegments.end());
        const std::uint8_t n = static_cast<std::uint8_t>(s.components);
        Bytes frame = {0xFF, 0xC0, 0, static_cast<std::uint8_t>(8 + 3 * n), 8,
                       static_cast<std::uint8_t>(s.height >> 8), static_cast<std::uint8_t>(s.height),
                       static_cast<std::uint8_t>(s.width >> 8), static_cast<std::uint8_t>(s.width), n};
        for (unsigned c = 0; c < n; ++c)
            frame.insert(frame.end(), {static_cast<std::uint8_t>(c + 1),
                                       static_cast<std::uint8_t>(c == 0 ? s.subH << 4 | s.subV : 0x11),
                                       static_cast<std::uint8_t>(first.quantOf[c])});
        header.insert(header.end(), frame.begin(), frame.end());
        interchangeAt = b.Data(header);
        interchangeSize = static_cast<std::uint32_t>(header.size());
    }
    std::vector<std::uint32_t> offsets, counts;
    for (const StreamParts& p : pieces) {
        Bytes stored = how.scanHeaderFirst && &p == &first ? p.scanHeader : Bytes{};
        stored.insert(stored.end(), p.scanData.begin(), p.scanData.end());
        offsets.push_back(b.Data(stored));
        counts.push_back(static_cast<std::uint32_t>(stored.size()));
    }
    const std::vector<std::uint32_t> bits(s.components, 8);
    b.Entry(256, 3, {s.width}).Entry(257, 3, {s.height}).Entry(258, 3, bits).Entry(259, 3, {6});
    b.Entry(262, 3, {s.components == 1 ? 1u : 6u});
    if (!s.tiled) b.Entry(273, 4, offsets);
    b.Entry(277, 3, {s.components});
    if (!s.tiled) b.Entry(278, 3, {s.pieceRows}).Entry(279, 4, counts);
    b.Entry(282, 5, {72, 1}).Entry(283, 5, {72, 1}).Entry(296, 3, {2});
    if (s.tiled) b.Entry(322, 3, {s.pieceWidth}).Entry(323, 3, {s.pieceRows}).Entry(324, 4, offsets).Entry(325, 4, counts);
    b.Entry(512, 3, {1});
    if (how.interchange) b.Entry(513, 4, {interchangeAt}).Entry(514, 4, {interchangeSize});
    if (s.restart != 0) b.Entry(515, 3, {s.restart});
    if (how.tableTags) {
        std::vector<std::uint32_t> q, dc, ac;
        for (unsigned c = 0; c < s.components; ++c) {
            q.push_back(quantAt[first.quantOf[c]]);
            dc.push_back(huffmanAt[first.dcOf[c]]);
            ac.push_back(huffmanAt[0x10 | first.acOf[c]]);
        }
        b.Entry(519, 4, q).Entry(520, 4, dc).Entry(521, 4, ac);
    }
    if (how.referenceType == 5) b.Entry(529, 5, {299, 1000, 587, 1000, 114, 1000});
    if (s.components == 3) b.Entry(530, 3, {s.subH, s.subV});
    if (how.referenceType == 5) b.Entry(532, 5, {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1});
    // libtiff reads a ReferenceBlackWhite of whole numbers as well.
    if (how.referenceType == 4) b.Entry(532, 4, {16, 235, 128, 240, 128, 240});
    return b.Build();
}

struct RebuiltCase {
    const char* name;
    Shape shape;
    Storage storage;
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
         {50, 30, 3, 2, 1, 50, 8, false, 0}, {true, true, false, 0}},
        {"YCbCr 2 x 1, the same with table tags besides", {50, 30, 3, 2, 1, 50, 8, false, 0}, {true, true, true, 0}},
        {"YCbCr 1 x 1, studio range as rationals", {33, 20, 3, 1, 1, 33, 8, false, 0}, {false, false, true, 5}},
        {"YCbCr 4 x 2, studio range as longs", {45, 37, 3, 4, 2, 45, 16, false, 0}, {false, false, true, 4}},
        {"YCbCr 2 x 2, tiles cut by the edges", {30, 50, 3, 2, 2, 32, 32, true, 0}, {}},
        {"grey tiles", {16, 40, 1, 1, 1, 16, 16, true, 0}, {}},
    };
    for (const RebuiltCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = OldStyleFile(c.shape, c.storage);
        ExpectConvertsAsRendered(file, RenderedByTiff2rgba(file, c.shape.components == 1));
        const Outcome classic = Runner().Run(file, Modes[0], true);
        ExpectRefused(classic, 255, CompressionRefusal("JPEG"));
    }
}

// What cannot be rebuilt fails with a message and no raster, never a crash.
TEST(OldStyleJpeg, BrokenTablesAndScansEndWithAMessageAndNoRaster) {
    const Shape shape{40, 24, 3, 2, 2, 40, 16, false, 0};
    const Bytes good = OldStyleFile(shape, {});
    // The first entry of a tag's offsets, and its data.
    const auto valuesOf = [](const Bytes& file, std::uint16_t tag) {
        const std::uint32_t dir = file[4] | file[5] << 8 | file[6] << 16 | std::uint32_t{file[7]} << 24;
        const unsigned n = file[dir] | file[dir + 1] << 8;
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t e = dir + 2 + 12 * i;
            if ((file[e] | file[e + 1] << 8) == tag) return e;
        }
        return std::size_t{0};
    };
    const auto changed = [&](std::uint16_t tag, const std::function<void(Bytes&, std::size_t entry)>& change) {
        Bytes file = good;
        const std::size_t e = valuesOf(file, tag);
        EXPECT_NE(e, 0u) << tag;
        if (e != 0) change(file, e);
        return file;
    };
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
    const std::vector<BrokenCase> cases = {
        {"quantisation table past the file's end",
         changed(519, [&](Bytes& f, std::size_t e) { putLong(f, longAt(f, e + 8), static_cast<std::uint32_t>(f.size()) - 10); }),
         CompressionRefusal("JPEG")},
        {"Huffman counts that add up past 256",
         changed(521, [&](Bytes& f, std::size_t e) {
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
        {"12-bit samples", changed(258, [&](Bytes& f, std::size_t e) {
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
    for (const std::uint16_t meaning : {1, 2}) {
        for (const char* layout : {"", "-t -w 32 -l 16", "-r 8"}) {
            SCOPED_TRACE(testing::Message() << "ExtraSamples " << meaning << ", " << layout);
            LibtiffImage rgba = testing_support::PatternImage(45, 37, 8, 4, PHOTOMETRIC_RGB, 5 + meaning);
            for (std::size_t i = 0; i < rgba.pixels.size(); ++i)
                if (i % 4 != 3) rgba.pixels[i] = static_cast<std::uint8_t>(i / 4 % 45 * 5 + i % 4 * 60);
            rgba.extraSamples = {meaning};
            const std::string plain = dir.File("plain.tif"), coded = dir.File("coded.tif"), decoded = dir.File("decoded.tif");
            ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, rgba));
            ASSERT_TRUE(testing_support::Tiffcp(std::string("-c jpeg:r ") + layout, plain, coded));
            ASSERT_TRUE(testing_support::Tiffcp("-c none -s", coded, decoded));
            const Bytes file = testing_support::ReadFileBytes(coded);
            Runner runner;
            for (const auto& mode : Modes) {
                const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), mode);
                ASSERT_EQ(want.run.status, 0) << want.run.err;
                for (const char* threads : {"1", "4"})
                    ExpectSameRun(runner.Run(file, mode, false, {{"PIXFEED_THREADS", threads}}), want);
            }
            ExpectRefused(runner.Run(file, Modes[0], true), 255, CompressionRefusal("CCITT 1D/Word"));
        }
    }
}

}  // namespace
