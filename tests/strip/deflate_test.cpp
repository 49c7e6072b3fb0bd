#include "codec/deflate.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "strip/byte_io.h"
#include "strip/temp_file.h"
#include "tests/strip/raw_strips.h"
#include "tests/support/sealed_sink.h"
#include "tests/support/tiff_files.h"

namespace {

using imgwork::DecodeStatus;
using testing_support::Bytes;

struct Outcome {
    DecodeStatus status;
    Bytes out;
    std::size_t taken;   // bytes the source gave up (exact for a whole strip only)
    bool byZlib;         // a streamed strip that ISA-L did not end cleanly
};

// The ways in. libdeflate: the whole strip into memory, into a sink without memory of
// its own (through the decoded block), and byte by byte (gathered into the coded
// block). Streamed, with whole strips turned off: ISA-L in place from the whole strip
// and into the temporary file's window; zlib byte by byte in place, and staged into a
// sink without memory.
enum class Way { whole, wholeSealed, gathered, streamed, streamedWindow, streamedBytewise, streamedSealed };
constexpr Way AllWays[] = {Way::whole,          Way::wholeSealed,      Way::gathered,      Way::streamed,
                           Way::streamedWindow, Way::streamedBytewise, Way::streamedSealed};

Outcome Decode(const Bytes& bytes, std::size_t room, Way way) {
    imgwork::DeflateState state;
    EXPECT_TRUE(state.Prepare());
    if (way >= Way::streamed) state.limits.wholeCoded = 0;
    Bytes memory(room, 0xEE);
    imgwork::PlainSource plain(bytes.data(), bytes.size());
    testing_support::CountingSource<imgwork::PlainSource> bytewise(plain);
    DecodeStatus status;
    std::size_t written;
    if (way == Way::wholeSealed || way == Way::streamedSealed) {
        testing_support::SealedSink sink(memory.data(), memory.size());
        status = imgwork::DecodeDeflate(state, plain, sink);
        written = sink.Written();
    } else if (way == Way::streamedWindow) {
        // A window of a few bytes, so that the lookback reaches past what it holds.
        testing_support::ScratchDir dir;
        imgwork::TempFile file;
        EXPECT_TRUE(file.Create(dir.path().c_str()));
        Bytes window(room < 100 ? 3 : 65536);
        imgwork::TempFileSink sink(window.data(), window.size(), file, room);
        status = imgwork::DecodeDeflate(state, plain, sink);
        written = static_cast<std::size_t>(sink.Written());
        EXPECT_TRUE(sink.Finish());
        if (written > 0) {
            EXPECT_EQ(file.ReadAt(0, memory.data(), written), static_cast<std::int64_t>(written));
        }
    } else {
        imgwork::MemorySink sink(memory.data(), memory.size());
        if (way == Way::gathered || way == Way::streamedBytewise) status = imgwork::DecodeDeflate(state, bytewise, sink);
        else status = imgwork::DecodeDeflate(state, plain, sink);
        written = sink.Written();
    }
    memory.resize(written);
    const std::uint8_t* rest = nullptr;
    return {status, memory, bytes.size() - plain.Peek(rest), state.LastStreamedByZlib()};
}

// A zlib stream of stored blocks, built by hand so every byte's place is known.
Bytes Stored(const std::string& text, bool final = true) {
    Bytes out = {0x78, 0x01};
    const auto n = static_cast<std::uint16_t>(text.size());
    out.push_back(final ? 0x01 : 0x00);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), text.begin(), text.end());
    const uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                                static_cast<uInt>(text.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(check >> shift));
    return out;
}

// Erased rather than resized: g++ 12 sees a resize that could grow and warns.
Bytes Cut(Bytes bytes, std::size_t drop) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(drop), bytes.end());
    return bytes;
}

Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A zlib stream written a bit at a time, for blocks that no encoder writes.
class BitStream {
public:
    // Header fields go in low bit first, Huffman codes high bit first.
    BitStream& Bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) Put(value >> i & 1);
        return *this;
    }
    BitStream& Code(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Put(code >> i & 1);
        return *this;
    }
    // The last byte filled out, and the checksum of text.
    Bytes Ended(const std::string& text) const {
        Bytes out = bytes_;
        const uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                                    static_cast<uInt>(text.size()));
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(check >> shift));
        return out;
    }

