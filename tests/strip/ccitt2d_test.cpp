#include "codec/ccitt2d.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "strip/byte_io.h"
#include "tests/strip/bit_strings.h"
#include "tests/strip/raw_strips.h"
#include "tests/support/tiff_files.h"

namespace {

using testing_support::Bytes;

using testing_support::BitBytes;

// The context, tables and lines a caller holds for a strip.
struct Fax2dSetup {
    imgwork::ImgContext ctx;
    imgwork::TIFFIMG handle;
    imgwork::FaxLines lines;
    std::vector<std::string> messages;

    Fax2dSetup() {
        ctx.reporter = [this](const char* text) { messages.push_back(text); };
        handle.ctx = &ctx;
        EXPECT_EQ(imgwork::BuildHuffmanTables(handle), 0);
    }
    template <class Source, class Sink>
    imgwork::DecodeStatus Decode(int compression, const imgwork::FaxParams& params, Source& source, Sink& sink,
                                 std::uint32_t byteCount) {
        return compression == 4
                   ? imgwork::DecodeGroup4(ctx, *imgwork::HuffmanTablesOf(ctx), params, lines, source, sink, byteCount)
                   : imgwork::DecodeGroup3TwoD(ctx, *imgwork::HuffmanTablesOf(ctx), params, lines, source, sink, byteCount);
    }
};

constexpr std::uint8_t Untouched = 0xAA;   // what the sink's memory holds before decoding

// Run patterns as the bilevel colour map sets them.
imgwork::FaxParams Params(std::uint16_t width, std::uint32_t rows, bool blackIsZero, bool lsbFirst,
                          std::uint32_t t4Options = 1) {
    imgwork::FaxParams p;
    p.width = width;
    p.rows = rows;
    p.lsbFirst = lsbFirst;
    p.t4Options = t4Options;
    p.whiteRunByte = blackIsZero ? 0xFF : 0x00;
    p.blackRunByte = blackIsZero ? 0x00 : 0xFF;
    return p;
}

struct TinyCase {
    const char* name;
    int compression;   // 4, or 3 with T4Options 1
    std::uint16_t width;
    std::uint32_t rows;
    bool blackIsZero;
    const char* bits;
    imgwork::DecodeStatus status;
    Bytes out;             // the bytes written, exactly
    const char* message;   // "" for none
};

// Codes used below: V0 1, VR1 011, VL1 010, VR2 000011, VL3 0000010, H 001, P 0001;
// white 2 0111, 4 1011, 6 1110, 8 10011, 0 00110101; black 1 010, 2 11, 3 10, 4 011.
TEST(DecodeFax2d, DecodesTinyStripsToTheExactOutcome) {
    using S = imgwork::DecodeStatus;
    const TinyCase cases[] = {
        {"V0 against the white row above: a white row", 4, 8, 1, false, "1", S::ok, {0x00}, ""},
        {"BlackIsZero paints white 1-bits", 4, 8, 1, true, "1", S::ok, {0xFF}, ""},
        {"width 10: the bits past the width are 0", 4, 10, 2, true, "1 1", S::ok, {0xFF, 0xC0, 0xFF, 0xC0}, ""},
        {"horizontal, then V0 to the end; the next row follows it with V0s", 4, 8, 2, false, "001 0111 11 1 1 1 1",
         S::ok, {0x30, 0x30}, ""},
        {"pass mode keeps the colour: white over a black run", 4, 8, 2, false, "001 0111 11 1  0001 1", S::ok,
         {0x30, 0x00}, ""},
        {"pass mode in black", 4, 8, 3, false, "001 0111 11 1  001 0111 011 1  1 0001 1", S::ok,
         {0x30, 0x3C, 0x3F}, ""},
        {"vertical modes right and left of b1", 4, 8, 2, false, "001 1011 11 1  010 011 1", S::ok, {0x0C, 0x1E},
         ""},
        {"a row starting black: horizontal with white run 0", 4, 8, 2, false, "001 00110101 011 1  1 1 1", S::ok,
         {0xF0, 0xF0}, ""},
        {"VR3 and VL3 reach three pixels past and before b1", 4, 16, 2, false, "001 10011 11 1  0000011 0000010 1",
         S::ok, {0x00, 0xC0, 0x00, 0x18}, ""},
        {"runs of 0 leave two elements that the next row's pass mode stops at", 4, 8, 2, false,
         "001 00110101 0000110111 1  0001 001 0111 11 1", S::ok, {0x00, 0x30}, ""},
        {"a row with more elements than its lines hold", 4, 1, 1, false,
         "001 00110101 0000110111 001 00110101 0000110111 001 00110101 0000110111", S::badCode, {},
         "( 0, 0) : ID 0 Hlen  3 Hcode   1 Decode Runlength 0 \n"},
        {"the end of block ends the strip before its rows", 4, 8, 5, false, "1 000000000001 000000000001", S::ok,
         {0x00}, ""},
        {"decoding stops after the strip's rows", 4, 8, 1, false, "1 001 0111 11 1", S::ok, {0x00}, ""},
        {"the bytes end before a row", 4, 8, 3, false, "1 1", S::truncated, {0x00, 0x00}, ""},
        {"the bytes end inside a row: its pixels so far are put", 4, 16, 1, false, "001 10011 11", S::truncated,
         {0x00, 0xC0}, ""},
        {"the bytes end inside a horizontal run", 4, 16, 2, false, "1 001 10011", S::truncated, {0x00, 0x00}, ""},
        {"a vertical mode past the row", 4, 8, 1, false, "011", S::badCode, {},
         "( 9, 0) : ID 0 Hlen  3 Hcode   3 Decode Runlength 0 \n"},
        {"a vertical mode before the row's start", 4, 8, 2, false, "001 0111 11 1  0000010", S::badCode, {0x30},
         "( 0, 1) : ID 0 Hlen  7 Hcode   2 Decode Runlength 0 \n"},
        {"a vertical mode left of a0", 4, 8, 2, false, "001 1011 11 1  001 0111 010 0000010", S::badCode, {0x0C},
         "( 1, 1) : ID 0 Hlen  7 Hcode   2 Decode Runlength 0 \n"},
        {"horizontal runs past the width", 4, 8, 2, false, "1 001 10011 010", S::badCode, {0x00},
         "( 9, 1) : ID 1 Hlen  3 Hcode   2 Decode Runlength 1 \n"},
        {"the pixels before a broken row's run: whole bytes only", 4, 16, 1, false, "001 1110 11 001 1011 0011",
         S::badCode, {0x03}, "(17, 0) : ID 1 Hlen  4 Hcode   3 Decode Runlength 5 \n"},
        {"an extension code is not decoded", 4, 8, 1, false, "0000001 111", S::badCode, {},
         "( 0, 0) : ID 0 Hlen  7 Hcode   1 Decode Runlength 0 \n"},
        {"an EOL inside a row", 4, 16, 1, false, "001 1011 11 000000000001", S::badCode, {},
         "( 6, 0) : ID 0 Hlen  7 Hcode   0 Decode Runlength 0 \n"},
        {"no white code within 15 bits in a horizontal run", 4, 8, 1, false, "001 000000000000000 1", S::badCode, {},
         "( 0, 0) : ID 0 Hlen 15 Hcode   0 Decode Runlength 0 \n"},
        {"zero bits up to the end are cut off, not bad", 4, 16, 1, false, "001 1011 11 00000", S::truncated,
         {0x0C}, ""},
        {"twelve 0-bits that are no EOL", 4, 8, 4, false, "00000000 00000000 00000000", S::badCode, {},
         "( 0, 0) : ID 0 Hlen  7 Hcode   0 Decode Runlength 0 \n"},
        {"Group 3: a 1-D row, then a 2-D row against it", 3, 8, 2, false,
         "000000000001 1 0111 11 1011  000000000001 0 1 1 1", S::ok, {0x30, 0x30}, ""},
        {"Group 3: fill bits before each EOL", 3, 8, 2, false,
         "0000 000000000001 1 0111 11 1011 00000000000 000000000001 0 010 1 1", S::ok, {0x30, 0x70}, ""},
        {"Group 3: a 2-D first row is coded against white", 3, 8, 1, false, "000000000001 0 001 0111 11 1", S::ok,
         {0x30}, ""},
        {"Group 3: the EOLs of the end of the data after one row", 3, 8, 4, false,
         "000000000001 1 10011 000000000001 1 000000000001 1 000000000001 1", S::ok, {0x00}, ""},
        {"Group 3: a 1-D row past the width", 3, 8, 1, false, "000000000001 1 1011 0011", S::badCode, {},
         "( 9, 0) : ID 1 Hlen  4 Hcode   3 Decode Runlength 5 \n"},
        {"Group 3: no tag bit after the EOL", 3, 8, 1, false, "0000 000000000001", S::truncated, {}, ""},
        {"Group 3: no EOL", 3, 8, 2, false, "1 10011 000", S::truncated, {}, ""},
        {"width 0 decodes nothing", 4, 0, 3, false, "1 1 1", S::ok, {}, ""},
    };
    for (const TinyCase& c : cases) {
        for (const bool lsbFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (lsbFirst ? ", FillOrder 2" : ""));
            Fax2dSetup setup;
            const imgwork::FaxParams params = Params(c.width, c.rows, c.blackIsZero, lsbFirst);
            ASSERT_TRUE(setup.lines.Prepare(c.width));
            const Bytes bytes = BitBytes(c.bits, lsbFirst);
            Bytes memory((std::size_t{c.width} + 7) / 8 * c.rows, Untouched);
            imgwork::PlainSource plain(bytes.data(), bytes.size());
            testing_support::CountingSource<imgwork::PlainSource> source(plain);
            imgwork::MemorySink sink(memory.data(), memory.size());
            EXPECT_EQ(setup.Decode(c.compression, params, source, sink, static_cast<std::uint32_t>(bytes.size())),
                      c.status);
            EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(sink.Written())), c.out);
            EXPECT_LE(source.fetched(), bytes.size());
            EXPECT_EQ(source.askedPastEnd(), 0u);
            if (*c.message == '\0') {
                EXPECT_TRUE(setup.messages.empty()) << setup.messages.front();
            } else {
                ASSERT_EQ(setup.messages.size(), 1u);
                EXPECT_EQ(setup.messages[0], c.message);
            }
        }
    }
}

