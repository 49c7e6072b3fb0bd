#include <gtest/gtest.h>

#include "tiff/imgwork.h"

TEST(Library, AnswersItsVersion) { EXPECT_EQ(imgwork::LibraryVersion(), 0x00011E00u); }
