// The thin layer between the library and the operating system: files by handle,
// zero-filled blocks that report a short heap instead of throwing, the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace imgwork {

// A zero-filled heap block. Empty when the allocation failed or never happened.
class ZeroBlock {
public:
    ZeroBlock() = default;
    // Returns false (and leaves the block empty) when memory is short.
    bool Allocate(std::size_t size) {
        data_.reset(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]());
        size_ = data_ ? size : 0;
        return data_ != nullptr;
    }
    void Release() {
        data_.reset();
        size_ = 0;
    }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Gives the vector n copies of value; false, with the vector empty, when memory is
// short, so that a short heap takes the library's reported path instead of throwing.
template <class T>
bool TryAssign(std::vector<T>& vector, std::size_t n, const T& value) noexcept {
    try {
        vector.assign(n, value);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    vector = {};
    return false;
}

// Appends value; false when memory is short.
template <class T>
bool TryAppend(std::vector<T>& vector, const T& value) noexcept {
    try {
        vector.push_back(value);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return false;
}

// An open file by handle, closed on destruction. Positions are unsigned 32-bit,
// as every offset of the format is.
class FileHandle {
public:
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    // Opens an existing file; false when it cannot be opened.
    bool OpenRead(const char* path);
    bool OpenReadWrite(const char* path);
    // Opens the same file again on a descriptor of its own, which stays open when this
    // one is closed, with a position of its own, so that another thread may read it;
    // false when no descriptor is to be had.
    bool Duplicate(const FileHandle& other);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Positions the file; returns the position reached (the file size at most), or -1.
    std::int64_t Seek(std::uint32_t position);
    // Reads up to size bytes; returns the count read (0 at the end), or -1 on an error.
    std::int64_t Read(void* buffer, std::size_t size);
    // The same at a position, leaving the file's own position alone, so that several
    // threads may read one file at once.
    std::int64_t ReadAt(void* buffer, std::size_t size, std::uint64_t position) const;
    std::int64_t Position() const;
    // The file's size in bytes, taken once at open.
    std::uint64_t Size() const { return size_; }
    // Its size now, which another process may have changed; Size() when it cannot be asked.
    std::uint64_t CurrentSize() const;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t own_ = -1;   // the position of a file opened to read or of a duplicate; the descriptor's is not it
};

// Reads up to size bytes from a descriptor, across short reads and interruptions;
// the count read (0 at the end), or -1 on an error.
std::int64_t ReadFully(int fd, void* buffer, std::size_t size);
// The same from a position, leaving the descriptor's own position alone.
std::int64_t ReadFullyAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Writes all bytes at a position; false on a short or failed write.
bool WriteFullyAt(int fd, const void* buffer, std::size_t size, std::uint64_t position);

// The value of an environment variable, or nullptr when it is not set.
const char* GetEnvironment(const char* name);

bool IsDirectory(const std::string& path);

// ---- Files that outlive a failure: the raster, the strip file, and the process ----
// A run may be cancelled by a signal, share its paths with other runs, or be started
// with its standard descriptors closed; these calls keep every file whole through that.

// Where a path leads once its symbolic links are followed (up to 40 of them).
struct PathTarget {
    std::string path;          // the last name reached: the file, or where it is to be made
    bool exists = false;
    bool regular = false;      // a plain file (not a device, FIFO or directory)
    bool descriptorLink = false;  // a link through /dev or /proc, such as /dev/stdout
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    unsigned mode = 0;         // permission bits of an existing file
};
// False when the links loop or a name is too long.
bool ResolvePath(const std::string& path, PathTarget& target);
// Device and inode of an open descriptor; false when it cannot be asked.
bool IdentityOf(int fd, std::uint64_t& device, std::uint64_t& inode);

// Opens /dev/null on every descriptor of 0, 1 and 2 that is closed, so that no file
// opened later is taken for standard input, output or error. False when that failed.
bool ProtectStandardDescriptors();

// Bytes that an unprivileged writer may still add to the filesystem holding the
// descriptor; UINT64_MAX when the filesystem does not say.
std::uint64_t FreeSpaceOf(int fd);
// The largest size this process may give a file (RLIMIT_FSIZE); UINT64_MAX without limit.
std::uint64_t FileSizeLimit();

// A directory held open (without reading it) for the files made in it, so that they
// stay together however its path is renamed or removed mid-run. The descriptor, or -1.
int OpenDirectory(const std::string& path);
// A new file in the directory that has no name until LinkUnnamedFile gives it one, so
// that nothing is left whatever ends the process; the permissions of mode less the
// umask. -1 when the filesystem makes no such files (or it failed).
int CreateUnnamedFile(int dirFd, unsigned mode);

// The one file name that the signal clean-up removes. It lives in a fixed buffer of
// this layer, the single piece of state outside the context, because a signal handler
// can reach nothing else; it belongs to the front end's output, not to the library.
//
// Creates a new file named by pattern (its last six characters XXXXXX are replaced) in
// the directory, never through an existing name, with the permissions of mode less the
// umask; the name is registered for the clean-up before any signal can see the file.
// The descriptor, or -1.
int CreatePrivateFile(int dirFd, std::string& pattern, unsigned mode);
// Gives the permission bits of an existing file to its successor.
bool SetPermissions(int fd, unsigned mode);
// True when this process may write the existing file at path.
bool MayWrite(const std::string& path);
// Opens path for writing as it is (a device, a FIFO, a descriptor link), creating or
// emptying a plain file. The descriptor, or -1. Waits for a FIFO's reader.
int OpenForWriting(const std::string& path);
// Renames the registered file to target in the directory and unregisters it; false when
// that failed, and the file is gone. Once the rename succeeded the clean-up signals stay
// blocked until the process ends: the new file is in place, so the run must end as a
// success, not as killed.
bool ReplaceWithPrivateFile(int dirFd, const std::string& from, const std::string& to);
// The same for an unnamed file: linked under a private name from pattern first, then
// renamed over target, with the signals blocked throughout.
bool PlaceUnnamedFile(int fd, int dirFd, std::string& pattern, const std::string& target);
// Removes the registered file and unregisters it.
void RemovePrivateFile(int dirFd, const std::string& name);
// On SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ: remove the registered file, then die
// of the signal as if no handler were there. A signal the parent ignored stays ignored.
void InstallSignalCleanup();

// A scratch file with no name: created from pattern and unlinked at once, so that
// nothing is left whatever ends the process; pattern gets the name it had. The
// descriptor, or -1.
int CreateNamelessFile(std::string& pattern);
// Ensures the file holds bytes without running its filesystem full: false when the free
// space is short or the space cannot be had.
bool Preallocate(int fd, std::uint64_t bytes);
// Writes all bytes; false on a short or failed write.
bool WriteFully(int fd, const void* bytes, std::size_t size);
bool TruncateToEmpty(int fd);
bool SeekToStart(int fd);
// A second descriptor of the same open file, or -1.
int Duplicate(int fd);
// False when the close reported an error, such as a write lost at the end.
bool CloseDescriptor(int fd);

// What the processor offers beyond plain x86-64, for the loops that take blocks of
// pixels at a time; false elsewhere. Each asks a value the runtime set at start-up.
inline bool CpuHasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}
inline bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace imgwork