TEST(DecodeFax2d, StopsAtTheByteCountAndTheSinkAndWithoutLines) {
    Fax2dSetup setup;
    ASSERT_TRUE(setup.lines.Prepare(8));
    const Bytes bytes = BitBytes("1 1 1 1 1 1 1 1  1 1 1 1 1 1 1 1  1 1 1", false);
    Bytes memory(40, Untouched);
    {
        SCOPED_TRACE("the byte count, not the source, ends the strip");
        imgwork::PlainSource plain(bytes.data(), bytes.size());
        testing_support::CountingSource<imgwork::PlainSource> source(plain);
        imgwork::MemorySink sink(memory.data(), memory.size());
        EXPECT_EQ(setup.Decode(4, Params(8, 40, false, false), source, sink, 2), imgwork::DecodeStatus::truncated);
        EXPECT_EQ(sink.Written(), 16u);
        EXPECT_EQ(source.fetched(), 2u);
    }
    {
        SCOPED_TRACE("a full sink ends the strip");
        imgwork::PlainSource source(bytes.data(), bytes.size());
        imgwork::MemorySink sink(memory.data(), 5);
        EXPECT_EQ(setup.Decode(4, Params(8, 40, false, false), source, sink, 3), imgwork::DecodeStatus::ok);
        EXPECT_EQ(sink.Written(), 5u);
    }
    {
        SCOPED_TRACE("lines too short for the width");
        imgwork::PlainSource source(bytes.data(), bytes.size());
        imgwork::MemorySink sink(memory.data(), memory.size());
        EXPECT_EQ(setup.Decode(4, Params(9, 4, false, false), source, sink, 3), imgwork::DecodeStatus::badCode);
        EXPECT_EQ(sink.Written(), 0u);
    }
    EXPECT_TRUE(setup.messages.empty());
}

