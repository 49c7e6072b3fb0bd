/*
 * Decides whether an output name is really standard output, copies piped input into a nameless
 * file that can be read at random, and finds the errno for an input that cannot be opened. Files
 * are compared by device and inode, so links and /dev names count as the file they lead to. Path
 * is built on the descriptor that Fill opens, so Fill must succeed first and the SpooledInput must
 * outlive the use of the name.
 */
#include "front/standard_io.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/platform.h"

namespace pixfeed {

bool RasterGoesToStandardOutput(const std::string& output) {
    if (output == "-") return true;
    struct stat named {};
    struct stat out {};
    return ::stat(output.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

bool SameOpenFile(int a, int b) {
    std::uint64_t deviceA = 0, inodeA = 0, deviceB = 0, inodeB = 0;
    return imgwork::IdentityOf(a, deviceA, inodeA) && imgwork::IdentityOf(b, deviceB, inodeB) &&
           deviceA == deviceB && inodeA == inodeB;
}

SpooledInput::~SpooledInput() {
    if (fd_ >= 0) ::close(fd_);
}

bool SpooledInput::Fail(const std::string& where, int error) {
    where_ = where;
    // Zero becomes EIO, so a failure never reports "no error".
    error_ = error != 0 ? error : EIO;
    return false;
}

bool SpooledInput::Fill() {
    const char* places[] = {imgwork::GetEnvironment("TMPDIR"), "/tmp"};
    for (const char* place : places) {
        if (place == nullptr || *place == '\0') continue;
        const std::string dir = place;
        // O_EXCL: the file can never be given a name, so no one else reaches it.
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        // EOPNOTSUPP comes from a file system without O_TMPFILE, EISDIR from a kernel that ignores
        // the flag and sees a directory opened for writing.
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
            std::string pattern = dir + "/pixfeed-stdin.XXXXXX";
            fd_ = imgwork::CreateNamelessFile(pattern);
        }
        if (fd_ >= 0) {
            where_ = dir;
            break;
        }
        // Not final: the next folder is still tried, and the last failure is the one reported.
        Fail(dir, errno);
    }
    if (fd_ < 0) return false;

    static constexpr std::size_t BlockSize = std::size_t{64} << 10;
    const auto block = std::make_unique<std::uint8_t[]>(BlockSize);
    for (;;) {
        const std::int64_t n = imgwork::ReadFully(STDIN_FILENO, block.get(), BlockSize);
        if (n < 0) return Fail("-", errno);   // standard input, as the command line names it
        if (n == 0) break;
        // Cleared so that a write failing without an errno gives EIO, not a stale value.
        errno = 0;
        if (!imgwork::WriteFully(fd_, block.get(), static_cast<std::size_t>(n))) return Fail(where_, errno);
    }
    return true;
}

std::string SpooledInput::Path() const { return "/dev/fd/" + std::to_string(fd_); }

int InputRefusal(const std::string& path) {
    // O_NONBLOCK keeps a FIFO with no writer from hanging the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    // A directory opens for reading without complaint, so it is refused here; errno is taken
    // before close can change it.
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return error;
}

}  // namespace pixfeed
