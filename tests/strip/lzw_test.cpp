/*
 * Checks the LZW decoder in three ways: on hand-packed codes whose outcome is known, on files that
 * libtiff writes and reads back, and on damaged streams where its ways of reading and writing must
 * agree with one another. The hand-made streams are lists of values and widths turned into bytes,
 * then decoded with a fresh table into a buffer of chosen room. Their widths are worked out here,
 * apart from the decoder, so a disagreement about when codes widen shows up as wrong output. Each
 * context needs its table allocated before it decodes, and the file tests reuse one table from
 * strip to strip.
 */
#include "codec/lzw.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "strip/byte_io.h"
#include "tests/support/sealed_sink.h"
#include "tests/strip/raw_strips.h"
#include "tests/support/tiff_files.h"

namespace {

using imgwork::DecodeStatus;
using testing_support::Bytes;

// The value must fit in the width: the packer does not mask it, so a larger one would spill into
// the bits of the code before.
struct Code {
    unsigned value;
    unsigned width;
};

// Hand-chosen codes packed most significant bit first, the last byte padded with 0.
Bytes PackCodes(const std::vector<Code>& codes) {
    Bytes out;
    std::uint32_t acc = 0;
    unsigned held = 0;
    for (const Code& c : codes) {
        // Bits already written out stay in acc above the held ones and are shifted off its top in
        // time. At most 7 bits are held here, so even a 12-bit code leaves 19 to keep, well within
        // 32. Codes 256 and 65 at 9 bits give 0x80 with one bit held, then 0x10 with two held.
        acc = (acc << c.width) | c.value;
        held += c.width;
        while (held >= 8) {
            // The cast drops the older bits above the eight wanted, which is why acc needs no
            // clearing.
            out.push_back(static_cast<std::uint8_t>(acc >> (held - 8)));
            held -= 8;
        }
    }
    if (held > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
    return out;
}

// Right only while the next free entry is below 511. That covers fewer than 253 entries added
// since a Clear Code; longer streams need their widths set code by code.
std::vector<Code> NineBit(std::initializer_list<unsigned> values) {
    std::vector<Code> codes;
    for (unsigned v : values) codes.push_back({v, 9});
    return codes;
}

struct Decoded {
    DecodeStatus status;
    std::string out;
    // Bytes the decoder asked of the source, which shows whether it read beyond the end code.
    std::size_t fetched;
};

Decoded Decode(const Bytes& bytes, std::size_t capacity) {
    imgwork::ImgContext ctx;
    EXPECT_TRUE(imgwork::AllocateLzwTable(ctx));
    std::vector<std::uint8_t> memory(capacity);
    imgwork::PlainSource plain(bytes.data(), bytes.size());
    // The wrapper counts fetches and also hides the plain source's type, so these tests take the
    // byte by byte path and not the one that reads ahead.
    testing_support::CountingSource<imgwork::PlainSource> source(plain);
    imgwork::MemorySink sink(memory.data(), memory.size());
    const DecodeStatus status = imgwork::DecodeLzw(*imgwork::LzwTableOf(ctx), source, sink);
    // Only what the sink took is returned, on failure too, so a test can check the bytes decoded
    // before the stream went wrong.
    return {status, std::string(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(sink.Written())),
            source.fetched()};
}

struct LzwCase {
    const char* name;
    Bytes bytes;
    std::size_t capacity;
    DecodeStatus status;
    // The bytes expected in the sink whatever the status; a failing stream keeps what came before
    // the failure.
    std::string out;
};

// Codes: 256 Clear, 257 end, 65 'A', 66 'B', 67 'C'.
TEST(DecodeLzw, DecodesTinyStreamsToTheExactOutcome) {
    // The first stream is 256, 65, 66, 258, 257: reading 66 adds entry 258 as "AB", so 258 gives
    // "ABAB" in all. In the second, 258 is read before it exists and stands for the previous
    // string plus its own first byte, "AA". After a Clear Code in the middle, 258 must be built
    // anew: following 67 it gives "CC", not the earlier "AB". With room for 3 bytes, the string
    // "AB" is written in part, leaving "ABA".
    const LzwCase cases[] = {
        {"A B AB, then end", {0x80, 0x10, 0x48, 0x50, 0x28, 0x08}, 16, DecodeStatus::ok, "ABAB"},
        {"a code equal to the next free entry", {0x80, 0x10, 0x60, 0x50, 0x10}, 16, DecodeStatus::ok, "AAA"},
        {"no Clear Code in front", PackCodes(NineBit({65, 66, 258, 257})), 16, DecodeStatus::ok, "ABAB"},
        {"Clear mid-strip resets the next free entry",
         PackCodes(NineBit({256, 65, 66, 256, 67, 258, 257})), 16, DecodeStatus::ok, "ABCCC"},
        {"Clear codes in a row", PackCodes(NineBit({256, 256, 256, 65, 257})), 16, DecodeStatus::ok, "A"},
        {"end right after Clear", PackCodes(NineBit({256, 257})), 16, DecodeStatus::ok, ""},
        {"no end code", PackCodes(NineBit({256, 65, 66})), 16, DecodeStatus::truncated, "AB"},
        {"no bytes", {}, 16, DecodeStatus::truncated, ""},
        {"first code above 255", PackCodes(NineBit({256, 300, 257})), 16, DecodeStatus::badCode, ""},
        {"first code is the next free entry", PackCodes(NineBit({256, 258, 257})), 16, DecodeStatus::badCode, ""},
        {"first code after a mid-strip Clear", PackCodes(NineBit({256, 65, 66, 256, 259, 257})), 16,
         DecodeStatus::badCode, "AB"},
        {"a code beyond the next free entry", PackCodes(NineBit({256, 65, 259, 257})), 16,
         DecodeStatus::badCode, "A"},
        {"output fills the sink exactly", {0x80, 0x10, 0x48, 0x50, 0x28, 0x08}, 4, DecodeStatus::ok, "ABAB"},
        {"a string that does not fit", {0x80, 0x10, 0x48, 0x50, 0x28, 0x08}, 3, DecodeStatus::sinkFull, "ABA"},
        {"a byte that does not fit", PackCodes(NineBit({256, 65, 66, 257})), 1, DecodeStatus::sinkFull, "A"},
    };
    for (const LzwCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.bytes, c.capacity);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.out, c.out);
    }
}

