#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/tiff_files.h"
#include "os/platform.h"

namespace {

// A vector the heap cannot give comes back empty with false, instead of throwing
// through the library.
TEST(TryAssign, ReportsAnImpossibleSizeInsteadOfThrowing) {
    std::vector<std::uint32_t> values = {1, 2, 3};
    EXPECT_FALSE(imgwork::TryAssign(values, values.max_size() + 1, std::uint32_t{0}));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(imgwork::TryAssign(values, 4, std::uint32_t{7}));
    EXPECT_EQ(values, (std::vector<std::uint32_t>{7, 7, 7, 7}));
}

// A duplicate reads at a position of its own: a worker thread seeking and reading
// through it moves neither the original's position nor another duplicate's.
TEST(FileHandle, DuplicatesKeepPositionsOfTheirOwn) {
    testing_support::ScratchDir dir;
    const std::string path = dir.File("bytes");
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    testing_support::WriteFileBytes(path, bytes);
    imgwork::FileHandle file, first, second;
    ASSERT_TRUE(file.OpenRead(path.c_str()));
    ASSERT_TRUE(first.Duplicate(file));
    ASSERT_TRUE(second.Duplicate(file));
    EXPECT_EQ(file.Seek(5), 5);
    EXPECT_EQ(first.Seek(40), 40);
    std::uint8_t a[4] = {}, b[4] = {}, c[4] = {};
    EXPECT_EQ(second.Read(c, 4), 4);
    EXPECT_EQ(first.Read(a, 4), 4);
    EXPECT_EQ(file.Read(b, 4), 4);
    EXPECT_EQ(a[0], 40);
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(first.Position(), 44);
    EXPECT_EQ(second.Position(), 4);
    EXPECT_EQ(file.Position(), 9);
    // A seek past the end stops at the end, and a read there gives nothing.
    EXPECT_EQ(first.Seek(1000), 64);
    EXPECT_EQ(first.Read(a, 4), 0);
    // Moved, it keeps its position.
    imgwork::FileHandle moved = std::move(second);
    EXPECT_EQ(moved.Position(), 4);
}

}  // namespace