private:
    void Put(std::uint32_t bit) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << (used_ % 8));
        ++used_;
    }
    Bytes bytes_ = {0x78, 0x01};
    std::size_t used_ = 0;
};

// A final block of the fixed codes that starts with the literal 'A'.
BitStream FixedA() {
    BitStream bits;
    bits.Bits(1, 1).Bits(1, 2).Code(0x30 + 'A', 8);
    return bits;
}

TEST(DecodeDeflate, EndsTinyStreamsWithTheExactOutcomeEveryWay) {
    const Bytes abc = Stored("ABCDEFGH");   // 2 header, 5 block head, 8 bytes, 4 checksum
    Bytes trailing = abc;
    trailing.insert(trailing.end(), {0x11, 0x22, 0x33});
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t room;
        DecodeStatus status;
        std::string out;
        std::size_t taken;   // from a whole strip
    };
    const Case cases[] = {
        {"exactly the strip", abc, 8, DecodeStatus::ok, "ABCDEFGH", 19},
        {"fewer bytes than the strip", abc, 12, DecodeStatus::ok, "ABCDEFGH", 19},
        {"more bytes than the strip", abc, 5, DecodeStatus::sinkFull, "ABCDE", 13},
        {"bytes after the stream are left", trailing, 8, DecodeStatus::ok, "ABCDEFGH", 19},
        {"no bytes", {}, 8, DecodeStatus::truncated, "", 0},
        {"cut inside the data", Cut(abc, 7), 8, DecodeStatus::truncated, "ABCDE", 12},
        {"cut in the checksum, strip complete", Cut(abc, 2), 8, DecodeStatus::ok, "ABCDEFGH", 17},
        {"cut in the checksum, strip short", Cut(abc, 2), 9, DecodeStatus::truncated, "ABCDEFGH", 17},
        {"a wrong checksum", Changed(abc, 18, 0x00), 8, DecodeStatus::badCode, "ABCDEFGH", 19},
        {"a header that fails its check", Changed(abc, 1, 0x02), 8, DecodeStatus::badCode, "", 2},
        {"not deflate", Changed(abc, 0, 0x79), 8, DecodeStatus::badCode, "", 2},
        {"a preset dictionary", {0x78, 0x20, 0x00, 0x00, 0x00, 0x01}, 8, DecodeStatus::badCode, "", 6},
        {"a reserved block type", {0x78, 0x01, 0x07, 0x00, 0x00}, 8, DecodeStatus::badCode, "", 3},
        {"a stored length that fails its complement", Changed(abc, 5, 0x00), 8, DecodeStatus::badCode, "", 7},
        {"a non-final block and no more", Cut(Stored("ABCDEFGH", false), 4), 8, DecodeStatus::ok, "ABCDEFGH",
         15},
        // What ISA-L would let through, or may tell otherwise: zlib's outcome stands.
        {"a window larger than 32 KiB", Changed(Changed(abc, 0, 0x88), 1, 0x1C), 8, DecodeStatus::badCode, "", 2},
        {"a distance code past the table", FixedA().Code(1, 7).Code(30, 5).Code(0, 7).Ended("AAAA"), 8,
         DecodeStatus::badCode, "A", 5},
        {"a length code past the table", FixedA().Code(0xC0 + 6, 8).Code(0, 5).Code(0, 7).Ended("A"), 8,
         DecodeStatus::badCode, "A", 5},
        {"more length codes than there are", BitStream().Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Ended(""),
         8, DecodeStatus::badCode, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Way way : AllWays) {
            SCOPED_TRACE(static_cast<int>(way));
            const Outcome o = Decode(c.bytes, c.room, way);
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.out, Text(c.out));
            if (way == Way::whole || way == Way::streamed || way == Way::streamedWindow) {
                EXPECT_EQ(o.taken, c.taken);
            }
            // ISA-L's result stands for a stream that ends cleanly, and only for one.
            if (way == Way::streamed || way == Way::streamedWindow) {
                EXPECT_EQ(o.byZlib, c.status != DecodeStatus::ok || c.bytes.size() < 19);
            }
        }
    }
}

