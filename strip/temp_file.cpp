#include "strip/temp_file.h"

#include <cerrno>
#include <string>

#include "os/platform.h"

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

TempPlaces TempPlacesFromEnvironment() {
    TempPlaces places;
    const char* chosen = GetEnvironment("TIFF_TEMP");
    if (chosen != nullptr) {
        places.prefixes[places.count++] = chosen;
        return places;
    }
    for (const char* name : {"TMP", "TMPDIR"})
        if (const char* value = GetEnvironment(name); value != nullptr) places.prefixes[places.count++] = value;
    places.prefixes[places.count++] = "";
    places.prefixes[places.count++] = "/tmp/";
    return places;
}

bool TempFile::CreateInFirstOf(const TempPlaces& places, std::uint64_t bytes, TempPlaceFailure& failure) {
    for (std::size_t i = 0; i < places.count; ++i) {
        errno = 0;
        const bool created = Create(places.prefixes[i]);
        if (created && Reserve(bytes)) {
            failure = {};
            return true;
        }
        // The free-space check refuses before the system is asked.
        failure.error = errno != 0 ? errno : created ? ENOSPC : ENAMETOOLONG;
        Remove();
        std::array<char, TempPathSize> pattern{};
        const std::string shown = BuildTempPattern(places.prefixes[i], pattern) ? pattern.data() : places.prefixes[i];
        failure.path.fill('\0');
        shown.copy(failure.path.data(), failure.path.size() - 1);
    }
    return false;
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
    // Created exclusively with mode 0600 (never through an existing name or link) and
    // unlinked at once: only the descriptor is used, so no end of the process, SIGKILL
    // included, leaves the file behind.
    std::string name = pattern.data();
    const int fd = CreateNamelessFile(name);
    if (fd < 0) return false;
    fd_ = fd;
    name.copy(path_.data(), path_.size() - 1);
    return true;
}

bool TempFile::Reserve(std::uint64_t bytes) {
    return fd_ >= 0 && Preallocate(fd_, bytes) && Rewind();
}

bool TempFile::Rewind() { return fd_ >= 0 && SeekToStart(fd_); }

bool TempFile::Write(const std::uint8_t* bytes, std::size_t size) { return fd_ >= 0 && WriteFully(fd_, bytes, size); }

bool TempFile::WriteAt(const std::uint8_t* bytes, std::size_t size, std::uint64_t position) {
    return fd_ >= 0 && WriteFullyAt(fd_, bytes, size, position);
}

std::int64_t TempFile::Read(std::uint8_t* bytes, std::size_t size) {
    return fd_ < 0 ? -1 : ReadFully(fd_, bytes, size);
}

std::int64_t TempFile::ReadAt(std::uint64_t offset, std::uint8_t* bytes, std::size_t size) {
    return fd_ < 0 ? -1 : ReadFullyAt(fd_, bytes, size, offset);
}

void TempFileSink::Flush() {
    auto size = static_cast<std::size_t>(at_ - start_);
    const std::uint8_t* from = start_;
    while (size > 0) {
        if (ring_ != 0 && position_ >= ring_) position_ -= ring_;
        const std::size_t part =
            ring_ != 0 && ring_ - position_ < size ? static_cast<std::size_t>(ring_ - position_) : size;
        if (!file_.WriteAt(from, part, position_)) ok_ = false;
        position_ += part;
        from += part;
        size -= part;
    }
    at_ = start_;
}

void TempFile::Remove() {
    CloseDescriptor(fd_);
    fd_ = -1;
    path_.fill('\0');
}

}  // namespace imgwork
