// The decoders the extended reading adds, reached through ReadStrip from tiny files:
// each damaged or misfitting strip ends with its exact outcome.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/strip/strip_fixture.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using testing_support::TiffBuilder;
using S = imgwork::DecodeStatus;
namespace iw = imgwork;

// A file of one strip holding the bytes, with the tags given.
struct OneStrip {
    std::uint32_t width, height;
    std::uint16_t bits, samples, photometric, compression;
    Bytes strip;
    std::uint32_t t4Options = 0;
    Bytes jpegTables = {};   // empty: no JPEGTables tag

    Bytes Build() const {
        TiffBuilder b;
        const std::uint32_t at = b.Data(strip);
        std::uint32_t tablesAt = 0;
        if (!jpegTables.empty()) tablesAt = b.Data(jpegTables);
        b.Entry(iw::TagImageWidth, iw::TypeShort, {width}).Entry(iw::TagImageLength, iw::TypeShort, {height});
        b.Entry(iw::TagBitsPerSample, iw::TypeShort, std::vector<std::uint32_t>(samples, bits));
        b.Entry(iw::TagCompression, iw::TypeShort, {compression}).Entry(iw::TagPhotometric, iw::TypeShort, {photometric});
        b.Entry(iw::TagStripOffsets, iw::TypeLong, {at}).Entry(iw::TagSamplesPerPixel, iw::TypeShort, {samples});
        b.Entry(iw::TagRowsPerStrip, iw::TypeShort, {height});
        b.Entry(iw::TagStripByteCounts, iw::TypeLong, {static_cast<std::uint32_t>(strip.size())});
        if (t4Options != 0) b.Entry(iw::TagT4Options, iw::TypeLong, {t4Options});
        if (!jpegTables.empty())
            b.RawEntry(iw::TagJpegTables, iw::TypeUndefined, jpegTables.size(), tablesAt);
        return b.Build();
    }
};

