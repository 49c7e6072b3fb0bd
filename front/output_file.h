// Where the raster goes. A plain file (or a new one) is written under a private name
// beside the file it replaces and renamed into place only when the run succeeded, so a
// failure, a signal or a second run on the same name never leaves half a raster or
// spoils the old one. A device or FIFO (/dev/null, /dev/stdout, a pipe) is written
// directly, as a stream.
#pragma once

#include <cstdint>
#include <string>

namespace pixfeed {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the private file unless it was committed.
    ~OutputFile() { Discard(); }

    // Opens the output for writing; false when it cannot be created.
    bool Open(const std::string& path);
    // Writes to standard output, as a stream; false when it cannot be had.
    bool OpenStandardOutput();
    // The descriptor to write; the caller closes it.
    int fd() const { return fd_; }
    bool IsStream() const { return stream_; }
    // False when the filesystem that will hold the file has fewer than bytes free.
    bool HasRoomFor(std::uint64_t bytes) const;
    // Puts the written (and closed) file in place; false when that failed.
    bool Commit();
    // Removes the private file; a stream is left as it is.
    void Discard();

private:
    int fd_ = -1;
    bool stream_ = false;
    std::string privatePath_;
    std::string targetPath_;
};

// True when path names the open file of the descriptor, through any link.
bool NamesOpenFile(const std::string& path, int fd);

}  // namespace pixfeed
