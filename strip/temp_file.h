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

// Where the file may go, in turn: TIFF_TEMP alone when it is set, since a place asked
// for by that name is not swapped for another; otherwise TMP, TMPDIR, the current
// directory and /tmp, the unset ones left out. A service runs with no TMP and often in
// a directory it may not write.
struct TempPlaces {
    std::array<const char*, 4> prefixes{};   // "" is the current directory
    std::size_t count = 0;
};
TempPlaces TempPlacesFromEnvironment();

// The place that refused the file last, and the system's errno value for it.
struct TempPlaceFailure {
    std::array<char, TempPathSize> path{};
    int error = 0;
};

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
    // Creates and reserves the file (see Reserve) in the first of the places that takes it.
    // False when none did; failure then says why the last one refused.
    bool CreateInFirstOf(const TempPlaces& places, std::uint64_t bytes, TempPlaceFailure& failure);
    bool IsOpen() const { return fd_ >= 0; }
    // The name the file was created under (no longer in the directory).
    const char* Path() const { return path_.data(); }
    int fd() const { return fd_; }

    // Takes this many bytes of the disk for the file, without running it full, and
    // keeps them: every strip is written over the last one in place. Emptying the file
    // instead would make the file system write out all that the file held before it goes.
    bool Reserve(std::uint64_t bytes);
    // Reads from the start again.
    bool Rewind();
    // Writes all bytes; false on a short or failed write.
    bool Write(const std::uint8_t* bytes, std::size_t size);
    // The same at a position, the file's own position left alone.
    bool WriteAt(const std::uint8_t* bytes, std::size_t size, std::uint64_t position);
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

// Decoded bytes into the temporary file: they gather in a window of memory and go out
// as one record, written from the start of the strip's place over what was there,
// whenever the window is full. Holds at most capacity bytes, the strip's rows.
//
// The LZW decoder writes into the window in place and copies strings from what it
// wrote there; at a Clear Code nothing before it is referred to again, so Rebase may
// send the window out then. A stream whose strings since the last Clear Code outgrow
// the window makes the decoder stop with the sink not Full: the strip is then decoded
// again from its start through Restart.
class TempFileSink {
public:
    // The strip is written from base on; with a ring, its positions wrap there to the
    // file's start (base lies below it).
    TempFileSink(std::uint8_t* buffer, std::size_t bufferSize, TempFile& file, std::uint64_t capacity,
                 std::uint64_t base = 0, std::uint64_t ring = 0)
        : file_(file), start_(buffer), at_(buffer), end_(buffer + bufferSize), capacity_(capacity), base_(base),
          position_(base), ring_(ring) {}

    void PutRun(std::uint8_t byte, std::size_t n) {
        n = Clamp(n);
        while (n > 0) {
            std::size_t part = Fit(n);
            std::memset(at_, byte, part);
            Advance(part);
            n -= part;
        }
    }
    void PutBytes(const std::uint8_t* bytes, std::size_t n) {
        n = Clamp(n);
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
    // The bytes the strip may still take, in the window and past it.
    std::uint64_t Left() const { return capacity_ - written_; }
    // Writes what still waits in the window; false when that or an earlier write failed.
    bool Finish() {
        if (at_ != start_) Flush();
        return ok_;
    }

    // In place: the next free byte of the window and the room from there (the strip's
    // end included); Advance counts the n bytes put there.
    std::uint8_t* Next() const { return at_; }
    std::size_t Room() const { return Fit(Clamp(static_cast<std::size_t>(end_ - at_))); }
    void Advance(std::size_t n) {
        n = Fit(Clamp(n));
        at_ += n;
        written_ += n;
        if (at_ == end_) Flush();
    }
    // Sends out what the window holds, so that it is empty again.
    void Rebase() {
        if (at_ != start_) Flush();
    }
    // Forgets the strip written so far, to write it again from the file's start.
    void Restart() {
        at_ = start_;
        written_ = 0;
        position_ = base_;
        ok_ = true;
    }

private:
    std::size_t Clamp(std::size_t n) const {
        std::uint64_t room = capacity_ - written_;
        return n > room ? static_cast<std::size_t>(room) : n;
    }
    std::size_t Fit(std::size_t n) const {
        std::size_t space = static_cast<std::size_t>(end_ - at_);
        return n > space ? space : n;
    }
    // Out of line: a decoder writing in place calls it once a window, and it would only
    // crowd the decoder's loop.
    void Flush();

    TempFile& file_;
    std::uint8_t* start_;
    std::uint8_t* at_;
    std::uint8_t* end_;
    std::uint64_t capacity_;
    std::uint64_t written_ = 0;
    std::uint64_t base_;
    std::uint64_t position_;
    std::uint64_t ring_;
    bool ok_ = true;
};

}  // namespace imgwork
