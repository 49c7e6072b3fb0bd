/*
 * Checks the CCITT fax decoders in two ways. Short strips spelled out as bits are decoded from
 * memory, and the status, the bytes written, the message reported and the number of bytes fetched
 * are compared with a table. Then images are written with libtiff, and their raw strips are
 * decoded from several kinds of source and compared with the rows libtiff itself reads back. Both
 * ways go through one setup object, which must build the Huffman tables before a decoder runs and
 * which collects the messages the decoder reports.
 */
#include "codec/ccitt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "strip/byte_io.h"
#include "tests/strip/bit_strings.h"
#include "tests/strip/raw_strips.h"
#include "tests/support/tiff_files.h"

namespace {

using imgwork::DecodeStatus;
using testing_support::Bytes;

using testing_support::BitBytes;

// A context and handle as ReadStrip sees them for a bilevel strip.
struct FaxSetup {
    imgwork::ImgContext ctx;
    imgwork::TIFFIMG handle;
    std::vector<std::string> messages;

    // The reporter captures this object and the handle points at its ctx member, so a setup has to
    // stay where it was built: a copy would still report into, and read tables through, the old
    // object.
    FaxSetup(std::uint16_t width, std::uint32_t rowsPerStrip, bool blackIsZero, std::uint16_t fillOrder) {
        ctx.reporter = [this](const char* text) { messages.push_back(text); };
        // The classic reading's runs: white comes out white whatever the photometric.
        ctx.reading = imgwork::Reading::Classic;
        handle.ctx = &ctx;
        handle.imageWidth = width;
        handle.rowsPerStrip = rowsPerStrip;
        handle.fillOrder = fillOrder;
        handle.photometric = blackIsZero ? 1 : 0;
        // The tables end up reachable from the context, so ctx has to be linked to the handle
        // first. A constructor cannot use the ASSERT macros, which return a value-less result from
        // the function.
        EXPECT_EQ(imgwork::BuildHuffmanTables(handle), 0);
    }
};

constexpr std::uint8_t Untouched = 0xAA;   // what the sink's memory holds before decoding

// One strip and its outcome. Compression 2 picks Modified Huffman and another value Group 3;
// result 0 stands for ok and another value for badCode.
struct FaxCase {
    const char* name;
    int compression;
    std::uint16_t width;
    std::uint32_t rowsPerStrip;
    bool blackIsZero;
    std::uint16_t fillOrder;
    const char* bits;
    // Size of the sink in bytes, given separately from width and rowsPerStrip so that a case can
    // make the sink fill before the rows run out.
    std::size_t capacity;
    int result;
    Bytes out;                  // the bytes written, exactly
    const char* message;        // "" for none
    std::optional<std::uint32_t> byteCount = std::nullopt;   // default: all the bytes
};

TEST(DecodeFax, DecodesTinyStripsToTheExactOutcome) {
    // 2620 pixels need 327 whole bytes and 4 more bits. White is 1 under BlackIsZero, so the last
    // byte is 0xF0: four white pixels, then four unused bits left 0.
    const Bytes allWhite2620 = [] {
        Bytes b(327, 0xFF);
        b.push_back(0xF0);
        return b;
    }();
    // Messages give the column reached, the row, the colour (0 white, 1 black), the length and
    // value of the last code, and the run summed so far. For the EOL inside a row, 8 white pixels
    // are followed by 2624 + 8 = 2632 black ones, which puts the column at 2640. What is written
    // depends on how a row breaks off: four white pixels before the bytes end give 0xF0, but the
    // same four before a bad code give nothing, and a make-up run without its terminating code
    // paints nothing.
    const FaxCase cases[] = {
        {"a row that starts black starts with white run 0", 2, 8, 1, false, 1, "00110101 000101", 1, 0,
         {0xFF}, ""},
        {"2560 + 60 white is one run", 2, 2620, 1, true, 1, "000000011111 01001011", 328, 0, allWhite2620, ""},
        {"white with WhiteIsZero", 2, 8, 1, false, 1, "10011", 1, 0, {0x00}, ""},
        {"white with BlackIsZero", 2, 8, 1, true, 1, "10011", 1, 0, {0xFF}, ""},
        {"width 10: two bytes a row, unused bits 0", 2, 10, 2, false, 1, "0111 000101 000000 00111", 4, 0,
         {0x3F, 0xC0, 0x00, 0x00}, ""},
        {"FillOrder 2 bytes are read least significant bit first", 2, 10, 2, false, 2,
         "0111 000101 000000 00111", 4, 0, {0x3F, 0xC0, 0x00, 0x00}, ""},
        {"stray bits at a row's end are dropped", 2, 8, 2, false, 1, "10011 111 00110101 000101", 2, 0,
         {0x00, 0xFF}, ""},
        {"a row that fills its width ends there", 3, 8, 2, false, 1,
         "000000000001 10011 000000000001 00110101 000101", 2, 0, {0x00, 0xFF}, ""},
        {"fill bits before an EOL are skipped", 3, 8, 2, false, 1,
         "0000 000000000001 10011 0000000 000000000001 00110101 000101", 2, 0, {0x00, 0xFF}, ""},
        {"FillOrder 2 with EOLs", 3, 8, 2, false, 2, "000000000001 10011 000000000001 00110101 000101", 2, 0,
         {0x00, 0xFF}, ""},
        {"an EOL inside a row is a make-up run of 2624", 3, 16, 1, false, 1,
         "000000000001 10011 000000000001 000101", 2, -1, {0x00},
         "(2640, 0) : ID 1 Hlen  6 Hcode   5 Decode Runlength 2632 \n"},
        {"runs past the row's width", 2, 8, 2, false, 1, "10011 000 00111", 2, -1, {0x00},
         "(10, 1) : ID 0 Hlen  5 Hcode   7 Decode Runlength 10 \n"},
        {"make-up runs count towards the run past the width", 2, 70, 1, false, 1, "11011 01000", 9, -1, {},
         "(75, 0) : ID 0 Hlen  5 Hcode   8 Decode Runlength 75 \n"},
        {"no code within 15 bits", 2, 8, 1, false, 1, "00000000 00000000", 1, -1, {},
         "( 0, 0) : ID 0 Hlen 15 Hcode   0 Decode Runlength 0 \n"},
        {"no black code within 15 bits", 2, 16, 1, false, 1, "1011 000000000000000", 2, -1, {},
         "( 4, 0) : ID 1 Hlen 15 Hcode   0 Decode Runlength 0 \n"},
        {"an EOL search that never ends", 3, 8, 5, false, 1, "00000000 00000000 00000000", 5, 0, {}, ""},
        {"a 1-bit after fewer than 11 0-bits: 11 more do not end the search", 3, 8, 1, false, 1,
         "1 00000000000 1 10011 000", 1, 0, {}, ""},
        {"a 1-bit after fewer than 11 0-bits: 31 more do", 3, 8, 1, false, 1,
         "1 0000000000000000000000000000000 1 10011", 1, 0, {0x00}, ""},
        {"the bytes end inside a row", 2, 16, 1, true, 1, "1011 0000", 2, 0, {0xF0}, ""},
        {"the bytes end inside a make-up run's row", 2, 100, 1, false, 1, "11011 000", 13, 0, {}, ""},
        {"the byte count ends the strip before the source does", 2, 8, 2, false, 1,
         "10011 000 00110101 00010100", 2, 0, {0x00}, "", 2},
        {"decoding stops when the sink holds its rows", 2, 8, 100, false, 1, "10011 000 00000000 00000000", 1, 0,
         {0x00}, ""},
        {"decoding stops after rowsPerStrip rows", 2, 8, 1, false, 1, "10011 000 00110101 000101", 2, 0, {0x00},
         ""},
        {"no bytes", 3, 8, 1, false, 1, "", 1, 0, {}, ""},
        {"width 0, Modified Huffman", 2, 0, 4, false, 1, "10011", 0, 0, {}, ""},
        {"width 0, Group 3", 3, 0, 4, false, 1, "000000000001 000000000001", 0, 0, {}, ""},
    };
    for (const FaxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new setup for each case, so that the message checks below see this case's messages and
        // no earlier ones.
        FaxSetup setup(c.width, c.rowsPerStrip, c.blackIsZero, c.fillOrder);
        // Building the tables must leave the handle's fill order as it was given.
        EXPECT_EQ(setup.handle.fillOrder, c.fillOrder);
        const Bytes bytes = BitBytes(c.bits, c.fillOrder == 2);
        const std::uint32_t byteCount = c.byteCount.value_or(static_cast<std::uint32_t>(bytes.size()));
        Bytes memory(c.capacity, Untouched);
        imgwork::PlainSource plain(bytes.data(), bytes.size());
        // Counts what the decoder takes, for the check that it never fetches past the strip's byte
        // count even when the source holds more.
        testing_support::CountingSource<imgwork::PlainSource> source(plain);
        imgwork::MemorySink sink(memory.data(), memory.size());
        const DecodeStatus result = c.compression == 2
                                        ? imgwork::DecodeModifiedHuffman(setup.handle, source, sink, byteCount)
                                        : imgwork::DecodeGroup3(setup.handle, source, sink, byteCount);
        EXPECT_EQ(result, c.result == 0 ? DecodeStatus::ok : DecodeStatus::badCode);
        // Sink bytes beyond Written() are left out of the comparison, so a row given up halfway
        // shows as a shorter result.
        EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(sink.Written())), c.out);
        EXPECT_LE(source.fetched(), byteCount);
        if (*c.message == '\0') {
            EXPECT_TRUE(setup.messages.empty());
        } else {
            // Stops the whole test on a mismatch, because the next line indexes the first message.
            ASSERT_EQ(setup.messages.size(), 1u);
            EXPECT_EQ(setup.messages[0], c.message);
        }
    }
}