// Five codes of 9 bits are 45 bits, so 5 bits of the sixth byte are used and its other 3 are
// padding. A decoder that filled its bit buffer early would raise the count above 6.
TEST(DecodeLzw, NeverFetchesPastTheByteThatEndsTheEndCode) {
    // Five 9-bit codes end in the sixth byte; what follows is not the strip's.
    Bytes bytes = {0x80, 0x10, 0x48, 0x50, 0x28, 0x08, 0xFF, 0xFF, 0xFF};
    const Decoded d = Decode(bytes, 16);
    EXPECT_EQ(d.status, DecodeStatus::ok);
    EXPECT_EQ(d.fetched, 6u);
}

// The width of the code read while nextFree is the next free entry.
unsigned WidthAt(unsigned nextFree) {
    // The change comes when the next free entry is the last code of the width, not one past it:
    // 510 still reads 9 bits, 511 reads 10. At 12 bits the width stops growing.
    return nextFree < 511 ? 9u : nextFree < 1023 ? 10u : nextFree < 2047 ? 11u : 12u;
}

// Clear, 'A', then `adds` codes 'A' (each adds an entry), then 'B' at `width` bits and
// the end code.
Bytes WidthProbe(unsigned adds, unsigned width) {
    // The first 'A' after the Clear Code has no string before it and adds nothing, so the next
    // free entry is still 258 when the loop starts.
    std::vector<Code> codes = {{256, 9}, {65, 9}};
    for (unsigned i = 0; i < adds; ++i) codes.push_back({65, WidthAt(258 + i)});
    codes.push_back({66, width});
    // Reading 'B' adds an entry as well, hence the 1 more for the end code's width.
    codes.push_back({257, WidthAt(258 + adds + 1)});
    return PackCodes(codes);
}

