#include "tiff/platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imgwork {

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
    other.size_ = 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
        other.size_ = 0;
    }
    return *this;
}

FileHandle::~FileHandle() { Close(); }

static int OpenWithFlags(const char* path, int flags, std::uint64_t& size) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // A directory or device is no file to read an image from.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

bool FileHandle::OpenRead(const char* path) {
    Close();
    fd_ = OpenWithFlags(path, O_RDONLY, size_);
    return fd_ >= 0;
}

bool FileHandle::OpenReadWrite(const char* path) {
    Close();
    fd_ = OpenWithFlags(path, O_RDWR, size_);
    return fd_ >= 0;
}

void FileHandle::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    size_ = 0;
}

std::int64_t FileHandle::Seek(std::uint32_t position) {
    if (fd_ < 0) return -1;
    // DOS lets a read handle be positioned past the end; the position reached is then
    // what callers compare, so clamp to the size to make "short of it" visible.
    std::uint64_t target = position;
    if (target > size_) target = size_;
    off_t reached = ::lseek(fd_, static_cast<off_t>(target), SEEK_SET);
    return reached < 0 ? -1 : static_cast<std::int64_t>(reached);
}

std::int64_t ReadFully(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t FileHandle::Read(void* buffer, std::size_t size) {
    return fd_ < 0 ? -1 : ReadFully(fd_, buffer, size);
}

std::int64_t ReadFullyAt(int fd, void* buffer, std::size_t size, std::uint64_t position) {
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool WriteFullyAt(int fd, const void* buffer, std::size_t size, std::uint64_t position) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, in, size, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        in += n;
        position += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t FileHandle::ReadAt(void* buffer, std::size_t size, std::uint64_t position) const {
    if (fd_ < 0) return -1;
    if (position > INT64_MAX) return 0;
    return ReadFullyAt(fd_, buffer, size, position);
}

std::int64_t FileHandle::Position() const {
    if (fd_ < 0) return -1;
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

const char* GetEnvironment(const char* name) { return std::getenv(name); }

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace imgwork
