#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tiff/platform.h"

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

}  // namespace
