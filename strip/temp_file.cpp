#include "strip/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "tiff/platform.h"

namespace imgwork {

namespace {
constexpr char TempName[] = "STRIPIMG.XXXXXX";
}

bool BuildTempPattern(const char* prefix, std::array<char, TempPathSize>& out) {
    out.fill('\0');
    std::string path = prefix != nullptr ? prefix : "";
    // A directory named without its separator would otherwise become part of the
    // file's name, beside the directory instead of in it.
    if (!path.empty() && path.back() != '/' && IsDirectory(path)) path += '/';
    path += TempName;
    if (path.size() >= out.size()) return false;
    path.copy(out.data(), path.size());
    return true;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(other.path_), fd_(other.fd_) {
    other.path_.fill('\0');
    other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = other.path_;
        fd_ = other.fd_;
        other.path_.fill('\0');
        other.fd_ = -1;
    }
    return *this;
}

bool TempFile::Create(const char* prefix) {
    Remove();
    std::array<char, TempPathSize> pattern{};
    if (!BuildTempPattern(prefix, pattern)) return false;
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600: a name that exists, a
    // symbolic link included, is never opened, and other users cannot read the rows.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = pattern;
    return true;
}

bool TempFile::Reserve(std::uint64_t bytes) {
    if (fd_ < 0) return false;
    if (bytes > 0) {
        if (bytes > static_cast<std::uint64_t>(INT64_MAX)) return false;
        int rc;
        do {
            rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(bytes));
        } while (rc == EINTR);
        if (rc != 0) return false;
    }
    return Rewind();
}

bool TempFile::Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

bool TempFile::Write(const std::uint8_t* bytes, std::size_t size) {
    if (fd_ < 0) return false;
    while (size > 0) {
        ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TempFile::WriteAt(const std::uint8_t* bytes, std::size_t size, std::uint64_t position) {
    return fd_ >= 0 && WriteFullyAt(fd_, bytes, size, position);
}

std::int64_t TempFile::ReadAt(std::uint8_t* bytes, std::size_t size, std::uint64_t position) {
    return fd_ < 0 ? -1 : ReadFullyAt(fd_, bytes, size, position);
}

std::int64_t TempFile::Read(std::uint8_t* bytes, std::size_t size) {
    return fd_ < 0 ? -1 : ReadFully(fd_, bytes, size);
}

void TempFile::Remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (path_[0] != '\0') {
        ::unlink(path_.data());
        path_.fill('\0');
    }
}

}  // namespace imgwork