// ---- files written by libtiff ----

// A scanned page in miniature: rings and slanted strokes (every vertical mode, pass
// modes, long and short horizontal runs), a band of noise, rows all black and all
// white, and a black run longer than 2,560 when the width allows. 1 is black.
Bytes ScanLikePixels(std::uint32_t width, std::uint32_t height) {
    const std::size_t rowBytes = (width + 7) / 8;
    Bytes pixels(rowBytes * height, 0);
    const Bytes noise = testing_support::PatternBytes(rowBytes * 6, width);
    auto set = [&](std::uint32_t x, std::uint32_t y) {
        pixels[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    };
    const std::int64_t cx = width / 2, cy = height / 2, r = (width < height ? width : height) / 3 + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::int64_t dx = x - cx, dy = y - cy, d = dx * dx + dy * dy;
            const bool ring = d <= r * r && d >= (r * 2 / 3) * (r * 2 / 3);
            const bool stroke = (x + y * (1 + y % 4)) % 37 < 3 || (x * 5 + y * 2) % 101 < 4;
            if (ring != stroke) set(x, y);
        }
        if (y % 23 == 5)
            for (std::uint32_t x = 0; x < width; ++x) set(x, y);
        if (y % 23 == 6)
            for (std::size_t b = 0; b < rowBytes; ++b) pixels[y * rowBytes + b] = 0;
        if (y % 29 >= 20 && y % 29 < 26)
            for (std::size_t b = 0; b < rowBytes; ++b) pixels[y * rowBytes + b] = noise[(y % 29 - 20) * rowBytes + b];
        if (y % 31 == 3 && width > 2700)
            for (std::uint32_t x = 50; x < 2700; ++x) set(x, y);
    }
    if (width % 8 != 0)   // the bits past the width are 0 in libtiff's rows
        for (std::uint32_t y = 0; y < height; ++y) pixels[y * rowBytes + rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (width % 8));
    return pixels;
}