TEST(BuildHuffmanTables, EntersEachCodeInTheRowOfItsLength) {
    FaxSetup setup(8, 1, false, 1);
    const imgwork::HuffmanTables& t = *imgwork::HuffmanTablesOf(setup.ctx);
    // Row by row spot checks: white 2 = 0111, black 2 = 11, white 1728 = 010011011,
    // black 1728 = 0000001100101, 2560 = 000000011111 and the EOL in both.
    EXPECT_EQ(t.white[4].slots[0x7], 2);
    EXPECT_EQ(t.black[2].slots[0x3], 2);
    EXPECT_EQ(t.white[9].slots[0x9B], 1728);
    EXPECT_EQ(t.black[13].slots[0x65], 1728);
    for (const imgwork::HuffmanTable* table : {&t.white, &t.black}) {
        EXPECT_EQ((*table)[12].slots[0x1F], 2560);
        EXPECT_EQ((*table)[12].slots[0x01], imgwork::EolRunLength);
        // No code of either colour has 0, 1, 14 or 15 bits. Such a row holds -1, which is below
        // any code value, 0 included.
        EXPECT_EQ((*table)[0].largestCode, -1);
        EXPECT_EQ((*table)[1].largestCode, -1);
        EXPECT_EQ((*table)[14].largestCode, -1);
        EXPECT_EQ((*table)[15].largestCode, -1);
    }
    EXPECT_EQ(t.white[8].largestCode, 0x68);   // 576 = 01101000
    EXPECT_EQ(t.white[8].slots[0x35], 0);      // run 0 is found by its code
    EXPECT_EQ(t.white[2].largestCode, -1);
    EXPECT_EQ(t.black[10].slots[0x37], 0);
    EXPECT_EQ(t.black[2].largestCode, 0x3);
}