// The cases come in pairs on either side of each change. With 252 adds 'B' is read at next free
// entry 510, with 253 at 511; the later pairs are 1022 and 1023, then 2046 and 2047. A width
// changed too soon or too late would misread 'B' and the codes behind it.
TEST(DecodeLzw, WidensCodesOneEntryEarly) {
    struct WidthCase {
        unsigned adds;    // entries added before 'B' is read
        unsigned width;   // the width 'B' is read at
    };
    // 253 adds leave entry 510 as the last one added: the next code has 10 bits.
    const WidthCase cases[] = {{252, 9}, {253, 10}, {764, 10}, {765, 11}, {1788, 11}, {1789, 12}};
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.adds);
        const Decoded d = Decode(WidthProbe(c.adds, c.width), 4096);
        EXPECT_EQ(d.status, DecodeStatus::ok);
        EXPECT_EQ(d.out, std::string(1 + c.adds, 'A') + "B");
    }
}

TEST(DecodeLzw, ClearResetsAWidenedCodeTo9Bits) {
    std::vector<Code> codes = {{256, 9}, {65, 9}};
    // These are read at next free entries 258 to 510, all still at 9 bits.
    for (unsigned i = 0; i < 253; ++i) codes.push_back({65, 9});
    // The next free entry is now 511, so the Clear Code itself has 10 bits; only the codes after
    // it go back to 9.
    codes.push_back({256, 10});
    codes.push_back({67, 9});
    // Entry 258 was "AA" before the Clear Code and is "CC" now, so the expected output also proves
    // that the old entries are gone.
    codes.push_back({258, 9});
    codes.push_back({257, 9});
    const Decoded d = Decode(PackCodes(codes), 4096);
    EXPECT_EQ(d.status, DecodeStatus::ok);
    EXPECT_EQ(d.out, std::string(254, 'A') + "CCC");
}

TEST(DecodeLzw, AFullTableStopsGrowingAndKeepsDecoding) {
    // Entries 258..4095 are added; the codes after that add none and stay at 12 bits.
    std::vector<Code> codes = {{256, 9}, {65, 9}};
    // From 258 to 4095 there are 3838 entries, and the last of these codes fills entry 4095.
    for (unsigned i = 0; i < 3838; ++i) codes.push_back({65, WidthAt(258 + i)});
    // With the table full, these must neither add an entry nor replace one, or the 4095 that
    // follows would no longer be "AA".
    for (unsigned i = 0; i < 5; ++i) codes.push_back({66, 12});
    codes.push_back({4095, 12});   // "AA", the last entry added
    codes.push_back({257, 12});
    const Decoded d = Decode(PackCodes(codes), 8192);
    EXPECT_EQ(d.status, DecodeStatus::ok);
    EXPECT_EQ(d.out, std::string(1 + 3838, 'A') + "BBBBB" + "AA");
}

// A second call keeps the table already there, so the pointer stays the same. ResetForOpen drops
// it, after which a table must be allocated again before decoding.
TEST(AllocateLzwTable, AllocatesOncePerFile) {
    imgwork::ImgContext ctx;
    ASSERT_TRUE(imgwork::AllocateLzwTable(ctx));
    const imgwork::LzwTable* first = imgwork::LzwTableOf(ctx);
    ASSERT_TRUE(imgwork::AllocateLzwTable(ctx));
    EXPECT_EQ(imgwork::LzwTableOf(ctx), first);
    ctx.ResetForOpen();
    EXPECT_EQ(imgwork::LzwTableOf(ctx), nullptr);
}

// ---- files written by libtiff ----

struct LzwFile {
    const char* name;
    std::uint16_t samples;
    std::uint16_t bits;
    // The TIFF values: 1 is grey with black as 0, 2 is RGB and 3 is palette, which also needs a
    // colour map.
    std::uint16_t photometric;
    std::uint16_t predictor;
    std::uint32_t rowsPerStrip;   // 0: one strip
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint16_t> extraSamples;
};

