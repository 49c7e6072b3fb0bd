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

// make package as a Debian packager runs it: Debian's build flags in a tree of its own,
// the licence as the copyright file, and lintian's pedantic review with nothing to say.
TEST(MakePackage, BuildsAHardenedPackageThatLintianPasses) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "make package builds a plain tree of its own; the plain suite runs it";
#endif
    ScratchDir dir;
    const std::string build = dir.File("build");
    // Not the make that runs this suite: its flags and job server are not ours.
    const ShellRun make = Shell(std::string("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C '") + PIXFEED_SOURCE_DIR +
                                "' package PACKAGE_BUILD='" + build + "' BUILD='" + dir.File("out") +
                                "' JOBS=4 2>&1");
    ASSERT_EQ(make.status, 0) << make.out;
    const ShellRun arch = Shell("dpkg --print-architecture");
    const std::string deb = dir.File("out/pixfeed_") + PIXFEED_VERSION + "_" + arch.out + ".deb";
    ASSERT_TRUE(FileExists(deb)) << make.out;

    const std::string root = dir.File("root");
    ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root + "'").status, 0);
    const std::string copyright = Shell("cat '" + root + "/usr/share/doc/pixfeed/copyright'").out;
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(copyright.find("\nCopyright: 2026 The pixfeed developers\nLicense: Expat\n Permission is hereby granted"),
              std::string::npos);
    EXPECT_NE(Shell("gzip -dc '" + root + "/usr/share/doc/pixfeed/changelog.gz'").out.find(
                  std::string("pixfeed (") + PIXFEED_VERSION + ")"),
              std::string::npos);
    // Compressed, as Debian's policy asks; the same pages as the test's build makes.
    for (const char* page : {"pixfeed.1", "pixfeed-preview.1"}) {
        SCOPED_TRACE(page);
        const ShellRun unpacked = Shell("gzip -dc '" + root + "/usr/share/man/man1/" + page + ".gz'");
        const testing_support::Bytes built = ReadFileBytes(std::string(PIXFEED_BUILD_DIR) + "/" + page);
        EXPECT_EQ(unpacked.out + "\n", std::string(built.begin(), built.end()));
    }
    const ShellRun maintainer = Shell("dpkg-deb -f '" + deb + "' Maintainer");
    EXPECT_NE(maintainer.out.find('@'), std::string::npos) << maintainer.out;
    // Bound at load time, as the flags ask; the rest is lintian's to say.
    EXPECT_EQ(Shell("readelf -d '" + root + "/usr/bin/pixfeed' | grep -q 'FLAGS.*BIND_NOW'").status, 0);

    if (Shell("command -v lintian >/dev/null").status != 0)
        GTEST_SKIP() << "lintian is not installed (apt-get install lintian): the package was not reviewed";
    const ShellRun lintian = Shell("lintian -I -E --pedantic '" + deb + "' 2>&1");
    EXPECT_EQ(lintian.status, 0) << lintian.out;
    // Root's notice that it runs as root is no finding about the package.
    std::string findings;
    std::size_t at = 0;
    while (at < lintian.out.size()) {
        std::size_t end = lintian.out.find('\n', at);
        if (end == std::string::npos) end = lintian.out.size();
        const std::string line = lintian.out.substr(at, end - at);
        if (line.find("running with root privileges") == std::string::npos) findings += line + "\n";
        at = end + 1;
    }
    EXPECT_EQ(findings, "");
}

}  // namespace