// ---- files written by libtiff ----

// Rows of runs, each row `width` pixels, white first, the last run taking what is left.
Bytes RowOfRuns(std::uint32_t width, const std::vector<std::uint32_t>& runs) {
    // Starts all white (0), so just the black runs need to set bits, highest bit first. Width 10
    // with runs 2 and 8 gives 0x3F 0xC0.
    Bytes row((width + 7) / 8, 0);
    std::uint32_t x = 0;
    bool black = false;
    // Stops at the row's width, so runs that add up to too much are clipped and x never passes
    // width.
    auto paint = [&](std::uint32_t n) {
        for (std::uint32_t i = 0; i < n && x < width; ++i, ++x)
            if (black) row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    };
    for (std::uint32_t r : runs) {
        paint(r);
        black = !black;
    }
    // The colour has already flipped after the last listed run, so the rest of the row takes the
    // next colour: white after an even number of runs, black after an odd one.
    paint(width - x);
    return row;
}

// Every terminating code of both colours, every make-up and extended make-up code of
// both, runs longer than 2,560, rows all white and all black; 1 is black.
Bytes EveryCodeImage(std::uint32_t width, std::uint32_t& height) {
    std::vector<Bytes> rows;
    for (std::uint32_t k = 0; k < 64; ++k)
        rows.push_back(RowOfRuns(width, {k, k, 63 - k, 63 - k, (k * 3) % 64, (k * 7) % 64}));
    // White takes 64 * m and black 64 * (41 - m), so both go through the 40 multiples from 64 to
    // 2560. The longest of these rows needs 2725 pixels (m = 40); a narrower image would clip runs
    // and lose codes.
    for (std::uint32_t m = 1; m <= 40; ++m)
        rows.push_back(RowOfRuns(width, {64 * m + m % 64, 64 * (41 - m) + (m * 3) % 64, 5}));
    rows.push_back(RowOfRuns(width, {width}));
    rows.push_back(RowOfRuns(width, {0, width}));
    // 2637 is more than one 2560 code and a terminating code can hold: it takes 2560, then 64,
    // then 13.
    rows.push_back(RowOfRuns(width, {0, 2560 + 77, 3}));
    rows.push_back(RowOfRuns(width, {10, 128, 5}));   // black 0 after a make-up code
    Bytes pixels;
    for (const Bytes& r : rows) pixels.insert(pixels.end(), r.begin(), r.end());
    height = static_cast<std::uint32_t>(rows.size());
    return pixels;
}