TEST(DecodeLzw, MatchesLibtiffOnItsFilesFromEverySource) {
    const LzwFile files[] = {
        {"grey, one strip", 1, 8, 1, 0, 0, 300, 120, {}},
        {"grey, predictor, strips", 1, 8, 1, 2, 16, 300, 120, {}},
        {"rgb, strips", 3, 8, 2, 0, 7, 211, 60, {}},
        {"rgb, predictor, one strip", 3, 8, 2, 2, 0, 211, 60, {}},
        {"rgba, predictor, strips", 4, 8, 2, 2, 25, 150, 70, {2}},
        {"palette 8-bit, strips", 1, 8, 3, 0, 10, 257, 40, {}},
        {"palette 4-bit, one strip", 1, 4, 3, 0, 0, 333, 50, {}},
    };
    testing_support::ScratchDir dir;
    for (const LzwFile& f : files) {
        SCOPED_TRACE(f.name);
        testing_support::LibtiffImage image;
        image.width = f.width;
        image.height = f.height;
        image.samplesPerPixel = f.samples;
        image.bitsPerSample = f.bits;
        image.photometric = f.photometric;
        image.compression = COMPRESSION_LZW;
        image.predictor = f.predictor;
        image.rowsPerStrip = f.rowsPerStrip;
        image.extraSamples = f.extraSamples;
        // A TIFF colour map has three runs of 2^bits entries: 768 values at 8 bits, 48 at 4.
        // Products above 65535 wrap in the cast, which does no harm as the map plays no part in
        // the decoding.
        if (f.photometric == 3)
            for (unsigned k = 0; k < 3u << f.bits; ++k) image.colorMap.push_back(static_cast<std::uint16_t>(k * 97));
        const std::size_t rowBytes = image.RowBytes();
        image.pixels = testing_support::TestPixels(rowBytes, f.height);
        // The index comes from the element's address, so f has to stay a reference into the array
        // and not a copy.
        const std::string path = dir.File(std::string("lzw-") + std::to_string(&f - files) + ".tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));

        const std::vector<Bytes> rows = testing_support::ReadRowsWithLibtiff(path);
        const auto strips = testing_support::ReadRawStripsWithLibtiff(path);
        ASSERT_EQ(rows.size(), f.height);
        std::uint32_t firstRow = 0;
        imgwork::ImgContext ctx;
        // One table serves all strips and sources of the file, so entries left by one decode must
        // not affect the next.
        ASSERT_TRUE(imgwork::AllocateLzwTable(ctx));
        for (const auto& strip : strips) {
            // Strips are taken in order and firstRow moves on by each one's rows, which keeps the
            // expected rows in step with the strip.
            const Bytes expected = testing_support::StripRows(rows, firstRow, strip.rows);
            testing_support::ForEachSource(path, strip, [&](auto& source, const std::string& how) {
                SCOPED_TRACE(how + ", strip from row " + std::to_string(firstRow));
                Bytes out(expected.size());
                imgwork::MemorySink sink(out.data(), out.size());
                EXPECT_EQ(imgwork::DecodeLzw(*imgwork::LzwTableOf(ctx), source, sink), DecodeStatus::ok);
                EXPECT_EQ(sink.Written(), out.size());
                // The decoder leaves horizontal differences as they are, while libtiff's rows have
                // them undone, so the two compare only after this step.
                if (f.predictor == 2) testing_support::UndoHorizontalDifferencing(out, rowBytes, f.samples);
                EXPECT_TRUE(out == expected);
            });
            firstRow += strip.rows;
        }
    }
}

// The decoder reads ahead from a whole strip and byte by byte from any other source,
// and writes in place into memory or through a sealed sink: all four must give the
// same outcome, bytes and bytes taken on damaged streams, cut short and with bytes
// changed, into room that fits and room that does not.
TEST(DecodeLzw, ReadersAndSinksAgreeOnDamagedStrips) {
    testing_support::ScratchDir dir;
    testing_support::LibtiffImage image;
    image.width = 211;
    image.height = 60;
    image.samplesPerPixel = 3;
    image.photometric = 2;
    image.compression = COMPRESSION_LZW;
    image.predictor = 2;
    image.pixels = testing_support::TestPixels(image.RowBytes(), image.height);
    const std::string path = dir.File("damaged.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
    const auto strips = testing_support::ReadRawStripsWithLibtiff(path);
    ASSERT_EQ(strips.size(), 1u);
    const Bytes& whole = strips[0].bytes;
    const std::size_t decoded = image.pixels.size();

    struct Outcome {
        DecodeStatus status;
        Bytes out;
        std::size_t taken;
    };
    imgwork::ImgContext ctx;
    ASSERT_TRUE(imgwork::AllocateLzwTable(ctx));
    // The last argument is passed for its type alone; the sink really used is built below over
    // this call's own memory.
    auto decode = [&](const Bytes& bytes, std::size_t capacity, bool readAhead, auto sinkType) {
        using Sink = decltype(sinkType);
        Bytes memory(capacity);
        Sink sink(memory.data(), memory.size());
        imgwork::PlainSource plain(bytes.data(), bytes.size());
        DecodeStatus status;
        std::size_t taken;
        if (readAhead) {
            status = imgwork::DecodeLzw(*imgwork::LzwTableOf(ctx), plain, sink);
            const std::uint8_t* rest = nullptr;
            // What Peek still offers is what the decoder left unread, so bytes it looked at ahead
            // but did not need must have been given back.
            taken = bytes.size() - plain.Peek(rest);
        } else {
            testing_support::CountingSource<imgwork::PlainSource> counting(plain);
            status = imgwork::DecodeLzw(*imgwork::LzwTableOf(ctx), counting, sink);
            taken = counting.fetched();
        }
        // Cutting the buffer to what was written keeps untouched zeros out of the comparison.
        memory.resize(sink.Written());
        return Outcome{status, memory, taken};
    };

    std::vector<std::pair<std::string, Bytes>> streams;
    // Each length from 0, the empty stream, to 64 is tried, since short cuts end amid the first
    // codes; after that every 97th byte: 161, 258 and so on.
    for (std::size_t cut = 0; cut <= whole.size(); cut += cut < 64 ? 1 : 97)
        streams.emplace_back("cut at " + std::to_string(cut), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    for (std::size_t at = 0; at < whole.size(); at += 61) {
        Bytes changed = whole;
        // Flips two bits four places apart. As 61 leaves 1 when divided by 4, the mask moves on at
        // each step: 0x11 at byte 0, 0x22 at 61, 0x44 at 122, 0x88 at 183, then 0x11 again.
        changed[at] ^= static_cast<std::uint8_t>(0x11 << (at % 4));
        streams.emplace_back("byte " + std::to_string(at) + " changed", changed);
    }
    // Exact room, room to spare, one byte short, a third, and next to nothing, so that the sink
    // fills at the very end, midway and almost at once.
    const std::size_t capacities[] = {decoded, decoded + 9, decoded - 1, decoded / 3, 5};
    for (const auto& [name, bytes] : streams)
        for (std::size_t capacity : capacities) {
            SCOPED_TRACE(name + ", room " + std::to_string(capacity));
            // The byte by byte reader with the sealed sink is the measure for the other three.
            const Outcome model = decode(bytes, capacity, false, testing_support::SealedSink(nullptr, 0));
            const Outcome inPlace = decode(bytes, capacity, false, imgwork::MemorySink(nullptr, 0));
            const Outcome ahead = decode(bytes, capacity, true, imgwork::MemorySink(nullptr, 0));
            const Outcome aheadSealed = decode(bytes, capacity, true, testing_support::SealedSink(nullptr, 0));
            for (const Outcome* o : {&inPlace, &ahead, &aheadSealed}) {
                ASSERT_EQ(o->status, model.status);
                ASSERT_TRUE(o->out == model.out);
            }
            // A sealed sink learns that a string did not fit only when its staged bytes
            // go out, after decoding went on.
            ASSERT_EQ(ahead.taken, inPlace.taken);
            // When the sink is full only the counts of bytes taken may differ; status and output
            // were already compared above.
            if (model.status != DecodeStatus::sinkFull) {
                ASSERT_EQ(inPlace.taken, model.taken);
                ASSERT_EQ(aheadSealed.taken, model.taken);
            }
        }
    // The whole strip, into room that fits, is libtiff's.
    const Outcome full = decode(whole, decoded, true, imgwork::MemorySink(nullptr, 0));
    // Agreement alone would let four equally wrong results pass, so one is held against libtiff.
    // Its end code lies in the strip's last byte, hence all bytes are taken.
    EXPECT_EQ(full.status, DecodeStatus::ok);
    EXPECT_EQ(full.taken, whole.size());
    Bytes undone = full.out;
    testing_support::UndoHorizontalDifferencing(undone, image.RowBytes(), 3);
    EXPECT_TRUE(undone == testing_support::StripRows(testing_support::ReadRowsWithLibtiff(path), 0, image.height));
}

}  // namespace