// libtiff's rows have 1 for black whatever the photometric; ours have the patterns.
Bytes InOurPatterns(const Bytes& libtiffRows, std::uint32_t width, const imgwork::FaxParams& params) {
    const std::size_t rowBytes = (width + 7) / 8;
    Bytes out(libtiffRows.size(), 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t firstPixel = static_cast<std::uint32_t>(i % rowBytes) * 8;
        const unsigned used = width - firstPixel >= 8 ? 8 : width - firstPixel;
        const auto mask = static_cast<std::uint8_t>(0xFF00u >> used);
        out[i] = static_cast<std::uint8_t>(((libtiffRows[i] & params.blackRunByte) |
                                            (~libtiffRows[i] & params.whiteRunByte)) & mask);
    }
    return out;
}

// Every strip as TIFFReadEncodedStrip decodes it.
std::vector<Bytes> ReadEncodedStripsWithLibtiff(const std::string& path) {
    std::vector<Bytes> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return strips;
    }
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        Bytes strip(static_cast<std::size_t>(TIFFStripSize(tif)));
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
        if (got < 0) ADD_FAILURE() << "libtiff cannot decode strip " << s;
        strip.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        strips.push_back(std::move(strip));
    }
    TIFFClose(tif);
    return strips;
}

struct FileFields {
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0, t4Options = 0;
    std::uint16_t compression = 0, fillOrder = 1, photometric = 0;
};

FileFields ReadFields(const std::string& path) {
    FileFields f;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &f.fillOrder);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &f.t4Options);
    TIFFClose(tif);
    return f;
}

// Decodes every strip of the file from each kind of source and compares it with
// libtiff's decoding of the same strip.
void ExpectStripsMatchLibtiff(const std::string& path) {
    const FileFields f = ReadFields(path);
    ASSERT_TRUE(f.compression == COMPRESSION_CCITTFAX4 || f.compression == COMPRESSION_CCITTFAX3);
    const auto raw = testing_support::ReadRawStripsWithLibtiff(path);
    const auto decoded = ReadEncodedStripsWithLibtiff(path);
    ASSERT_EQ(raw.size(), decoded.size());
    Fax2dSetup setup;
    ASSERT_TRUE(setup.lines.Prepare(static_cast<std::uint16_t>(f.width)));
    const std::size_t rowBytes = (f.width + 7) / 8;
    for (std::size_t s = 0; s < raw.size(); ++s) {
        const imgwork::FaxParams params = Params(static_cast<std::uint16_t>(f.width), raw[s].rows,
                                                 f.photometric == PHOTOMETRIC_MINISBLACK, f.fillOrder == FILLORDER_LSB2MSB,
                                                 f.t4Options);
        const Bytes expected = InOurPatterns(decoded[s], f.width, params);
        ASSERT_EQ(expected.size(), rowBytes * raw[s].rows);
        testing_support::ForEachSource(path, raw[s], [&](auto& source, const std::string& how) {
            SCOPED_TRACE(how + ", strip " + std::to_string(s));
            Bytes out(expected.size(), Untouched);
            imgwork::MemorySink sink(out.data(), out.size());
            EXPECT_EQ(setup.Decode(f.compression == COMPRESSION_CCITTFAX4 ? 4 : 3, params, source, sink,
                                   static_cast<std::uint32_t>(raw[s].bytes.size())),
                      imgwork::DecodeStatus::ok);
            ASSERT_EQ(sink.Written(), out.size());
            for (std::uint32_t y = 0; y < raw[s].rows; ++y) {
                const auto at = static_cast<std::ptrdiff_t>(y * rowBytes);
                const auto next = at + static_cast<std::ptrdiff_t>(rowBytes);
                ASSERT_EQ(Bytes(out.begin() + at, out.begin() + next), Bytes(expected.begin() + at, expected.begin() + next))
                    << "row " << y;
            }
        });
    }
    for (const std::string& m : setup.messages) ADD_FAILURE() << m;
}

