// The Debian package as a host would get it: built from this tree, unpacked, and run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/shell.h"
#include "tests/support/tiff_files.h"

namespace {

using testing_support::Shell;
using testing_support::ShellRun;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

TEST(Package, HoldsBothProgramsAndTheManualAndConvertsLikeTheBuild) {
    ScratchDir dir;
    const ShellRun arch = Shell("dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0);
    const std::string deb = dir.File(std::string("out/pixfeed_") + PIXFEED_VERSION + "_" + arch.out + ".deb");

    const ShellRun pack = Shell(std::string("cd '") + PIXFEED_BUILD_DIR + "' && '" + PIXFEED_CPACK + "' -G DEB -B '" +
                                dir.File("out") + "' 2>&1");
    ASSERT_EQ(pack.status, 0) << pack.out;
    ASSERT_TRUE(FileExists(deb)) << pack.out;

    const ShellRun fields = Shell("dpkg-deb -f '" + deb + "' Package Version Architecture");
    EXPECT_EQ(fields.out, std::string("Package: pixfeed\nVersion: ") + PIXFEED_VERSION + "\nArchitecture: " + arch.out);
    // Read from what the programs link, so the C library and libpng of the preview are named.
    const ShellRun depends = Shell("dpkg-deb -f '" + deb + "' Depends");
    EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libpng"), std::string::npos) << depends.out;

    const std::string root = dir.File("root");
    ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root + "'").status, 0);
    EXPECT_EQ(ReadFileBytes(root + "/usr/share/man/man1/pixfeed.1"),
              ReadFileBytes(std::string(PIXFEED_BUILD_DIR) + "/pixfeed.1"));

    const std::string sample = std::string(PIXFEED_SOURCE_DIR) + "/samples/sample.tif";
    const ShellRun packaged =
        Shell("'" + root + "/usr/bin/pixfeed' MX210KC '" + sample + "' '" + dir.File("packaged.mx210k") + "' 2>/dev/null");
    const ShellRun built =
        Shell(std::string("'") + PIXFEED_BINARY + "' MX210KC '" + sample + "' '" + dir.File("built.mx210k") + "' 2>/dev/null");
    EXPECT_EQ(packaged.status, 0);
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(packaged.out, built.out);
    const testing_support::Bytes raster = ReadFileBytes(dir.File("packaged.mx210k"));
    EXPECT_EQ(raster.size(), 12u + 96 * 64 * 3);
    EXPECT_EQ(raster, ReadFileBytes(dir.File("built.mx210k")));

    const ShellRun preview = Shell("'" + root + "/usr/bin/pixfeed-preview' '" + dir.File("packaged.mx210k") + "' '" +
                                   dir.File("packaged.png") + "' 2>&1");
    EXPECT_EQ(preview.status, 0) << preview.out;
    EXPECT_TRUE(FileExists(dir.File("packaged.png")));
}

}  // namespace
