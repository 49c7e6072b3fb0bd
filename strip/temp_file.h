// The temporary file that holds a decoded strip too large for memory, and the sink
// that writes into it through a fixed buffer.
//
// Several conversions may run at once on this machine, so every run gets its own
// file, created privately and exclusively and unlinked at once; it is emptied for each
// strip rather than re-created by name, and gone when its descriptor is closed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace imgwork {

inline constexpr std::size_t TempPathSize = 256;   // the path buffer, terminator included

// Builds the name pattern "<prefix>STRIPIMG.XXXXXX" into out. A prefix that names an
// existing directory gets a separator when it has none. False when the result would
// not fit in the buffer.
bool BuildTempPattern(const char* prefix, std::array<char, TempPathSize>& out);

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    ~TempFile() { Remove(); }

    // Creates a new file named after the prefix (see BuildTempPattern), mode 0600,
    // never through an existing name or link, and removes its name at once. Drops any
    // file held before. False when the path does not fit or the file cannot be created.
    bool Create(const char* prefix);
    bool IsOpen() const { return fd_ >= 0; }
    // The name the file was created under (no longer in the directory).
    const char* Path() const { return path_.data(); }
    int fd() const { return fd_; }

    // Checks that the disk holds this many bytes, without writing more than its free
    // space, then empties the file again.
    bool Reserve(std::uint64_t bytes);
    // Empties the file and writes from its start.
    bool Truncate();
    // Reads from the start again.
    bool Rewind();
    // Writes all bytes; false on a short or failed write.
    bool Write(const std::uint8_t* bytes, std::size_t size);
    // Up to size bytes; the count read (0 at the end), or -1 on a read error.
    std::int64_t Read(std::uint8_t* bytes, std::size_t size);
    // The same from a position in the file; the reading position stays.
    std::int64_t ReadAt(std::uint64_t offset, std::uint8_t* bytes, std::size_t size);
    // Closes the file, which takes its space with it.
    void Remove();

private:
    std::array<char, TempPathSize> path_{};
    int fd_ = -1;
};

// Decoded bytes into the temporary file: they gather in the write buffer and go out as
// one record whenever it is full. Holds at most capacity bytes, the strip's rows.
class TempFileSink {
public:
    TempFileSink(std::uint8_t* buffer, std::size_t bufferSize, TempFile& file, std::uint64_t capacity)
        : file_(file), start_(buffer), at_(buffer), end_(buffer + bufferSize), capacity_(capacity) {}

    void PutRun(std::uint8_t byte, std::size_t n) {
        n = Room(n);
        while (n > 0) {
            std::size_t part = Fit(n);
            std::memset(at_, byte, part);
            Advance(part);
            n -= part;
        }
    }
    void PutBytes(const std::uint8_t* bytes, std::size_t n) {
        n = Room(n);
        while (n > 0) {
            std::size_t part = Fit(n);
            std::memcpy(at_, bytes, part);
            bytes += part;
            Advance(part);
            n -= part;
        }
    }
    bool Full() const { return written_ == capacity_; }
    std::uint64_t Written() const { return written_; }
    // Writes what still waits in the buffer; false when that or an earlier write failed.
    bool Finish() {
        if (at_ != start_) Flush();
        return ok_;
    }

private:
    std::size_t Room(std::size_t n) const {
        std::uint64_t room = capacity_ - written_;
        return n > room ? static_cast<std::size_t>(room) : n;
    }
    std::size_t Fit(std::size_t n) const {
        std::size_t space = static_cast<std::size_t>(end_ - at_);
        return n > space ? space : n;
    }
    void Advance(std::size_t n) {
        at_ += n;
        written_ += n;
        if (at_ == end_) Flush();
    }
    void Flush() {
        if (!file_.Write(start_, static_cast<std::size_t>(at_ - start_))) ok_ = false;
        at_ = start_;
    }

    TempFile& file_;
    std::uint8_t* start_;
    std::uint8_t* at_;
    std::uint8_t* end_;
    std::uint64_t capacity_;
    std::uint64_t written_ = 0;
    bool ok_ = true;
};

}  // namespace imgwork
