#include <gtest/gtest.h>

#include <algorithm>

#include "codec/ccitt.h"
#include "codec/lzw.h"
#include "tests/tiff/tiff_test_support.h"

namespace {

using imgwork::Msg;
using tiff_test::Bytes;
using tiff_test::BytesOf;
using tiff_test::Cp932;
using tiff_test::Session;

Bytes WithMacBinaryHeader(const Bytes& file, std::size_t headerBytes = 128) {
    Bytes out(headerBytes + file.size(), 0);
    std::copy(file.begin(), file.end(), out.begin() + static_cast<std::ptrdiff_t>(headerBytes));
    return out;
}

struct HeaderCase {
    const char* name;
    Bytes file;
    bool opens;
    std::int16_t byteOrder;
    std::int16_t headerOffset;
    std::uint32_t firstIfdOffset;
    std::vector<Msg> messages;
    imgwork::Reading reading = imgwork::Reading::Extended;
};

TEST(TiffOpen, ReadsHeadersAndRefusesWhatIsNoTiff) {
    const Bytes little = BytesOf({'I', 'I', 42, 0, 0x10, 0, 0, 0});
    const Bytes big = BytesOf({'M', 'M', 0, 42, 0, 0, 0, 0x10});
    const Bytes bigTiff = BytesOf({'I', 'I', 43, 0, 8, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<HeaderCase> cases = {
        {"little-endian", little, true, 0, 0, 0x10, {}},
        {"big-endian", big, true, 128, 0, 0x10, {}},
        {"behind MacBinary", WithMacBinaryHeader(little), true, 0, 128, 0x90, {}},
        {"big-endian behind MacBinary", WithMacBinaryHeader(big), true, 128, 128, 0x90, {}},
        {"MI is no mark and gets no retry", BytesOf({'M', 'I', 42, 0, 8, 0, 0, 0}), false, 0, 0, 0, {Msg::NotTiff}},
        {"IM is no mark and gets no retry", BytesOf({'I', 'M', 42, 0, 8, 0, 0, 0}), false, 0, 0, 0, {Msg::NotTiff}},
        {"number other than 42", BytesOf({'I', 'I', 43, 0, 8, 0, 0, 0}), false, 0, 0, 0, {Msg::NotTiff},
         imgwork::Reading::Classic},
        {"number other than 42 or 43", BytesOf({'I', 'I', 44, 0, 8, 0, 0, 0}), false, 0, 0, 0, {Msg::NotTiff}},
        {"42 in the other byte order", BytesOf({'I', 'I', 0, 42, 8, 0, 0, 0}), false, 0, 0, 0, {Msg::NotTiff}},
        {"number cut off", BytesOf({'I', 'I', 42}), false, 0, 0, 0, {Msg::NotTiff}},
        {"one byte", BytesOf({'I'}), false, 0, 0, 0, {Msg::ByteOrderMarkMissing}},
        {"empty file", Bytes{}, false, 0, 0, 0, {Msg::ByteOrderMarkMissing}},
        {"no directory offset", BytesOf({'I', 'I', 42, 0}), false, 0, 0, 0, {}},
        {"MacBinary header and nothing behind it", Bytes(128, 0), false, 0, 0, 0, {Msg::ByteOrderMarkMissing}},
        {"MacBinary header and one byte", WithMacBinaryHeader(BytesOf({'I'})), false, 0, 0, 0, {Msg::ByteOrderMarkMissing}},
        {"shorter than a MacBinary header", Bytes(60, 0), false, 0, 0, 0, {Msg::ByteOrderMarkMissing}},
        {"MacBinary header and no TIFF", WithMacBinaryHeader(BytesOf({'X', 'Y', 42, 0, 8, 0, 0, 0})), false, 0, 0, 0,
         {Msg::NotTiff}},
        {"BigTIFF", bigTiff, true, 0, 0, 0x10, {}},
        {"big-endian BigTIFF", BytesOf({'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}), true, 128, 0, 0x10, {}},
        {"BigTIFF behind MacBinary", WithMacBinaryHeader(bigTiff), true, 0, 128, 0x90, {}},
        {"BigTIFF in the classic reading", bigTiff, false, 0, 0, 0, {Msg::NotTiff}, imgwork::Reading::Classic},
        {"BigTIFF with 4-byte offsets", BytesOf({'I', 'I', 43, 0, 4, 0, 0, 0, 0x10, 0, 0, 0}), false, 0, 0, 0,
         {Msg::NotTiff}},
        {"BigTIFF reserved word not 0", BytesOf({'I', 'I', 43, 0, 8, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}), false, 0, 0, 0,
         {Msg::NotTiff}},
        {"BigTIFF header cut short", BytesOf({'I', 'I', 43, 0, 8, 0}), false, 0, 0, 0, {Msg::NotTiff}},
        {"BigTIFF directory offset cut short", BytesOf({'I', 'I', 43, 0, 8, 0, 0, 0, 0x10, 0, 0, 0}), false, 0, 0, 0, {}},
        // Positions are 32 bits: such a directory is reported where it is sought.
        {"BigTIFF directory past 32 bits", BytesOf({'I', 'I', 43, 0, 8, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0}), true, 0, 0,
         0xFFFFFFFF, {}},
        {"BigTIFF directory that reaches 32 bits behind MacBinary",
         WithMacBinaryHeader(BytesOf({'I', 'I', 43, 0, 8, 0, 0, 0, 0x90, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})), true, 0, 128,
         0xFFFFFFFF, {}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.ctx.reading = c.reading;
        imgwork::TiffHandle h = s.OpenBytes(c.file);
        EXPECT_EQ(h != nullptr, c.opens);
        std::vector<std::string> expected;
        for (Msg m : c.messages) expected.push_back(Cp932(m));
        EXPECT_EQ(s.messages, expected);
        if (!h) continue;
        EXPECT_EQ(h->byteOrder, c.byteOrder);
        EXPECT_EQ(h->headerOffset, c.headerOffset);
        EXPECT_EQ(h->firstIfdOffset, c.firstIfdOffset);
        imgwork::TiffClose(std::move(h));
        EXPECT_EQ(s.messages, expected);
    }
}

TEST(TiffOpen, MissingFileFailsWithoutMessage) {
    Session s;
    EXPECT_EQ(s.Open(s.scratch.File("absent.tif")), nullptr);
    EXPECT_TRUE(s.messages.empty());
}

TEST(TiffOpen, OnlyReadModeIsImplemented) {
    Session s;
    const std::string path = s.Write(BytesOf({'I', 'I', 42, 0, 8, 0, 0, 0}));
    for (std::uint16_t mode : {0, 2, 3, 4, 15}) {
        SCOPED_TRACE(mode);
        s.messages.clear();
        EXPECT_EQ(imgwork::TiffOpen(s.ctx, path.c_str(), mode), nullptr);
        EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(Msg::OpenModeUnimplemented)});
    }
    // Only the low four bits give the mode; the whole word is kept.
    imgwork::TiffHandle h = imgwork::TiffOpen(s.ctx, path.c_str(), 0x0031);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->openMode, 0x0031);
}

TEST(TiffOpen, StartsFromDefaultsAndResetsTheLibraryState) {
    Session s;
    s.ctx.outputMask = 25;
    s.ctx.readError = -1;
    s.ctx.tagimgCount = 3;
    ASSERT_TRUE(imgwork::AllocateLzwTable(s.ctx));
    imgwork::TiffHandle h = s.OpenBytes(BytesOf({'I', 'I', 42, 0, 8, 0, 0, 0}));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ctx, &s.ctx);
    ASSERT_NE(h->stripInfo, nullptr);
    EXPECT_EQ(h->fillOrder, 1);
    EXPECT_EQ(h->compression, 0);
    EXPECT_EQ(h->planarConfig, 0);
    EXPECT_EQ(h->imageClass, 0);
    EXPECT_EQ(h->townsCandidate, 1);
    EXPECT_TRUE(h->ifdList.empty());
    EXPECT_EQ(s.ctx.readError, 0);
    EXPECT_EQ(s.ctx.tagimgCount, 0);
    EXPECT_EQ(imgwork::LzwTableOf(s.ctx), nullptr);
    // The default CLUT maps every index to itself.
    ASSERT_EQ(h->clutRed.size(), 256u);
    ASSERT_EQ(h->clutGreen.size(), 256u);
    ASSERT_EQ(h->clutBlue.size(), 256u);
    for (std::uint16_t i = 0; i < 256; ++i) {
        EXPECT_EQ(h->clutRed[i], i);
        EXPECT_EQ(h->clutGreen[i], i);
        EXPECT_EQ(h->clutBlue[i], i);
    }
    EXPECT_EQ(imgwork::SetOutputMask(s.ctx, -1), 0);
    EXPECT_EQ(imgwork::SetOutputMask(s.ctx, 25), 0);
    EXPECT_EQ(imgwork::SetOutputMask(s.ctx, -1), 25);
    EXPECT_EQ(s.ctx.outputMask, 25);
}

TEST(TiffOpen, InstallsTheDefaultReporterWhenNoneIsSet) {
    testing_support::ScratchDir scratch;
    const std::string path = scratch.File("one.tif");
    testing_support::WriteFileBytes(path, BytesOf({'I'}));
    imgwork::ImgContext ctx;
    testing::internal::CaptureStderr();
    EXPECT_EQ(imgwork::TiffOpen(ctx, path.c_str(), 1), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "(IMGWORK v1.30.0) " + Cp932(Msg::ByteOrderMarkMissing) + "\n");
    EXPECT_TRUE(static_cast<bool>(ctx.reporter));
}

TEST(TiffOpen, SetReporterInstallsAndReturnsTheReporter) {
    imgwork::ImgContext ctx;
    std::string seen;
    imgwork::ErrorReporter returned = imgwork::SetReporter(ctx, [&seen](const char* m) { seen = m; });
    ASSERT_TRUE(static_cast<bool>(returned));
    returned("via returned");
    EXPECT_EQ(seen, "via returned");
    imgwork::Report(ctx, Msg::IfdPositionBad, 0x1234ul);
    EXPECT_EQ(seen, "IFD\x82\xcc\x88\xca\x92u\x82\xaa\x8c\xeb\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7( 00001234 )");
}

TEST(TiffClose, WarnsOnceAboutHeldTagRecordsAndReleasesDecoderTables) {
    Session s;
    testing_support::TiffBuilder b;
    b.Entry(imgwork::TagImageWidth, imgwork::TypeShort, {1})
        .Entry(imgwork::TagBitsPerSample, imgwork::TypeShort, {8, 8, 8})
        .Entry(imgwork::TagStripOffsets, imgwork::TypeLong, {8});
    imgwork::TiffHandle h = s.OpenBytes(b.Build());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(imgwork::ReadDirectory(*h, 1), 3);
    imgwork::TagPtr held = imgwork::GetTag(*h, imgwork::TagBitsPerSample);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(s.ctx.tagimgCount, 1);
    ASSERT_TRUE(imgwork::AllocateLzwTable(s.ctx));
    ASSERT_EQ(imgwork::BuildHuffmanTables(*h), 0);
    imgwork::TiffClose(std::move(h));
    EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(Msg::TagimgNotReleased)});
    EXPECT_EQ(imgwork::LzwTableOf(s.ctx), nullptr);
    EXPECT_EQ(imgwork::HuffmanTablesOf(s.ctx), nullptr);
    // The record outlives the handle and still gives its count back.
    imgwork::FreeTag(std::move(held));
    EXPECT_EQ(s.ctx.tagimgCount, 0);
    imgwork::TiffClose(nullptr);
    EXPECT_EQ(s.messages.size(), 1u);
}

}  // namespace