TEST(DecodeDeflate, ABackReferenceBeforeTheStartIsABadCode) {
    // Fixed codes: literal 'A', then length 3 at distance 2, with one byte out so far.
    // Bits, first to last: 1 (final) 10 (fixed), 'A' = 01110001, length 3 = 0000001,
    // distance 2 = 00001, end of block 0000000.
    const Bytes bytes = {0x78, 0x01, 0x73, 0x04, 0x42, 0x00, 0x00};
    for (Way way : AllWays) {
        const Outcome o = Decode(bytes, 16, way);
        EXPECT_EQ(o.status, DecodeStatus::badCode);
        EXPECT_EQ(o.out, Text("A"));
    }
}

// A set of distance lengths that zlib refuses, damaged where no code of the block
// reaches. libdeflate into memory that holds the strip, and ISA-L into memory, build a
// code from it anyway: the strip decodes whole and passes its checksum. Every other way
// (zlib, and ISA-L through a window this small) stops at the block.
TEST(DecodeDeflate, ADistanceSetThatZlibRefusesStandsInMemory) {
    const Bytes bytes = {0x78, 0x01, 0x0D, 0xC9, 0xC1, 0x11, 0x00, 0x20, 0x08, 0x03, 0xB0, 0x3F, 0x53,
                         0x74, 0xB5, 0x52, 0x28, 0xAE, 0xE5, 0x79, 0xEE, 0xA9, 0xFD, 0x86, 0x2E, 0x13,
                         0x6D, 0x2A, 0x9D, 0x8C, 0xE1, 0xD4, 0xA2, 0xD0, 0x39, 0x7D, 0xCD, 0x1D, 0xE7,
                         0x1B, 0x20, 0xAF, 0x92, 0x00, 0x74, 0xC5, 0x03, 0xCA, 0x4A, 0x11, 0x1C};
    for (Way way : AllWays) {
        SCOPED_TRACE(static_cast<int>(way));
        const Outcome o = Decode(bytes, 50, way);
        if (way == Way::whole || way == Way::streamed) {
            EXPECT_EQ(o.status, DecodeStatus::ok);
            EXPECT_EQ(o.out.size(), 50u);
            EXPECT_EQ(o.taken, bytes.size());
        } else {
            EXPECT_EQ(o.status, DecodeStatus::badCode);
            EXPECT_TRUE(o.out.empty());
        }
    }
}

// A strip whose stream gives far more than its room, and one that gives far less, from
// a stream much longer than the staging block and the blocks for whole strips.
TEST(DecodeDeflate, StopsAtTheRoomOfALargeStrip) {
    const Bytes plain = testing_support::PatternBytes(1200000, 3);
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(size);
    ASSERT_EQ(compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6), Z_OK);
    packed.resize(size);
    for (Way way : AllWays) {
        SCOPED_TRACE(static_cast<int>(way));
        const Outcome shortRoom = Decode(packed, 70001, way);
        EXPECT_EQ(shortRoom.status, DecodeStatus::sinkFull);
        EXPECT_TRUE(shortRoom.out == Bytes(plain.begin(), plain.begin() + 70001));
        const Outcome longRoom = Decode(packed, 1250000, way);
        EXPECT_EQ(longRoom.status, DecodeStatus::ok);
        EXPECT_TRUE(longRoom.out == plain);
        if (way == Way::streamed || way == Way::streamedWindow) {
            EXPECT_TRUE(shortRoom.byZlib);
            EXPECT_FALSE(longRoom.byZlib);
        }
    }
}

