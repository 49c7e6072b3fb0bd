#include "front/output_file.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include "os/platform.h"

namespace pixfeed {

namespace {

constexpr unsigned NewFileMode = 0666;  // less the umask, as any new file gets
constexpr std::size_t MaxNameBytes = 255;
constexpr std::size_t PrivateNameExtra = 8;  // the dot before, and ".XXXXXX" after

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.XXXXXX", with NAME cut short where the whole would pass the longest name.
std::string PrivatePattern(const std::string& name) {
    return "." + name.substr(0, std::min(name.size(), MaxNameBytes - PrivateNameExtra)) + ".XXXXXX";
}

}  // namespace

void OwnedDescriptor::Reset(int fd) {
    if (fd_ >= 0) imgwork::CloseDescriptor(fd_);
    fd_ = fd;
}

bool OutputFile::Open(const std::string& path) {
    Discard();
    imgwork::PathTarget target;
    if (path.empty() || !imgwork::ResolvePath(path, target)) return false;
    if (target.descriptorLink || (target.exists && !target.regular)) {
        stream_ = true;
        fd_ = imgwork::OpenForWriting(path);
        return fd_ >= 0;
    }
    // Replacing a file this process may not write would be more than opening it did.
    if (target.exists && !imgwork::MayWrite(target.path)) return false;
    const std::string name = BaseNameOf(target.path);
    if (name.empty() || name.size() > MaxNameBytes) return false;
    // Beside the file that a link names, so the link itself survives the rename.
    directory_.Reset(imgwork::OpenDirectory(DirectoryOf(target.path)));
    if (!directory_) return false;
    int fd = imgwork::CreateUnnamedFile(directory_.get(), NewFileMode);
    std::string pattern;
    if (fd >= 0) {
        // The stream closes fd when it is written; the link needs the file open after that.
        unnamed_.Reset(imgwork::Duplicate(fd));
        if (!unnamed_) {
            imgwork::CloseDescriptor(fd);
            fd = -1;
        }
    } else {
        pattern = PrivatePattern(name);
        fd = imgwork::CreatePrivateFile(directory_.get(), pattern, NewFileMode);
    }
    if (fd < 0) {
        directory_.Reset();
        return false;
    }
    fd_ = fd;
    privateName_ = pattern;
    targetName_ = name;
    if (target.exists && !imgwork::SetPermissions(fd_, target.mode)) {
        imgwork::CloseDescriptor(fd_);
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::OpenStandardOutput() {
    Discard();
    stream_ = true;
    // A descriptor of its own, so that closing the raster reports a lost write.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    return fd_ >= 0;
}

bool OutputFile::HasRoomFor(std::uint64_t bytes) const {
    if (stream_ || !directory_) return true;
    return bytes <= imgwork::FreeSpaceOf(directory_.get()) && WithinSizeLimit(bytes);
}

bool OutputFile::WithinSizeLimit(std::uint64_t bytes) const {
    return stream_ || bytes <= imgwork::FileSizeLimit();
}

bool OutputFile::Commit() {
    fd_ = -1;
    if (stream_) return true;
    if (!directory_) return false;
    bool placed;
    if (unnamed_) {
        std::string pattern = PrivatePattern(targetName_);
        placed = imgwork::PlaceUnnamedFile(unnamed_.get(), directory_.get(), pattern, targetName_);
    } else {
        placed = imgwork::ReplaceWithPrivateFile(directory_.get(), privateName_, targetName_);
    }
    privateName_.clear();
    unnamed_.Reset();
    directory_.Reset();
    return placed;
}

void OutputFile::Discard() {
    fd_ = -1;
    if (!privateName_.empty()) imgwork::RemovePrivateFile(directory_.get(), privateName_);
    privateName_.clear();
    unnamed_.Reset();
    directory_.Reset();
}

bool NamesOpenFile(const std::string& path, int fd) {
    imgwork::PathTarget target;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (!imgwork::ResolvePath(path, target) || !target.exists || !imgwork::IdentityOf(fd, device, inode))
        return false;
    return target.device == device && target.inode == inode;
}

}  // namespace pixfeed
