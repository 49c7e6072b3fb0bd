// Where the raster goes: which names count as a stream, where the private file lands,
// what it keeps of the file it replaces.
#include "front/output_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/tiff_files.h"
#include "os/platform.h"

namespace {

using testing_support::Bytes;
using testing_support::ScratchDir;

TEST(ResolvePath, FollowsLinksToWhereTheFileIsOrWillBe) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    testing_support::WriteFileBytes(dir.File("sub/target"), Bytes{1});
    std::filesystem::create_symlink("sub/target", dir.File("relative"));
    std::filesystem::create_symlink(dir.File("relative"), dir.File("absolute"));
    std::filesystem::create_symlink("missing", dir.File("sub/dangling"));
    std::filesystem::create_symlink("loop2", dir.File("loop1"));
    std::filesystem::create_symlink("loop1", dir.File("loop2"));
    struct Case {
        std::string path;
        bool resolved;
        std::string target;
        bool exists, regular, descriptorLink;
    };
    const Case cases[] = {
        {dir.File("sub/target"), true, dir.File("sub/target"), true, true, false},
        {dir.File("relative"), true, dir.File("sub/target"), true, true, false},
        {dir.File("absolute"), true, dir.File("sub/target"), true, true, false},
        {dir.File("sub/dangling"), true, dir.File("sub/missing"), false, false, false},
        {dir.File("new"), true, dir.File("new"), false, false, false},
        {dir.File("loop1"), false, "", false, false, false},
        {"/dev/null", true, "/dev/null", true, false, false},
        {"/dev/stdout", true, "/dev/stdout", true, false, true},
        {"/proc/self/fd/1", true, "/proc/self/fd/1", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        imgwork::PathTarget target;
        ASSERT_EQ(imgwork::ResolvePath(c.path, target), c.resolved);
        if (!c.resolved) continue;
        EXPECT_EQ(target.path, c.target);
        EXPECT_EQ(target.exists, c.exists);
        EXPECT_EQ(target.descriptorLink, c.descriptorLink);
        if (!c.descriptorLink) {
            EXPECT_EQ(target.regular, c.regular);
        }
    }
}

// The replacement keeps the old file's permissions; a new file gets the umask's.
TEST(OutputFile, KeepsTheReplacedFilesPermissions) {
    ScratchDir dir;
    const std::string old = dir.File("old");
    testing_support::WriteFileBytes(old, Bytes{1, 2});
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    const mode_t mask = ::umask(022);
    for (const auto& [path, mode] : {std::pair{old, 0640u}, std::pair{dir.File("new"), 0644u}}) {
        SCOPED_TRACE(path);
        pixfeed::OutputFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_FALSE(file.IsStream());
        ASSERT_EQ(::write(file.fd(), "ab", 2), 2);
        ::close(file.fd());
        ASSERT_TRUE(file.Commit());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(testing_support::ReadFileBytes(path), (Bytes{'a', 'b'}));
    }
    ::umask(mask);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(OutputFile, WritesDevicesDirectlyAndRemovesWhatItDidNotCommit) {
    ScratchDir dir;
    {
        pixfeed::OutputFile device;
        ASSERT_TRUE(device.Open("/dev/null"));
        EXPECT_TRUE(device.IsStream());
        EXPECT_TRUE(device.HasRoomFor(UINT64_MAX));
        ::close(device.fd());
        EXPECT_TRUE(device.Commit());
    }
    {
        pixfeed::OutputFile file;
        ASSERT_TRUE(file.Open(dir.File("out")));
        EXPECT_FALSE(file.HasRoomFor(UINT64_MAX));
        EXPECT_TRUE(file.HasRoomFor(1));
        ::close(file.fd());
        // Uncommitted, it has no name.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    pixfeed::OutputFile missing;
    EXPECT_FALSE(missing.Open(dir.File("missing/out")));
}

// Where a filesystem makes no nameless files, the raster has a private name: made,
// renamed and removed in the directory opened at the start, wherever it has gone since.
TEST(PrivateFile, IsMadeRenamedAndRemovedInTheDirectoryOpenedOnce) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("job"));
    const int directory = imgwork::OpenDirectory(dir.File("job"));
    ASSERT_GE(directory, 0);
    std::filesystem::rename(dir.File("job"), dir.File("moved"));
    std::string kept = ".out.XXXXXX";
    const int fd = imgwork::CreatePrivateFile(directory, kept, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(testing_support::FileExists(dir.File("moved/" + kept)));
    ASSERT_EQ(::write(fd, "ab", 2), 2);
    ::close(fd);
    ASSERT_TRUE(imgwork::ReplaceWithPrivateFile(directory, kept, "out"));
    EXPECT_EQ(testing_support::ReadFileBytes(dir.File("moved/out")), (Bytes{'a', 'b'}));
    std::string dropped = ".out.XXXXXX";
    const int other = imgwork::CreatePrivateFile(directory, dropped, 0600);
    ASSERT_GE(other, 0);
    ::close(other);
    imgwork::RemovePrivateFile(directory, dropped);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("moved")), {}), 1);
    ::close(directory);
}

TEST(ProtectStandardDescriptors, FillsClosedOnesWithDevNull) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        ::close(2);
        if (!imgwork::ProtectStandardDescriptors()) ::_exit(2);
        const int next = ::open("/dev/null", O_RDONLY);
        struct stat st {};
        const bool isNull = ::fstat(0, &st) == 0 && S_ISCHR(st.st_mode) && ::fstat(2, &st) == 0 && S_ISCHR(st.st_mode);
        ::_exit(next > 2 && isNull ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
