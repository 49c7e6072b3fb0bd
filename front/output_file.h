// Where the raster goes. A plain file (or a new one) is written as a file with no name
// in the directory of the file it replaces and put in place only when the run succeeded,
// so a failure, a signal (even SIGKILL) or a second run on the same name never leaves
// half a raster or spoils the old one. Where the filesystem makes no nameless files it
// is written under a private name instead, removed on failure and on the usual signals.
// The directory is opened once, so a rename of it mid-run takes the raster along. A
// device or FIFO (/dev/null, /dev/stdout, a pipe) is written directly, as a stream.
#pragma once

#include <cstdint>
#include <string>

namespace pixfeed {

// A descriptor closed when it goes.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() { Reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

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
    // False when the file cannot grow to bytes: its filesystem has fewer free, or the
    // process may make no file that large.
    bool HasRoomFor(std::uint64_t bytes) const;
    // False when the process's file size limit alone refuses bytes.
    bool WithinSizeLimit(std::uint64_t bytes) const;
    // Puts the written (and closed) file in place; false when that failed. After a
    // success the process ends as a success whatever signal comes.
    bool Commit();
    // Removes the private file; a stream is left as it is.
    void Discard();

private:
    int fd_ = -1;
    bool stream_ = false;
    OwnedDescriptor directory_;
    OwnedDescriptor unnamed_;     // the nameless file's own descriptor, kept for its link
    std::string privateName_;     // the named file, where there is no nameless one
    std::string targetName_;      // the name to replace, in directory_
};

// True when path names the open file of the descriptor, through any link.
bool NamesOpenFile(const std::string& path, int fd);

}  // namespace pixfeed
