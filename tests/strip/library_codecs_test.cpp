// The compressions decoded through their own libraries (ZSTD, LZMA, WebP, LERC, JBIG),
// strip by strip, against libtiff's decoding of files tiffcp wrote; JPEG XL, which
// Debian's libtiff lacks, against libjxl's own djxl. Each strip goes in whole and
// through stream blocks, into memory, into a sink without memory and into the
// temporary file's window. Then what hostile streams can make the decoders do.
#include <gtest/gtest.h>
#include <lzma.h>
extern "C" {
#include <jbig.h>
}
#include <tiffio.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "strip/byte_io.h"
#include "codec/jbig.h"
#include "codec/jxl.h"
#include "codec/lerc.h"
#include "codec/lzma.h"
#include "strip/temp_file.h"
#include "codec/webp.h"
#include "codec/zstd.h"
#include "tests/strip/raw_strips.h"
#include "tests/support/case_name.h"
#include "tests/support/jxl_tools.h"
#include "tests/support/sealed_sink.h"
#include "tests/support/tiff_files.h"

namespace {

using imgwork::DecodeStatus;
using testing_support::Bytes;
using testing_support::LibtiffImage;

enum class Codec { zstd, lzma, webp, lerc, jbig, jxl };

// The piece as the decoders are told of it.
struct Piece {
    // byteCount is the length of the coded bytes, not of the decoded ones. DecodeBytes sets it
    // from the stream it is given, so the tables below may leave it 0.
    std::uint32_t width = 0, rows = 0, byteCount = 0;
    std::uint16_t samples = 1, bits = 8;
    bool alphaLast = false, bigEndian = false;
    imgwork::LercWrapping wrapping = imgwork::LercWrapping::none;
    // Rows are padded to whole bytes before they are multiplied: 333 bilevel pixels take (333 + 7)
    // / 8 = 42 bytes, so 120 rows take 5040. The first factor is widened to 64 bits so that the
    // product cannot wrap at 32.
    std::uint64_t DecodedBytes() const { return (std::uint64_t{width} * samples * bits + 7) / 8 * rows; }
};

// Every decoder's state, so that one strip after another goes through the same one.
struct States {
    imgwork::ZstdState zstd;
    imgwork::LzmaState lzma;
    imgwork::WebpState webp;
    imgwork::LercState lerc;
    imgwork::JbigState jbig;
    imgwork::JxlState jxl;
    States() {
        // Just these two states are prepared ahead of use. A failure is recorded and construction
        // goes on, since GoogleTest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(zstd.Prepare());
        EXPECT_TRUE(lzma.Prepare());
    }
};

// The bytes in out are those the sink counted as written, so comparing out with an expected strip
// checks its length as well as its contents.
struct Outcome {
    DecodeStatus status = DecodeStatus::ok;
    Bytes out;
};

// Calls the decoder of the codec with the parts of the piece it needs. ZSTD and LZMA are bounded
// by the decoded size and learn nothing of rows or samples; the others get the coded length and a
// shape to hold the stream against. Source and Sink stay template parameters, so each pairing of
// the two is compiled and run on its own.
template <class Source, class Sink>
DecodeStatus Run(States& states, Codec codec, const Piece& p, Source& source, Sink& sink) {
    switch (codec) {
        case Codec::zstd: return imgwork::DecodeStreamedStrip(states.zstd, source, sink, p.DecodedBytes());
        case Codec::lzma: return imgwork::DecodeStreamedStrip(states.lzma, source, sink, p.DecodedBytes());
        case Codec::webp:
            return imgwork::DecodeWebp(states.webp, source, sink, p.byteCount, imgwork::WebpShape{p.width, p.rows, p.samples});
        case Codec::lerc:
            return imgwork::DecodeWhole(states.lerc, source, sink, p.byteCount,
                                       imgwork::LercShape{p.width, p.rows, p.samples, p.bits, false, p.alphaLast, p.wrapping});
        case Codec::jbig:
            return imgwork::DecodeWhole(states.jbig, source, sink, p.byteCount, imgwork::JbigShape{p.width, p.rows});
        case Codec::jxl:
            return imgwork::DecodeWhole(states.jxl, source, sink, p.byteCount,
                                      imgwork::JxlShape{p.width, p.rows, p.samples, p.bits, p.bigEndian});
    }
    // Each enumerator returns from the switch, so this is reached only by a value outside the
    // enum, or by a codec added without a case here.
    return DecodeStatus::badCode;
}

enum class Into { memory, sealed, window };
// The tests loop over this array, so a new kind of sink is exercised only once it is listed here.
// Failure traces in the file tests print the number: 0 for memory, 1 for sealed, 2 for window.
constexpr Into AllSinks[] = {Into::memory, Into::sealed, Into::window};

// Decodes one piece into the chosen kind of sink and brings the result back as plain bytes,
// whichever way it went. room is the most the sink may take; a decoder that has more to give is
// expected to stop there. The states belong to the caller, who may pass the same ones again for
// the next strip.
template <class Source>
Outcome Decode(States& states, Codec codec, const Piece& p, Source& source, Into into, std::size_t room) {
    Outcome o;
    // Filled with 0xEE so that a byte counted as written but never stored does not pass for a
    // zero, which is what several of the tests expect to decode.
    Bytes memory(room, 0xEE);
    std::size_t written = 0;
    if (into == Into::window) {
        // The directory is declared before the file, so the file is destroyed first and the
        // directory after it.
        testing_support::ScratchDir dir;
        imgwork::TempFile file;
        EXPECT_TRUE(file.Create(dir.path().c_str()));
        // The window is far smaller than most strips here, so a strip such as one of 400 x 64 RGB
        // pixels, 76,800 bytes, has to pass through it in many parts.
        Bytes window(4096);
        imgwork::TempFileSink sink(window.data(), window.size(), file, room);
        o.status = Run(states, codec, p, source, sink);
        written = static_cast<std::size_t>(sink.Written());
        // The sink is finished before the file is read back; the comparison is then against what
        // really reached the file, not against what passed through the window.
        EXPECT_TRUE(sink.Finish());
        if (written > 0) {
            EXPECT_EQ(file.ReadAt(0, memory.data(), written), static_cast<std::int64_t>(written));
        }
    } else if (into == Into::sealed) {
        testing_support::SealedSink sink(memory.data(), memory.size());
        o.status = Run(states, codec, p, source, sink);
        written = sink.Written();
    } else {
        imgwork::MemorySink sink(memory.data(), memory.size());
        o.status = Run(states, codec, p, source, sink);
        written = sink.Written();
    }
    // Cuts off the untouched tail. A decoder that wrote nothing leaves an empty result, which is
    // what the tests of rejected streams look for.
    memory.resize(written);
    o.out = std::move(memory);
    return o;
}

// Decodes a stream held in memory with fresh states, so that a damaged stream cannot influence the
// next case. The sink gets exactly the room the piece's shape calls for, which is how a piece
// described as too small leads to sinkFull.
Outcome DecodeBytes(Codec codec, const Piece& p, const Bytes& bytes, Into into = Into::memory) {
    States states;
    imgwork::PlainSource source(bytes.data(), bytes.size());
    Piece piece = p;
    piece.byteCount = static_cast<std::uint32_t>(bytes.size());
    return Decode(states, codec, piece, source, into, static_cast<std::size_t>(p.DecodedBytes()));
}

// One file to be written, recompressed by tiffcp and decoded strip by strip. The fields have to
// agree with the option string: a predictor of 2 belongs with an option such as "zstd:2", because
// the test undoes the differencing by this field and not by reading the file's tag.
struct FileCase {
    const char* name;
    Codec codec;
    const char* tiffcp;   // the compression option
    std::uint32_t width, height, rowsPerStrip;
    std::uint16_t bits, samples, photometric;
    std::uint16_t predictor = 1;
    std::vector<std::uint16_t> extraSamples = {};
    bool opaqueAlpha = false;   // alpha of only 0 and 255, which LERC keeps as a mask
    const char* fillOrder = nullptr;
};

// GoogleTest finds this by its name and argument types and prints the case's name instead of
// dumping the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint16_t Grey = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t Rgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t Bilevel = PHOTOMETRIC_MINISWHITE;
// Has to stay above FileCases: objects of one source file that need run-time initialisation get it
// in order of definition, and the rows of the table copy this vector.
const std::vector<std::uint16_t> Alpha = {EXTRASAMPLE_UNASSALPHA};

// Except for JBIG, whose rowsPerStrip equals its height, each case gives at least two strips, and
// the test asserts this. The sizes are chosen against the limits named in the table: 800 x 3 x 900
// = 2,160,000 bytes is just over 2 MiB (2,097,152), and 700 x 3 x 700 = 1,470,000 is over 1 MiB.
// Shrinking them would move a case onto the path for small strips.
const FileCase FileCases[] = {
    {"ZSTD grey", Codec::zstd, "zstd", 300, 90, 16, 8, 1, Grey},
    {"ZSTD rgb, predictor, strips for the temporary file", Codec::zstd, "zstd:2", 400, 200, 64, 8, 3, Rgb, 2},
    {"ZSTD 16-bit grey, highest level", Codec::zstd, "zstd:p19", 250, 60, 20, 16, 1, Grey},
    // Strips of more than 2 MiB, their window or dictionary of 8 MiB in the mapped file.
    {"ZSTD rgb, highest level, strips beyond memory", Codec::zstd, "zstd:p19", 800, 1000, 900, 8, 3, Rgb},
    {"LZMA rgb, strips beyond memory", Codec::lzma, "lzma", 800, 1000, 900, 8, 3, Rgb},
    {"LZMA grey", Codec::lzma, "lzma", 300, 90, 16, 8, 1, Grey},
    {"LZMA rgba, predictor", Codec::lzma, "lzma:2", 200, 120, 40, 8, 4, Rgb, 2, Alpha},
    {"LZMA 16-bit grey, preset 9", Codec::lzma, "lzma:p9", 250, 60, 20, 16, 1, Grey},
    {"WebP lossy rgb", Codec::webp, "webp", 300, 90, 32, 8, 3, Rgb},
    {"WebP lossy rgba", Codec::webp, "webp", 200, 70, 16, 8, 4, Rgb, 1, Alpha},
    {"WebP lossless rgb", Codec::webp, "webp:p100", 300, 90, 32, 8, 3, Rgb},
    {"WebP lossless rgba", Codec::webp, "webp:p100", 200, 70, 16, 8, 4, Rgb, 1, Alpha},
    // Pieces of more than 1 MiB, a few rows at a time through the mapped file.
    {"WebP lossy rgb, strips beyond memory", Codec::webp, "webp", 800, 1000, 900, 8, 3, Rgb},
    {"WebP lossy rgba, strips beyond memory", Codec::webp, "webp", 800, 1000, 900, 8, 4, Rgb, 1, Alpha},
    {"WebP lossless rgb, strips beyond memory", Codec::webp, "webp:p100", 700, 800, 700, 8, 3, Rgb},
    {"LERC grey", Codec::lerc, "lerc", 300, 90, 16, 8, 1, Grey},
    {"LERC rgb inside Deflate", Codec::lerc, "lerc:0:s1", 300, 90, 32, 8, 3, Rgb},
    {"LERC rgb inside ZSTD", Codec::lerc, "lerc:0:s2", 300, 90, 32, 8, 3, Rgb},
    {"LERC 16-bit grey, lossy", Codec::lerc, "lerc:2", 250, 60, 20, 16, 1, Grey},
    {"LERC rgba, alpha of 0 and 255 as a mask", Codec::lerc, "lerc", 200, 70, 16, 8, 4, Rgb, 1, Alpha, true},
    {"LERC rgba, any alpha", Codec::lerc, "lerc:0:s2", 200, 70, 16, 8, 4, Rgb, 1, Alpha},
    {"JBIG bilevel", Codec::jbig, "jbig", 1728, 300, 300, 1, 1, Bilevel},
    {"JBIG bilevel, odd width, FillOrder 2", Codec::jbig, "jbig", 333, 120, 120, 1, 1, Bilevel, 1, {}, false,
     "lsb2msb"},
    // Beyond what libjbig's decoder of whole images may take: line by line.
    {"JBIG bilevel page line by line", Codec::jbig, "jbig", 8000, 1700, 1700, 1, 1, Bilevel},
    {"JBIG bilevel page line by line, odd width, FillOrder 2", Codec::jbig, "jbig", 7999, 1700, 1700, 1, 1, Bilevel, 1,
     {}, false, "lsb2msb"},
};

class LibraryCodecFiles : public testing::TestWithParam<FileCase> {};

// What libtiff decodes of one strip; the library leaves the predictor to the
// converters, so its rows are undone here to compare.
Bytes LibtiffStrip(TIFF* tif, std::uint32_t strip, std::size_t size) {
    Bytes rows(size);
    // libtiff returns the number of bytes decoded, or -1 on error, so one comparison covers both a
    // failure and a short strip. The size must be that of this strip, which for the last one can
    // be less than for the others.
    const tmsize_t got = TIFFReadEncodedStrip(tif, strip, rows.data(), static_cast<tmsize_t>(size));
    EXPECT_EQ(got, static_cast<tmsize_t>(size)) << "libtiff cannot decode strip " << strip;
    return rows;
}

// Writes an uncompressed file with libtiff, has tiffcp recompress it, then takes the coded strips
// raw and decodes them. Comparing with libtiff's decoding rather than with the original pixels
// lets lossy cases be checked byte for byte too.
TEST_P(LibraryCodecFiles, StripsDecodeAsLibtiffDecodesThem) {
    const FileCase& c = GetParam();
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
    testing_support::ScratchDir dir;
    LibtiffImage image;
    image.width = c.width;
    image.height = c.height;
    image.bitsPerSample = c.bits;
    image.samplesPerPixel = c.samples;
    image.photometric = c.photometric;
    image.extraSamples = c.extraSamples;
    image.rowsPerStrip = c.rowsPerStrip;
    image.pixels = testing_support::TestPixels(image.RowBytes(), c.height);
    // i steps over the fourth byte of each pixel and i / 4 is the pixel's number. Of every seven
    // pixels the first three become transparent and the next four opaque: pixels 0 to 2 get 0, 3
    // to 6 get 255, and pixel 7 starts over with 0.
    if (c.opaqueAlpha)
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = (i / 4) % 7 < 3 ? 0 : 255;
    const std::string plain = dir.File("plain.tif"), coded = dir.File("coded.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, image));
    // The strip height is passed again, so that the recompressed file has the strips the case
    // describes.
    std::string options = std::string("-c ") + c.tiffcp + " -r " + std::to_string(c.rowsPerStrip);
    if (c.fillOrder != nullptr) options += std::string(" -f ") + c.fillOrder;
    ASSERT_TRUE(testing_support::Tiffcp(options, plain, coded)) << options;

    const auto strips = testing_support::ReadRawStripsWithLibtiff(coded);
    TIFF* tif = TIFFOpen(coded.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // More than one strip is wanted so that the states are used again for a second one; the JBIG
    // cases hold their whole image in a single strip.
    ASSERT_GT(strips.size(), c.codec == Codec::jbig ? 0u : 1u);
    // Shared by all strips, sources and sinks of the file, so anything a decoder leaves behind
    // from one run would show in the next.
    States states;
    for (std::uint32_t s = 0; s < strips.size(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        // The row count comes from the strip, not from the case: 90 rows in strips of 16 end with
        // a strip of 10.
        Piece p{c.width, strips[s].rows, static_cast<std::uint32_t>(strips[s].bytes.size()), c.samples, c.bits};
        p.alphaLast = !c.extraSamples.empty() && c.bits == 8;
        // tiffcp's s1 and s2 are LercParameters' Deflate and ZSTD.
        const std::string option = c.tiffcp;
        // In "lerc:0:s2" the search finds position 6, and the digit two further on, '2', becomes
        // the wrapping's value 2. Without ":s" the piece keeps LercWrapping::none. This relies on
        // the enum's values matching tiffcp's digits.
        const std::size_t sub = option.find(":s");
        if (c.codec == Codec::lerc && sub != std::string::npos)
            p.wrapping = static_cast<imgwork::LercWrapping>(option[sub + 2] - '0');
        const auto size = static_cast<std::size_t>(p.DecodedBytes());
        const Bytes expected = LibtiffStrip(tif, s, size);
        // The lambda is generic because the sources are of different types. Each of them is run
        // against all three sinks before the next source comes.
        testing_support::ForEachSource(coded, strips[s], [&](auto& source, const std::string& way) {
            for (Into into : AllSinks) {
                SCOPED_TRACE(way + ", sink " + std::to_string(static_cast<int>(into)));
                // Each way from the strip's first byte again.
                Outcome o = Decode(states, c.codec, p, source, into, size);
                // size / p.rows is the length of one row, where differencing starts afresh. The
                // call passes no bit depth; both cases with predictor 2 have 8-bit samples.
                if (c.predictor == 2) testing_support::UndoHorizontalDifferencing(o.out, size / p.rows, c.samples);
                EXPECT_EQ(o.status, DecodeStatus::ok);
                EXPECT_TRUE(o.out == expected);
                // Compiled only for source types that have Rewind; for the others the condition is
                // false and the call is dropped instead of failing to compile.
                if constexpr (requires { source.Rewind(); }) source.Rewind();
            }
        });
    }
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(Files, LibraryCodecFiles, testing::ValuesIn(FileCases), testing_support::NameOfCase());

// JPEG XL: strips coded by cjxl, against what djxl renders of each.
TEST(LibraryCodecJxl, StripsDecodeAsDjxlRendersThem) {
    if (!testing_support::HaveJxlTools()) GTEST_SKIP() << "cjxl and djxl are not installed";
    struct JxlCase {
        const char* name;
        const char* options;   // cjxl's
        std::uint16_t samples;
    };
    const JxlCase cases[] = {
        {"lossless grey", "-d 0", 1},   {"lossless rgb", "-d 0", 3}, {"lossy rgb", "-d 1.5", 3},
        {"lossless rgba", "-d 0", 4},   {"lossy rgba", "-d 2", 4},  {"lossless grey and alpha", "-d 0", 2},
    };
    const std::uint32_t width = 61, rows = 23;
    for (const JxlCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir dir;
        const Bytes pixels = testing_support::TestPixels(std::size_t{width} * c.samples, rows);
        const testing_support::JxlStrip strip =
            testing_support::CodeWithCjxl(dir.path(), pixels, width, rows, c.samples, c.options);
        // Ends the test if the tools gave back an image of another size, since comparing rows with
        // it would then mean nothing.
        ASSERT_EQ(strip.rendered.size(), pixels.size());
        const Piece p{width, rows, 0, c.samples, 8};
        for (Into into : AllSinks) {
            const Outcome o = DecodeBytes(Codec::jxl, p, strip.coded, into);
            EXPECT_EQ(o.status, DecodeStatus::ok);
            EXPECT_TRUE(o.out == strip.rendered);
        }
        // The same codestream told of another shape gives no rows.
        Piece wide = p;
        wide.width += 1;
        EXPECT_EQ(DecodeBytes(Codec::jxl, wide, strip.coded).status, DecodeStatus::notThisImage);
        Piece fewer = p;
        // The count only has to differ from the true one: grey is told of 3 samples, and images of
        // 2, 3 or 4 samples are told of 1.
        fewer.samples = c.samples == 1 ? 3 : 1;
        EXPECT_EQ(DecodeBytes(Codec::jxl, fewer, strip.coded).status, DecodeStatus::notThisImage);
    }
}

// Hostile streams, made by each compression's own library.

// A frame given its bytes in pieces, so that it states no size and declares the
// window of windowLog.
Bytes ZstdFrame(const Bytes& data, int windowLog) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
    Bytes out(ZSTD_compressBound(data.size()));
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_inBuffer i{data.data(), data.size(), 0};
    // All the input goes in with ZSTD_e_continue first. Had the first call already been
    // ZSTD_e_end, zstd would know the whole size and could write it into the frame header, and the
    // cases that depend on the declared window would no longer test it.
    ZSTD_compressStream2(c, &o, &i, ZSTD_e_continue);
    // ZSTD_e_end returns how much is still to be flushed, and 0 once the frame is complete. The
    // output buffer has ZSTD_compressBound bytes, so there is room for the frame to be finished.
    while (ZSTD_compressStream2(c, &o, &i, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(c);
    out.resize(o.pos);
    return out;
}

// Encodes data as a complete .xz stream in one call, with a CRC64 check and a dictionary of the
// given size. The size is stated in the block header even when the data is far shorter, which is
// what the window tests rely on.
Bytes XzStream(const Bytes& data, std::uint32_t dictionary) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictionary;
    // liblzma reads the filter chain up to the entry with LZMA_VLI_UNKNOWN, so that terminator
    // must stay last.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(data.size() + data.size() / 2 + 4096);
    std::size_t pos = 0;
    EXPECT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(),
                                        &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
}

// The stream is taken by value, here and in the two functions below, so the caller's copy stays
// whole for the other cases. drop must not exceed the stream's length.
Bytes Cut(Bytes bytes, std::size_t drop) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(drop), bytes.end());
    return bytes;
}

Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// XOR with a value other than zero changes the byte whatever it held, so the damage cannot turn
// out to be none.
Bytes Flipped(Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x5A;
    return bytes;
}

// Covers how a stream's end and the strip's end can fall: together, the stream first, the strip
// first, or the stream broken off. A stream shorter than the strip is still ok if it ends
// properly; one that has more to give is sinkFull after the strip is filled.
TEST(LibraryCodecStreams, EndAsTheirBytesSay) {
    const Bytes text = testing_support::PatternBytes(5000, 3);
    const Bytes zstd = ZstdFrame(text, 17), xz = XzStream(text, 1 << 16);
    // With one 8-bit sample by default, the three pieces are of 5000, 6000 and 4000 bytes against
    // a text of 5000.
    const Piece strip{1000, 5};
    const Piece longer{1000, 6};
    const Piece shorter{1000, 4};
    struct Case {
        const char* name;
        Codec codec;
        Bytes bytes;
        Piece piece;
        DecodeStatus status;
        // Held to exactly for ok and sinkFull. For badCode a 0 here demands an empty result; for
        // truncated streams, and for badCode with another number, only the status is checked.
        std::size_t written;
    };
    const Case cases[] = {
        {"ZSTD whole", Codec::zstd, zstd, strip, DecodeStatus::ok, 5000},
        {"ZSTD with a strip to spare", Codec::zstd, zstd, longer, DecodeStatus::ok, 5000},
        {"ZSTD giving more than the strip", Codec::zstd, zstd, shorter, DecodeStatus::sinkFull, 4000},
        {"ZSTD cut short", Codec::zstd, Cut(zstd, 40), strip, DecodeStatus::truncated, 0},
        {"ZSTD damaged", Codec::zstd, Flipped(zstd, 2), strip, DecodeStatus::badCode, 0},
        // zstd's decoders of the formats before 1.0 put out bytes they never decoded.
        {"ZSTD of a format before 1.0", Codec::zstd, Changed(zstd, 0, 0x27), strip, DecodeStatus::badCode, 0},
        {"ZSTD no bytes", Codec::zstd, {}, strip, DecodeStatus::truncated, 0},
        {"LZMA whole", Codec::lzma, xz, strip, DecodeStatus::ok, 5000},
        {"LZMA with a strip to spare", Codec::lzma, xz, longer, DecodeStatus::ok, 5000},
        {"LZMA giving more than the strip", Codec::lzma, xz, shorter, DecodeStatus::sinkFull, 4000},
        {"LZMA cut before its index, strip complete", Codec::lzma, Cut(xz, 30), strip, DecodeStatus::ok, 5000},
        {"LZMA cut before its index, strip short", Codec::lzma, Cut(xz, 30), longer, DecodeStatus::truncated, 5000},
        {"LZMA with a failing check", Codec::lzma, Flipped(xz, xz.size() - 40), strip, DecodeStatus::badCode, 5000},
        {"LZMA not xz", Codec::lzma, Flipped(xz, 0), strip, DecodeStatus::badCode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Into into : AllSinks) {
            const Outcome o = DecodeBytes(c.codec, c.piece, c.bytes, into);
            EXPECT_EQ(o.status, c.status);
            if (c.status == DecodeStatus::badCode && c.written == 0) {
                EXPECT_TRUE(o.out.empty());
            }
            if (c.status != DecodeStatus::truncated && c.status != DecodeStatus::badCode) {
                EXPECT_EQ(o.out.size(), c.written);
                // What was written must be the beginning of the text: the piece of 4000 bytes
                // holds its first 4000.
                EXPECT_TRUE(std::equal(o.out.begin(), o.out.end(), text.begin()));
            }
        }
    }
}

// A frame of RLE blocks of 128 KiB of zeros without a stated size, declaring the window
// of windowLog.
Bytes ZstdRleFrame(int windowLog, int blocks) {
    // The last byte states the window: its exponent less 10 in the upper five bits, the lower
    // three left 0. For windowLog 31 that is 21 << 3 = 168. Smaller values than 10 cannot be
    // stated.
    Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0x00, static_cast<std::uint8_t>((windowLog - 10) << 3)};
    for (int b = 0; b < blocks; ++b) {
        // A block header is three bytes, low byte first: the size from bit 3, the type in bits 1
        // and 2 (1 is RLE), and bit 0 set on the last block. 128 KiB gives 0x100002, or 0x100003
        // for the last. The single zero byte after it is repeated, so 24 blocks make 3 MiB out of
        // 6 + 24 x 4 = 102 bytes.
        const std::uint32_t header = (std::uint32_t{1} << 17) << 3 | 1u << 1 | (b + 1 == blocks ? 1u : 0u);
        frame.insert(frame.end(), {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                                   static_cast<std::uint8_t>(header >> 16), 0x00});
    }
    return frame;
}

// The stream with its block header's dictionary size changed to code, its check made
// again.
Bytes XzWithDictionary(Bytes xz, std::uint8_t code) {
    // The block header follows the 12 bytes of the stream header. Its first byte holds its length
    // in units of four, less one: a value of 2 means (2 + 1) * 4 = 12 bytes, the last four of them
    // a CRC32.
    const std::size_t block = 12, size = (std::size_t{xz[block]} + 1) * 4;
    for (std::size_t i = block + 2; i + 2 < block + size - 4; ++i) {
        // The LZMA2 filter's identifier, followed by the length of its properties, one byte, which
        // is the coded dictionary size. The loop's bound keeps the changed byte in front of the
        // check.
        if (xz[i] == 0x21 && xz[i + 1] == 0x01) {
            xz[i + 2] = code;
            break;
        }
    }
    // Without a matching check the decoder would reject the header as damaged before it came to
    // the dictionary size. The sum covers the header except its own four bytes, and is stored low
    // byte first.
    const std::uint32_t crc = lzma_crc32(xz.data() + block, size - 4, 0);
    for (int b = 0; b < 4; ++b) xz[block + size - 4 + b] = static_cast<std::uint8_t>(crc >> (8 * b));
    return xz;
}

TEST(LibraryCodecStreams, AWindowBeyondMemoryIsTakenForAStripBeyondIt) {
    // 3 MiB of zeros from a few hundred coded bytes declaring an 8 MiB window or
    // dictionary; a 2 GiB window (zstd's largest), a 4 GiB dictionary (the format's).
    const Bytes zeros(std::size_t{3} << 20, 0);
    struct Case {
        const char* name;
        Codec codec;
        Bytes bytes;
    };
    const Case cases[] = {
        {"ZSTD, 8 MiB window", Codec::zstd, ZstdFrame(zeros, 23)},
        {"ZSTD, 2 GiB window", Codec::zstd, ZstdRleFrame(31, 24)},
        {"LZMA, 8 MiB dictionary", Codec::lzma, XzStream(zeros, 8u << 20)},
        {"LZMA, 4 GiB dictionary", Codec::lzma, XzWithDictionary(XzStream(zeros, 8u << 20), 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 3072 x 1024 bytes are exactly the 3 MiB of zeros, so the stream ends where the strip
        // does.
        const Outcome large = DecodeBytes(c.codec, {std::uint32_t{3} << 10, 1024}, c.bytes, Into::window);
        EXPECT_EQ(large.status, DecodeStatus::ok);
        EXPECT_TRUE(large.out == zeros);
        // A strip of 2 MiB keeps its window in memory, and fills no more of it than itself.
        const Outcome small = DecodeBytes(c.codec, {std::uint32_t{2} << 10, 1024}, c.bytes, Into::window);
        // The case's name selects the expected status, so renaming a case can change what is
        // tested. The 8 MiB cases fit and stop with sinkFull, as 3 MiB of zeros do not go into 2
        // MiB; the ones named in GiB are refused with memoryShort.
        EXPECT_EQ(small.status, std::string(c.name).find("GiB") != std::string::npos ? DecodeStatus::memoryShort
                                                                                      : DecodeStatus::sinkFull);
    }
}

// A BIE of a blank page with one resolution layer above the lowest, by libjbig itself.
Bytes LayeredBie(std::uint32_t width, std::uint32_t rows) {
    Bytes page((std::size_t{width} + 7) / 8 * rows, 0);
    unsigned char* planes[] = {page.data()};
    Bytes bie;
    jbg_enc_state s;
    // libjbig hands the coded data to the callback in pieces, with the last argument passed
    // through as to; appending each keeps them in order. The lambda captures nothing, because it
    // has to convert to a plain C function pointer.
    jbg_enc_init(&s, width, rows, 1, planes,
                 [](unsigned char* start, std::size_t len, void* to) {
                     static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), start, start + len);
                 },
                 &bie);
    // The layers have to be set after the encoder is initialised and before jbg_enc_out writes the
    // header that states them.
    jbg_enc_layers(&s, 1);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    return bie;
}

// Tells the decoders that work on a known shape of pieces that do not match their stream or exceed
// their memory. In each case no row may reach the sink, not even one that decoded properly before
// the mismatch came up.
TEST(LibraryCodecWhole, PiecesOfAnotherShapeOrBeyondTheirMemoryGiveNoRows) {
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
    // One strip of each kind from tiffcp, told of shapes it is not.
    testing_support::ScratchDir dir;
    LibtiffImage rgb = testing_support::PatternImage(64, 16, 8, 3, Rgb);
    LibtiffImage bilevel = testing_support::PatternImage(64, 16, 1, 1, Bilevel);
    ASSERT_TRUE(testing_support::WriteWithLibtiff(dir.File("rgb.tif"), rgb));
    ASSERT_TRUE(testing_support::WriteWithLibtiff(dir.File("bw.tif"), bilevel));
    // The option string both goes to tiffcp and names the output, so each call needs an option of
    // its own or it would write over an earlier file. at(0) throws if the file has no strips,
    // which fails the test.
    auto strip = [&](const char* option, const char* from) {
        const std::string to = dir.File(std::string(option) + ".tif");
        EXPECT_TRUE(testing_support::Tiffcp(std::string("-c ") + option, dir.File(from), to));
        return testing_support::ReadRawStripsWithLibtiff(to).at(0).bytes;
    };
    const Bytes webp = strip("webp", "rgb.tif"), lerc = strip("lerc", "rgb.tif"), jbig = strip("jbig", "bw.tif");
    // 614,400 pixels of four bytes each in libwebp's own memory.
    LibtiffImage big = testing_support::PatternImage(1024, 600, 8, 3, Rgb);
    // Together with "-r 600" below, this puts the whole image into one strip, so the lossless
    // decoder meets all its pixels at once.
    big.rowsPerStrip = 600;
    ASSERT_TRUE(testing_support::WriteWithLibtiff(dir.File("big.tif"), big));
    const Bytes lossless = strip("webp:p100 -r 600", "big.tif");
    struct Case {
        const char* name;
        Codec codec;
        Bytes bytes;
        Piece piece;
        // Whether the refusal must be memoryShort. If false, any other status but ok will do, as
        // which one a mismatch or damage leads to is not laid down here.
        bool memoryShort;
    };
    // A case may exceed the memory by its described shape alone. The last one hands WebP bytes to
    // the JPEG XL decoder and still expects memoryShort, so the size has to be judged before the
    // stream is; with the small piece just above it, the same bytes must fail otherwise.
    const Case cases[] = {
        {"WebP narrower", Codec::webp, webp, {63, 16, 0, 3}, false},
        {"WebP fewer rows", Codec::webp, webp, {64, 15, 0, 3}, false},
        {"WebP cut short", Codec::webp, Cut(webp, webp.size() / 2), {64, 16, 0, 3}, false},
        {"WebP far larger", Codec::webp, webp, {16383, 100, 0, 3}, false},
        {"WebP lossless beyond its memory", Codec::webp, lossless, {1024, 600, 0, 3}, true},
        {"LERC more rows", Codec::lerc, lerc, {64, 17, 0, 3}, false},
        {"LERC other samples", Codec::lerc, lerc, {64, 16, 0, 1}, false},
        {"LERC 16-bit", Codec::lerc, lerc, {64, 16, 0, 3, 16}, false},
        {"LERC damaged", Codec::lerc, Flipped(lerc, 30), {64, 16, 0, 3}, false},
        {"LERC beyond its memory", Codec::lerc, lerc, {4096, 100, 0, 3}, true},
        {"JBIG wider", Codec::jbig, jbig, {65, 16, 0, 1, 1}, false},
        {"JBIG more rows than the strip holds", Codec::jbig, jbig, {64, 15, 0, 1, 1}, false},
        {"JBIG cut short", Codec::jbig, Cut(jbig, jbig.size() / 2), {64, 16, 0, 1, 1}, false},
        {"JBIG header only", Codec::jbig, Bytes(jbig.begin(), jbig.begin() + 10), {64, 16, 0, 1, 1}, false},
        // Resolution layers can only be decoded whole.
        {"JBIG of two layers beyond its memory", Codec::jbig, LayeredBie(12000, 1100), {12000, 1100, 0, 1, 1}, true},
        {"JBIG wider, beyond the whole decoder's memory", Codec::jbig, jbig, {32768, 1000, 0, 1, 1}, false},
        {"JPEG XL not one", Codec::jxl, webp, {64, 16, 0, 3}, false},
        {"JPEG XL beyond its memory", Codec::jxl, webp, {1000, 100, 0, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Into into : AllSinks) {
            const Outcome o = DecodeBytes(c.codec, c.piece, c.bytes, into);
            EXPECT_NE(o.status, DecodeStatus::ok);
            EXPECT_EQ(o.status == DecodeStatus::memoryShort, c.memoryShort);
            EXPECT_TRUE(o.out.empty());
        }
    }
    // An image without alpha in a piece with it, as libtiff takes it: opaque.
    const Outcome three = DecodeBytes(Codec::webp, {64, 16, 0, 3}, webp);
    const Outcome four = DecodeBytes(Codec::webp, {64, 16, 0, 4}, webp);
    ASSERT_EQ(four.status, DecodeStatus::ok);
    // Checked before the loop, which indexes up to the last of these 4096 bytes.
    ASSERT_EQ(four.out.size(), 64u * 16 * 4);
    // Pixel i starts at i * 3 without alpha and at i * 4 with it: for pixel 10, bytes 30 to 32
    // must equal bytes 40 to 42, and byte 43 must be 255.
    for (std::size_t i = 0; i < 64 * 16; ++i) {
        EXPECT_EQ(four.out[i * 4 + 3], 255);
        EXPECT_TRUE(std::equal(three.out.begin() + i * 3, three.out.begin() + i * 3 + 3, four.out.begin() + i * 4));
    }
}

}  // namespace