struct TiffcpCase {
    const char* name;
    const char* codec;        // tiffcp's -c
    const char* fillOrder;    // tiffcp's -f
    std::uint16_t photometric;
    std::uint32_t width, height, rowsPerStrip;
};

TEST(DecodeFax2d, MatchesLibtiffOnFilesTiffcpWrote) {
    const TiffcpCase cases[] = {
        {"g4, width 1728", "g4", "msb2lsb", PHOTOMETRIC_MINISWHITE, 1728, 120, 0},
        {"g4, FillOrder 2, strips", "g4", "lsb2msb", PHOTOMETRIC_MINISWHITE, 1728, 120, 17},
        {"g4, width 2900: runs past 2,560", "g4", "msb2lsb", PHOTOMETRIC_MINISWHITE, 2900, 70, 0},
        {"g4, width 1", "g4", "lsb2msb", PHOTOMETRIC_MINISWHITE, 1, 40, 9},
        {"g4, width 333, BlackIsZero", "g4", "msb2lsb", PHOTOMETRIC_MINISBLACK, 333, 90, 25},
        {"g3:2d, width 10", "g3:2d", "msb2lsb", PHOTOMETRIC_MINISWHITE, 10, 50, 0},
        {"g3:2d, FillOrder 2, strips", "g3:2d", "lsb2msb", PHOTOMETRIC_MINISWHITE, 1728, 100, 13},
        {"g3:2d:fill, width 2900", "g3:2d:fill", "msb2lsb", PHOTOMETRIC_MINISWHITE, 2900, 64, 20},
        {"g3:2d:fill, FillOrder 2, width 333, BlackIsZero", "g3:2d:fill", "lsb2msb", PHOTOMETRIC_MINISBLACK, 333,
         80, 0},
        {"g3 without tag bits: every row one-dimensional", "g3:fill", "lsb2msb", PHOTOMETRIC_MINISWHITE, 2900, 40, 15},
    };
    testing_support::ScratchDir dir;
    for (const TiffcpCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LibtiffImage image;
        image.width = c.width;
        image.height = c.height;
        image.bitsPerSample = 1;
        image.photometric = c.photometric;
        image.pixels = ScanLikePixels(c.width, c.height);
        // Written uncompressed with 1 for black, whatever the photometric says.
        const std::string plain = dir.File("plain.tif"), coded = dir.File("coded.tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, image));
        std::string command = std::string("tiffcp -c ") + c.codec + " -f " + c.fillOrder;
        if (c.rowsPerStrip != 0) command += " -r " + std::to_string(c.rowsPerStrip);
        command += " '" + plain + "' '" + coded + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const FileFields f = ReadFields(coded);
        ASSERT_EQ(f.fillOrder, std::string(c.fillOrder) == "lsb2msb" ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
        if (std::string(c.codec).starts_with("g3:2d")) {
            ASSERT_EQ(f.t4Options & 1u, 1u);
        }
        ExpectStripsMatchLibtiff(coded);
    }
}

TEST(DecodeFax2d, MatchesLibtiffOnARealGroup4Scan) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the folder of libtiff's test images is absent";
    const std::string path = *fixtures + "/testfax4.tiff";
    if (!testing_support::FileExists(path)) GTEST_SKIP() << "testfax4.tiff is not among the test images";
    ExpectStripsMatchLibtiff(path);
}

}  // namespace
