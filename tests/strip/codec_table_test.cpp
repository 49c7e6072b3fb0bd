// The compression table: a code is read exactly where a codec decodes it.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec/codec.h"

TEST(CompressionTable, ReadsACodeExactlyWhereACodecDecodesIt) {
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
        const imgwork::CompressionRow& row = imgwork::CompressionRowOf(static_cast<std::uint16_t>(code));
        EXPECT_EQ(row.readIn == imgwork::ReadIn::never, row.codec == nullptr) << code;
    }
}