// The checksum is checked outside zlib, from the last four bytes the stream used, and
// by ISA-L for a stream that streams through it: read
// from the file in blocks of 1 to 5 bytes they lie in several blocks, and a change to
// any one of them is a bad code. A file that ends inside the strip ends it there.
TEST(DecodeDeflate, ChecksTheChecksumAcrossSourceBlocks) {
    const Bytes abc = Stored("ABCDEFGH");
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t stated;   // the strip's byte count; past the file's end when larger
        DecodeStatus status;
        bool cutShort;
    };
    const Case cases[] = {
        {"intact", abc, 19, DecodeStatus::ok, false},
        {"first checksum byte changed", Changed(abc, 15, 0x01), 19, DecodeStatus::badCode, false},
        {"second checksum byte changed", Changed(abc, 16, 0x01), 19, DecodeStatus::badCode, false},
        {"third checksum byte changed", Changed(abc, 17, 0x01), 19, DecodeStatus::badCode, false},
        {"last checksum byte changed", Changed(abc, 18, 0x00), 19, DecodeStatus::badCode, false},
        {"the file ends in the checksum", Cut(abc, 2), 19, DecodeStatus::ok, true},
        {"the file ends in the data", Cut(abc, 7), 19, DecodeStatus::truncated, true},
    };
    testing_support::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("strip.bin");
        testing_support::WriteFileBytes(path, c.bytes);
        for (bool whole : {true, false}) {
            for (std::size_t blockSize = 1; blockSize <= 5; ++blockSize) {
                SCOPED_TRACE((whole ? "gathered whole, blocks of " : "streamed, blocks of ") +
                             std::to_string(blockSize));
                imgwork::DeflateState state;
                ASSERT_TRUE(state.Prepare());
                if (!whole) state.limits.wholeCoded = 0;
                imgwork::FileHandle file;
                ASSERT_TRUE(file.OpenRead(path.c_str()));
                Bytes block(blockSize);
                imgwork::StreamSource source(file, block.data(), block.size(), c.stated, 0);
                Bytes out(8);
                imgwork::MemorySink sink(out.data(), out.size());
                EXPECT_EQ(imgwork::DecodeDeflate(state, source, sink), c.status);
                EXPECT_EQ(source.CutShort(), c.cutShort);
                if (!whole) {
                    EXPECT_EQ(state.LastStreamedByZlib(), c.status != DecodeStatus::ok || c.cutShort);
                }
                if (c.status != DecodeStatus::truncated) {
                    EXPECT_EQ(out, Text("ABCDEFGH"));
                }
            }
        }
    }
}

TEST(DeflateState, PreparesOnce) {
    imgwork::DeflateState state;
    EXPECT_FALSE(state.Prepared());
    ASSERT_TRUE(state.Prepare());
    const auto* whole = state.Whole();
    ASSERT_TRUE(state.Prepare());
    EXPECT_EQ(state.Whole(), whole);
    EXPECT_FALSE(state.MemoryShort());
}

// ---- files written by libtiff ----

// Decodes every strip of path every way and from every source, and compares it with
// what libtiff decodes; lastStatus is the last strip's outcome.
void ExpectLibtiffStrips(const std::string& path, std::size_t rowBytes, std::size_t samples, bool predictor,
                         DecodeStatus lastStatus = DecodeStatus::ok) {
    const std::vector<Bytes> rows = testing_support::ReadRowsWithLibtiff(path);
    const auto strips = testing_support::ReadRawStripsWithLibtiff(path);
    ASSERT_FALSE(strips.empty());
    // Whole strips through libdeflate, and every strip streamed through zlib.
    imgwork::DeflateState whole, streaming;
    ASSERT_TRUE(whole.Prepare());
    ASSERT_TRUE(streaming.Prepare());
    streaming.limits.wholeCoded = 0;
    std::uint32_t firstRow = 0;
    for (const auto& strip : strips) {
        const Bytes expected = testing_support::StripRows(rows, firstRow, strip.rows);
        const DecodeStatus wanted = &strip == &strips.back() ? lastStatus : DecodeStatus::ok;
        for (imgwork::DeflateState* state : {&whole, &streaming}) {
            const std::string way = state == &whole ? "whole, " : "streamed, ";
            auto check = [&](Bytes out, std::size_t written, DecodeStatus status, const std::string& how) {
                SCOPED_TRACE(way + how + ", strip from row " + std::to_string(firstRow));
                EXPECT_EQ(status, wanted);
                EXPECT_EQ(written, expected.size());
                if (predictor) testing_support::UndoHorizontalDifferencing(out, rowBytes, samples);
                EXPECT_TRUE(out == expected);
            };
            testing_support::ForEachSource(path, strip, [&](auto& source, const std::string& how) {
                Bytes out(expected.size());
                imgwork::MemorySink sink(out.data(), out.size());
                const DecodeStatus status = imgwork::DecodeDeflate(*state, source, sink);
                check(out, sink.Written(), status, how);
                if (state == &streaming && wanted == DecodeStatus::ok) {
                    EXPECT_FALSE(streaming.LastStreamedByZlib()) << how;
                }
            });
            Bytes out(expected.size());
            imgwork::PlainSource source(strip.bytes.data(), strip.bytes.size());
            testing_support::SealedSink sink(out.data(), out.size());
            const DecodeStatus status = imgwork::DecodeDeflate(*state, source, sink);
            check(out, sink.Written(), status, "sealed sink");
        }
        firstRow += strip.rows;
    }
}

