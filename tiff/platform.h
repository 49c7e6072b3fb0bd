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
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Reads up to size bytes from a descriptor, across short reads and interruptions;
// the count read (0 at the end), or -1 on an error.
std::int64_t ReadFully(int fd, void* buffer, std::size_t size);

// The same at a position of the descriptor, which keeps its own position.
std::int64_t ReadFullyAt(int fd, void* buffer, std::size_t size, std::uint64_t position);
// Writes all bytes at a position; false on a short or failed write.
bool WriteFullyAt(int fd, const void* buffer, std::size_t size, std::uint64_t position);

// The value of an environment variable, or nullptr when it is not set.
const char* GetEnvironment(const char* name);

bool IsDirectory(const std::string& path);

}  // namespace imgwork
