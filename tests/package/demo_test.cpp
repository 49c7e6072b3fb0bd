// make demo, as a newcomer runs it first: the two programs and the first raster, without
// waiting for the test suite to compile.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/shell.h"
#include "tests/support/tiff_files.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::Shell;

TEST(MakeDemo, BuildsOnlyTheTwoProgramsAndShowsTheSample) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "make demo builds a plain tree of its own; the plain suite runs it";
#endif
    ScratchDir dir;
    const std::string build = dir.File("build");
    // Not the make that runs this suite: its flags and job server are not ours.
    const testing_support::ShellRun demo = Shell(std::string("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C '") +
                                                 PIXFEED_SOURCE_DIR + "' demo BUILD='" + build + "' JOBS=4 2>&1");
    ASSERT_EQ(demo.status, 0) << demo.out;
    EXPECT_TRUE(FileExists(build + "/pixfeed"));
    EXPECT_TRUE(FileExists(build + "/pixfeed-preview"));
    EXPECT_FALSE(FileExists(build + "/pixfeed_tests"));
    EXPECT_FALSE(FileExists(build + "/make_fuzz_corpus"));

    const std::string sample = std::string(PIXFEED_SOURCE_DIR) + "/samples/sample.tif";
    ASSERT_EQ(Shell(std::string("'") + PIXFEED_BINARY + "' MX210KC '" + sample + "' '" + dir.File("built.mx210k") +
                    "' >/dev/null 2>&1")
                  .status,
              0);
    EXPECT_EQ(ReadFileBytes(build + "/demo/sample.mx210k"), ReadFileBytes(dir.File("built.mx210k")));
    EXPECT_TRUE(FileExists(build + "/demo/sample.png"));
}

}  // namespace