struct ZipFile {
    const char* name;
    std::uint16_t samples;
    std::uint16_t photometric;
    std::uint32_t width, height;
    const char* tiffcpOptions;   // nullptr: written by libtiff's library with `compression`
    std::uint16_t compression;
    std::uint16_t predictor;
};

TEST(DecodeDeflate, MatchesLibtiffOnItsFiles) {
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
    const ZipFile files[] = {
        {"grey, tiffcp -c zip", 1, 1, 300, 120, "-c zip", 0, 0},
        {"rgb, tiffcp -c zip:2, strips of 9 rows", 3, 2, 211, 60, "-c zip:2 -r 9", 0, 2},
        {"rgba, tiffcp -c zip:2", 4, 2, 150, 70, "-c zip:2", 0, 2},
        {"grey, tiffcp -c zip:9, one strip", 1, 1, 1000, 300, "-c zip:p9 -r 300", 0, 0},
        // One strip that decodes to more than a whole strip may hold.
        {"grey, tiffcp -c zip, one strip past 1 MiB", 1, 1, 1500, 800, "-c zip -r 800", 0, 0},
        {"rgb, tiffcp -c zip:2, one strip past 1 MiB", 3, 2, 700, 600, "-c zip:2 -r 600", 0, 2},
        {"rgb, old Deflate code 32946, strips", 3, 2, 97, 41, nullptr, COMPRESSION_DEFLATE, 0},
        {"rgb, old Deflate code 32946, predictor", 3, 2, 97, 41, nullptr, COMPRESSION_DEFLATE, 2},
    };
    testing_support::ScratchDir dir;
    for (const ZipFile& f : files) {
        SCOPED_TRACE(f.name);
        testing_support::LibtiffImage image;
        image.width = f.width;
        image.height = f.height;
        image.samplesPerPixel = f.samples;
        image.photometric = f.photometric;
        if (f.samples == 4) image.extraSamples = {2};
        image.pixels = testing_support::TestPixels(image.RowBytes(), f.height);
        const std::string base = dir.File("base-" + std::to_string(&f - files) + ".tif");
        const std::string path = dir.File("zip-" + std::to_string(&f - files) + ".tif");
        if (f.tiffcpOptions != nullptr) {
            ASSERT_TRUE(testing_support::WriteWithLibtiff(base, image));
            ASSERT_TRUE(testing_support::Tiffcp(f.tiffcpOptions, base, path));
        } else {
            image.compression = f.compression;
            image.predictor = f.predictor;
            image.rowsPerStrip = 8;
            ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
        }
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t compression = 0, predictor = 1;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        TIFFClose(tif);
        EXPECT_TRUE(compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE);
        EXPECT_EQ(predictor, f.predictor == 2 ? 2 : 1);
        ExpectLibtiffStrips(path, image.RowBytes(), f.samples, predictor == 2);
    }
}

// The last strip's stream holds a whole strip's rows, more than the image has left: the
// strip fills, and the outcome says there was more.
TEST(DecodeDeflate, MatchesLibtiffOnALastStripThatGivesTooMuch) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the libtiff fixtures folder is absent";
    ExpectLibtiffStrips(*fixtures + "/deflate-last-strip-extra-data.tiff", 500, 1, false, DecodeStatus::sinkFull);
}

}  // namespace