// One image for libtiff to write. A rowsPerStrip of 0 is handed to the decoder as the image's full
// height.
struct FaxFile {
    const char* name;
    std::uint16_t compression;
    std::uint16_t fillOrder;
    std::uint32_t t4Options;
    std::uint16_t photometric;
    std::uint32_t width;
    std::uint32_t height;   // 0: the every-code image
    std::uint32_t rowsPerStrip;
};

TEST(DecodeFax, MatchesLibtiffOnItsFilesFromEverySource) {
    const FaxFile files[] = {
        {"RLE, every code", COMPRESSION_CCITTRLE, 1, 0, 0, 2900, 0, 0},
        {"RLE, every code, FillOrder 2, strips", COMPRESSION_CCITTRLE, 2, 0, 0, 2900, 0, 13},
        {"Group 3, every code", COMPRESSION_CCITTFAX3, 1, 0, 0, 2900, 0, 0},
        {"Group 3, every code, fill bits, FillOrder 2, strips", COMPRESSION_CCITTFAX3, 2, 4, 0, 2900, 0, 17},
        {"Group 3, fill bits, width 1728", COMPRESSION_CCITTFAX3, 1, 4, 0, 1728, 90, 32},
        {"Group 3, FillOrder 2, width 10", COMPRESSION_CCITTFAX3, 2, 0, 0, 10, 40, 3},
        {"RLE, width 1, strips", COMPRESSION_CCITTRLE, 1, 0, 0, 1, 20, 6},
        {"RLE, BlackIsZero", COMPRESSION_CCITTRLE, 1, 0, 1, 333, 30, 0},
        {"Group 3, BlackIsZero, fill bits", COMPRESSION_CCITTFAX3, 2, 4, 1, 333, 30, 7},
    };
    testing_support::ScratchDir dir;
    for (const FaxFile& f : files) {
        SCOPED_TRACE(f.name);
        testing_support::LibtiffImage image;
        image.width = f.width;
        image.bitsPerSample = 1;
        image.photometric = f.photometric;
        image.compression = f.compression;
        image.fillOrder = f.fillOrder;
        image.t4Options = f.t4Options;
        image.rowsPerStrip = f.rowsPerStrip;
        if (f.height == 0) {
            // Also sets image.height, which the writing, the row count check and the setup below
            // depend on.
            image.pixels = EveryCodeImage(f.width, image.height);
        } else {
            image.height = f.height;
            image.pixels = testing_support::PatternBytes(image.RowBytes() * f.height, f.width);
        }
        const std::string path = dir.File(std::string("fax-") + std::to_string(&f - files) + ".tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));

        const std::vector<Bytes> rows = testing_support::ReadRowsWithLibtiff(path);
        const auto strips = testing_support::ReadRawStripsWithLibtiff(path);
        ASSERT_EQ(rows.size(), image.height);
        // One setup serves all strips of the file, so the check after the loop covers the messages
        // of every strip and source.
        FaxSetup setup(static_cast<std::uint16_t>(f.width), f.rowsPerStrip != 0 ? f.rowsPerStrip : image.height,
                       f.photometric == 1, f.fillOrder);
        const std::size_t rowBytes = image.RowBytes();
        std::uint32_t firstRow = 0;
        for (const auto& strip : strips) {
            Bytes expected = testing_support::StripRows(rows, firstRow, strip.rows);
            // The decoder writes white as 1 for BlackIsZero, the opposite of the rows libtiff
            // returns here. The width matters because unused bits stay 0: 333 pixels fill 42 bytes
            // with 3 bits to spare.
            if (f.photometric == 1) expected = testing_support::InvertPixels(expected, f.width);
            testing_support::ForEachSource(path, strip, [&](auto& source, const std::string& how) {
                SCOPED_TRACE(how + ", strip from row " + std::to_string(firstRow));
                // Room for exactly this strip's rows. The last strip may be shorter than
                // rowsPerStrip: 108 rows in strips of 13 leave 4, and the sink's size then marks
                // the end.
                Bytes out(rowBytes * strip.rows, Untouched);
                imgwork::MemorySink sink(out.data(), out.size());
                const auto byteCount = static_cast<std::uint32_t>(strip.bytes.size());
                const DecodeStatus result = f.compression == COMPRESSION_CCITTRLE
                                                ? imgwork::DecodeModifiedHuffman(setup.handle, source, sink, byteCount)
                                                : imgwork::DecodeGroup3(setup.handle, source, sink, byteCount);
                EXPECT_EQ(result, DecodeStatus::ok);
                EXPECT_EQ(sink.Written(), out.size());
                EXPECT_TRUE(out == expected);
            });
            firstRow += strip.rows;
        }
        EXPECT_TRUE(setup.messages.empty());
    }
}

}  // namespace
