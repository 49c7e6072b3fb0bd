#include <gtest/gtest.h>

#include "tests/tiff/tiff_test_support.h"

namespace {

using imgwork::Msg;
using tiff_test::BytesOf;
using tiff_test::Cp932;
using tiff_test::Session;

TEST(ByteOrder, SwapsByTheCode) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        std::int16_t code;
        std::uint16_t word;
        std::uint32_t longValue;
    };
    for (const Case& c : {Case{0, 0x0201, 0x04030201}, Case{128, 0x0102, 0x01020304}, Case{1, 0x0102, 0x01020304}}) {
        SCOPED_TRACE(c.code);
        imgwork::ImgContext ctx;
        EXPECT_EQ(imgwork::SwapWord(ctx, bytes, c.code), c.word);
        EXPECT_EQ(imgwork::SwapLong(ctx, bytes, c.code), c.longValue);
        EXPECT_EQ(ctx.status, imgwork::Status::ok);
    }
}

TEST(ByteOrder, ReadsAtThePositionAndAdvances) {
    Session s;
    imgwork::FileHandle file;
    ASSERT_TRUE(file.OpenRead(s.Write(BytesOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFF})).c_str()));
    EXPECT_EQ(imgwork::ReadWord(s.ctx, file, 128), 0x0102);
    EXPECT_EQ(imgwork::ReadLong(s.ctx, file, 0), 0x06050403u);
    EXPECT_EQ(file.Position(), 6);
    // All ones is a value, not a failure.
    EXPECT_EQ(imgwork::ReadWord(s.ctx, file, 0), 0xFFFF);
    EXPECT_EQ(s.ctx.status, imgwork::Status::ok);
}

TEST(ByteOrder, ShortReadFailsAndTheFailureSticks) {
    Session s;
    imgwork::FileHandle file;
    ASSERT_TRUE(file.OpenRead(s.Write(BytesOf({0x01, 0x02, 0x03})).c_str()));
    ASSERT_EQ(file.Seek(2), 2);
    EXPECT_EQ(imgwork::ReadWord(s.ctx, file, 0), 0xFFFF);
    EXPECT_EQ(s.ctx.status, imgwork::Status::readFailed);
    EXPECT_EQ(file.Position(), 3);
    ASSERT_EQ(file.Seek(0), 0);
    EXPECT_EQ(imgwork::ReadWord(s.ctx, file, 0), 0x0201);
    EXPECT_EQ(s.ctx.status, imgwork::Status::readFailed);
    ASSERT_EQ(file.Seek(0), 0);
    EXPECT_EQ(imgwork::ReadLong(s.ctx, file, 0), 0xFFFFFFFFu);
    EXPECT_TRUE(s.messages.empty());
}

TEST(ByteOrder, UnknownCodeIsReportedOncePerCallAndReadsNothing) {
    Session s;
    imgwork::FileHandle file;
    ASSERT_TRUE(file.OpenRead(s.Write(BytesOf({0x01, 0x02, 0x03, 0x04})).c_str()));
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(imgwork::ReadWord(s.ctx, file, 129), 0xFFFF);
    EXPECT_EQ(imgwork::ReadLong(s.ctx, file, 129), 0xFFFFFFFFu);
    EXPECT_EQ(imgwork::SwapWord(s.ctx, bytes, 129), 0xFFFF);
    EXPECT_EQ(imgwork::SwapLong(s.ctx, bytes, -1), 0xFFFFFFFFu);
    EXPECT_EQ(s.ctx.status, imgwork::Status::readFailed);
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(s.messages, std::vector<std::string>(4, Cp932(Msg::ByteOrderUndefined)));
}

}  // namespace