Bytes Zlib(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// Bits written as '0' and '1' (blanks ignored), most significant bit first.
Bytes Bits(const std::string& text) {
    Bytes out;
    unsigned n = 0;
    for (const char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// 9-bit codes packed least significant bit first, as old-style LZW stores them.
Bytes OldLzw(const std::vector<unsigned>& codes) {
    Bytes out;
    std::uint32_t bits = 0;
    unsigned held = 0;
    for (const unsigned code : codes) {
        bits |= code << held;
        held += 9;
        for (; held >= 8; held -= 8, bits >>= 8) out.push_back(static_cast<std::uint8_t>(bits));
    }
    if (held > 0) out.push_back(static_cast<std::uint8_t>(bits));
    return out;
}

// A grey 16 x 8 JPEG strip and its tables, as libtiff writes them, and its pixels as
// libtiff decodes them.
struct LibtiffJpeg {
    Bytes strip, tables, pixels;
};
LibtiffJpeg JpegFromLibtiff(const testing_support::ScratchDir& dir) {
    testing_support::LibtiffImage image = testing_support::PatternImage(16, 8, 8, 1, 1, 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 2);
    image.compression = COMPRESSION_JPEG;
    const std::string path = dir.File("jpeg.tif");
    EXPECT_TRUE(testing_support::WriteWithLibtiff(path, image));
    LibtiffJpeg out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return out;
    std::uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables))
        out.tables.assign(static_cast<std::uint8_t*>(tables), static_cast<std::uint8_t*>(tables) + count);
    out.strip.resize(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, out.strip.data(), static_cast<tmsize_t>(out.strip.size()));
    out.pixels.resize(16 * 8);
    TIFFReadEncodedStrip(tif, 0, out.pixels.data(), static_cast<tmsize_t>(out.pixels.size()));
    TIFFClose(tif);
    return out;
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}
Bytes Padded(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

struct HostileCase {
    std::string name;
    OneStrip file;
    int result;                 // ReadStrip's
    S lastStrip;
    iw::Status status;
    Bytes decoded;              // the decoded strip, exactly
    std::size_t messages = 0;   // reports of the decoding error
};

TEST(ReadStrip, EndsEachNewDecodersStripWithItsOutcome) {
    testing_support::ScratchDir dir;
    const Bytes grey = testing_support::PatternBytes(16, 9);   // 8 x 2 grey
    const LibtiffJpeg jpeg = JpegFromLibtiff(dir);
    ASSERT_FALSE(jpeg.strip.empty());
    ASSERT_FALSE(jpeg.tables.empty());
    auto deflate = [&](Bytes strip) { return OneStrip{8, 2, 8, 1, 1, iw::CompressionDeflate, std::move(strip)}; };
    auto jpegFile = [&](std::uint32_t width, Bytes strip) {
        OneStrip f{width, 8, 8, 1, 1, iw::CompressionJpegTables, std::move(strip)};
        f.jpegTables = jpeg.tables;
        return f;
    };
    auto fax = [](std::uint16_t compression, const std::string& bits, std::uint32_t t4 = 0) {
        OneStrip f{8, 2, 1, 1, 0, compression, Bits(bits)};
        f.t4Options = t4;
        return f;
    };
    auto oldLzw = [](const std::vector<unsigned>& codes) {
        return OneStrip{8, 2, 8, 1, 1, iw::CompressionLzw, OldLzw(codes)};
    };
    const Bytes grey20 = testing_support::PatternBytes(20, 9);
    const Bytes wholeJpegCut = Cut(jpeg.strip, jpeg.strip.size() / 2);
    const HostileCase cases[] = {
        {"Deflate, the strip's bytes", deflate(Zlib(grey)), 0, S::ok, iw::Status::ok, grey},
        {"Deflate, fewer bytes than the strip: the rest blank", deflate(Zlib(Cut(grey, 10))), 0, S::truncated,
         iw::Status::ok, Padded(Cut(grey, 10), 16)},
        {"Deflate, more bytes than the strip: the surplus dropped", deflate(Zlib(grey20)), 0, S::sinkFull,
         iw::Status::ok, Cut(grey20, 16)},
        {"Deflate, the stream cut before its end", deflate(Cut(Zlib(grey20), 12)), 0, S::truncated, iw::Status::ok,
         Padded(Cut(grey, 9), 16)},
        {"Deflate, a damaged header", deflate(Bytes{0x78, 0x00, 0x01, 0x02}), 0, S::badCode, iw::Status::ok,
         Bytes(16, 0)},
        {"JPEG, the strip libtiff wrote", jpegFile(16, jpeg.strip), 0, S::ok, iw::Status::ok, jpeg.pixels},
        {"JPEG narrower than the tags say", jpegFile(15, jpeg.strip), -1, S::badCode, iw::Status::stripReadFailed,
         Bytes(15 * 8, 0)},
        {"JPEG cut in the middle: libjpeg's fill is no row", jpegFile(16, wholeJpegCut), -1, S::truncated,
         iw::Status::stripReadFailed, {}},
        {"Group 4, two white rows", fax(iw::CompressionGroup4, "1 1"), 0, S::ok, iw::Status::ok, {0x00, 0x00}},
        {"Group 4, a row past the width", fax(iw::CompressionGroup4, "001 10011 11"), -1, S::badCode,
         iw::Status::stripReadFailed, {0x00, 0x00}, 1},
        {"Group 4, the bytes end after one row", fax(iw::CompressionGroup4, "1"), 0, S::truncated, iw::Status::ok,
         {0x00, 0x00}},
        {"Group 4, uncompressed mode", fax(iw::CompressionGroup4, "0000001 1"), -1, S::badCode,
         iw::Status::stripReadFailed, {0x00, 0x00}, 1},
        {"Group 3 2-D, a one- and a two-dimensional row",
         fax(iw::CompressionGroup3, "000000000001 1 0111 11 1011  000000000001 0 1 1 1", 1), 0, S::ok,
         iw::Status::ok, {0x30, 0x30}},
        {"old-style LZW", oldLzw({256, 65, 66, 258, 257}), 0, S::ok, iw::Status::ok,
         Padded(Bytes{65, 66, 65, 66}, 16)},
        {"old-style LZW, a code past the next free entry", oldLzw({256, 65, 66, 300, 257}), 0, S::badCode,
         iw::Status::ok, Padded(Bytes{65, 66}, 16)},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        const std::string path = dir.File("hostile.tif");
        testing_support::WriteFileBytes(path, c.file.Build());
        iw::TiffHandle h = iw::TiffOpen(lib.ctx, path.c_str(), 1);
        ASSERT_NE(h, nullptr);
        ASSERT_GT(iw::DetectClass(*h), 0);
        ASSERT_EQ(iw::PrepareStrips(*h), 0);
        iw::ZeroBlock memory = iw::AllocateStripMemory(*h);
        ASSERT_TRUE(memory);
        EXPECT_EQ(iw::ReadStrip(*h, 0, memory), c.result);
        EXPECT_EQ(lib.ctx.lastStrip, c.lastStrip);
        EXPECT_EQ(lib.ctx.status, c.status);
        if (!c.decoded.empty()) {
            EXPECT_EQ(Bytes(memory.data(), memory.data() + memory.size()), c.decoded);
        }
        EXPECT_EQ(lib.messages.size(), c.messages);
        iw::ReleaseStripMemory(*h, memory);
        iw::TiffClose(std::move(h));
    }
}

}  // namespace
