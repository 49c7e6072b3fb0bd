#include "front/output_file.h"

#include "os/platform.h"

namespace pixfeed {

namespace {

constexpr unsigned NewFileMode = 0666;  // less the umask, as any new file gets

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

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
    // Beside the file that a link names, so the link itself survives the rename.
    std::string pattern = DirectoryOf(target.path) + "." + BaseNameOf(target.path) + ".XXXXXX";
    fd_ = imgwork::CreatePrivateFile(pattern, NewFileMode);
    if (fd_ < 0) return false;
    if (target.exists && !imgwork::SetPermissions(fd_, target.mode)) {
        imgwork::CloseDescriptor(fd_);
        fd_ = -1;
        imgwork::RemovePrivateFile(pattern);
        return false;
    }
    privatePath_ = pattern;
    targetPath_ = target.path;
    return true;
}

bool OutputFile::HasRoomFor(std::uint64_t bytes) const {
    if (stream_ || privatePath_.empty()) return true;
    return bytes <= imgwork::FreeSpaceAt(privatePath_);
}

bool OutputFile::Commit() {
    fd_ = -1;
    if (stream_) return true;
    if (privatePath_.empty()) return false;
    const bool placed = imgwork::ReplaceWithPrivateFile(privatePath_, targetPath_);
    privatePath_.clear();
    return placed;
}

void OutputFile::Discard() {
    fd_ = -1;
    if (privatePath_.empty()) return;
    imgwork::RemovePrivateFile(privatePath_);
    privatePath_.clear();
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
