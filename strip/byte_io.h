// Byte sources and sinks of the strip decoders. Decoders are templates over one source
// and one sink, so NextByte, PutRun and PutBytes inline into their loops.
//
// A source knows where the strip's bytes end and answers EndOfData there; a sink knows
// its capacity and drops what would go past it. Running dry or full is an outcome that
// the decoder looks at, never an overrun.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os/platform.h"

namespace imgwork {

inline constexpr int EndOfData = -1;

// Each byte with its bits in the other order: FillOrder 2's bytes as FillOrder 1's.
inline constexpr struct BitReversal {
    std::uint8_t of[256];
    constexpr BitReversal() : of() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = 0;
            for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
            of[i] = static_cast<std::uint8_t>(r);
        }
    }
} ReversedByte{};
// Eight bytes at a time by masks, which the compiler turns into vector code.
inline void ReverseBits(std::uint8_t* bytes, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        w = (w & 0xF0F0F0F0F0F0F0F0u) >> 4 | (w & 0x0F0F0F0F0F0F0F0Fu) << 4;
        w = (w & 0xCCCCCCCCCCCCCCCCu) >> 2 | (w & 0x3333333333333333u) << 2;
        w = (w & 0xAAAAAAAAAAAAAAAAu) >> 1 | (w & 0x5555555555555555u) << 1;
        std::memcpy(bytes + i, &w, 8);
    }
    for (; i < n; ++i) bytes[i] = ReversedByte.of[bytes[i]];
}

// A source that lets the decoder read ahead and then takes back only what it used.
template <class Source>
concept ReadsAhead = requires(Source& source, const std::uint8_t*& span, std::size_t n) {
    { source.Peek(span) } -> std::convertible_to<std::size_t>;
    source.Skip(n);
};

// A sink whose memory the decoder may write directly and copy from.
template <class Sink>
concept WritesInPlace = requires(Sink& sink, std::size_t n) {
    { sink.Next() } -> std::convertible_to<std::uint8_t*>;
    { sink.Room() } -> std::convertible_to<std::size_t>;
    sink.Advance(n);
};

// A source that hands out the bytes that lie together.
template <class Source>
concept TakesSpans = requires(Source& source, const std::uint8_t*& span, std::size_t max) {
    { source.Take(span, max) } -> std::convertible_to<std::size_t>;
};

// A source whose bytes in hand (those it holds now, reading no more) a decoder may read
// in place; Used then takes the n of them it read.
template <class Source>
concept HoldsBytes = requires(Source& source, const std::uint8_t*& span, std::size_t n) {
    { source.InHand(span) } -> std::convertible_to<std::size_t>;
    source.Used(n);
};

// A source that reads into the caller's memory, and knows how many bytes it has left.
template <class Source>
concept ReadsInto = requires(Source& source, std::uint8_t* to, std::size_t max) {
    { source.ReadInto(to, max) } -> std::convertible_to<std::size_t>;
    { source.Remaining() } -> std::convertible_to<std::uint64_t>;
};

// A sink whose memory is a window onto a strip that may go on past it.
template <class Sink>
concept TellsWhatIsLeft = requires(const Sink& sink) {
    { sink.Left() } -> std::convertible_to<std::uint64_t>;
};

// Up to max bytes of source into to; sets ended when the source ran out first.
template <class Source>
std::size_t Gather(Source& source, std::uint8_t* to, std::size_t max, bool& ended) {
    std::size_t n = 0;
    if constexpr (ReadsInto<Source>) {
        n = source.ReadInto(to, max);
        ended = n < max || source.Remaining() == 0;
        return n;
    }
    while (n < max) {
        if constexpr (TakesSpans<Source>) {
            const std::uint8_t* span = nullptr;
            const std::size_t got = source.Take(span, max - n);
            if (got == 0) break;
            std::memcpy(to + n, span, got);
            n += got;
        } else {
            const int byte = source.NextByte();
            if (byte == EndOfData) break;
            to[n++] = static_cast<std::uint8_t>(byte);
        }
    }
    ended = n < max;
    return n;
}

// The strip read whole into memory.
class PlainSource {
public:
    PlainSource(const std::uint8_t* data, std::size_t size) : start_(data), at_(data), end_(data + size) {}
    // The next byte, or EndOfData after the last one.
    int NextByte() { return at_ != end_ ? *at_++ : EndOfData; }
    // Up to max bytes that lie together, for copies; 0 once the bytes are used up.
    std::size_t Take(const std::uint8_t*& span, std::size_t max) {
        std::size_t n = static_cast<std::size_t>(end_ - at_);
        if (n > max) n = max;
        span = at_;
        at_ += n;
        return n;
    }
    bool Exhausted() const { return at_ == end_; }
    // Bytes in memory are never a failed or cut read.
    bool ReadFailed() const { return false; }
    bool CutShort() const { return false; }
    // The bytes not yet taken, for a decoder that reads ahead; Skip then takes the n
    // of them it used.
    std::size_t Peek(const std::uint8_t*& span) const {
        span = at_;
        return static_cast<std::size_t>(end_ - at_);
    }
    void Skip(std::size_t n) {
        const auto left = static_cast<std::size_t>(end_ - at_);
        at_ += n < left ? n : left;
    }
    // Back to the first byte, for a decoder that must start over.
    void Rewind() { at_ = start_; }
    std::size_t InHand(const std::uint8_t*& span) const { return Peek(span); }
    void Used(std::size_t n) { Skip(n); }

private:
    const std::uint8_t* start_;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// A strip too large to read whole: one block, refilled from the file when it runs
// empty. Never reads past the strip's byte count. The reads name their position, so
// sources on several threads may share the file.
class StreamSource {
public:
    StreamSource(const FileHandle& file, std::uint8_t* block, std::size_t blockSize, std::uint32_t stripBytes,
                 std::uint64_t position)
        : file_(file), block_(block), blockSize_(blockSize), stripBytes_(stripBytes), left_(stripBytes),
          start_(position), position_(position) {}
    // The file is positioned at the strip's first byte.
    StreamSource(const FileHandle& file, std::uint8_t* block, std::size_t blockSize, std::uint32_t stripBytes)
        : StreamSource(file, block, blockSize, stripBytes, StartOf(file)) {}
    int NextByte() {
        if (at_ == end_ && !Refill()) return EndOfData;
        return *at_++;
    }
    std::size_t Take(const std::uint8_t*& span, std::size_t max) {
        if (at_ == end_ && !Refill()) return 0;
        std::size_t n = static_cast<std::size_t>(end_ - at_);
        if (n > max) n = max;
        span = at_;
        at_ += n;
        return n;
    }
    // Up to max bytes into to, what the block holds first and the rest straight from
    // the file, for a decoder that gathers the strip whole; fewer at the strip's end.
    std::size_t ReadInto(std::uint8_t* to, std::size_t max) {
        std::size_t n = static_cast<std::size_t>(end_ - at_);
        if (n > max) n = max;
        if (n > 0) std::memcpy(to, at_, n);
        at_ += n;
        while (n < max && left_ != 0 && !readFailed_) {
            const std::size_t want = max - n < left_ ? max - n : static_cast<std::size_t>(left_);
            const std::int64_t got = file_.ReadAt(to + n, want, position_);
            if (reversed_ && got > 0) ReverseBits(to + n, static_cast<std::size_t>(got));
            if (got <= 0) {
                readFailed_ = got < 0;
                cutShort_ = true;
                left_ = 0;
                break;
            }
            left_ -= static_cast<std::uint32_t>(got);
            position_ += static_cast<std::uint64_t>(got);
            n += static_cast<std::size_t>(got);
        }
        return n;
    }
    // The block's bytes not yet taken; the next refill comes with NextByte or Take.
    std::size_t InHand(const std::uint8_t*& span) const {
        span = at_;
        return static_cast<std::size_t>(end_ - at_);
    }
    void Used(std::size_t n) {
        const auto left = static_cast<std::size_t>(end_ - at_);
        at_ += n < left ? n : left;
    }
    // The strip's bytes not yet taken, as far as its byte count tells.
    std::uint64_t Remaining() const { return static_cast<std::uint64_t>(end_ - at_) + left_; }
    bool Exhausted() { return at_ == end_ && !Refill(); }
    // True when a read of the file failed (not merely ended).
    bool ReadFailed() const { return readFailed_; }
    // Back to the strip's first byte, for a decoder that must start over.
    void Rewind() {
        left_ = readFailed_ ? 0 : stripBytes_;
        position_ = start_;
        at_ = end_ = nullptr;
    }
    // True when the file ended before the strip's stated bytes did.
    bool CutShort() const { return cutShort_; }
    // Every byte read from here on comes with its bits reversed.
    void ReverseBitsOfBytes() { reversed_ = true; }

private:
    static std::uint64_t StartOf(const FileHandle& file) {
        const std::int64_t at = file.Position();
        return at < 0 ? 0 : static_cast<std::uint64_t>(at);
    }
    bool Refill() {
        if (left_ == 0 || readFailed_) return false;
        std::size_t want = blockSize_ < left_ ? blockSize_ : static_cast<std::size_t>(left_);
        std::int64_t got = file_.ReadAt(block_, want, position_);
        if (got <= 0) {
            // A refill that reads nothing ends the strip; no stale block bytes go out.
            readFailed_ = got < 0;
            cutShort_ = true;
            left_ = 0;
            return false;
        }
        left_ -= static_cast<std::uint32_t>(got);
        position_ += static_cast<std::uint64_t>(got);
        if (reversed_) ReverseBits(block_, static_cast<std::size_t>(got));
        at_ = block_;
        end_ = block_ + got;
        return true;
    }

    const FileHandle& file_;
    std::uint8_t* block_;
    std::size_t blockSize_;
    std::uint32_t stripBytes_;
    std::uint32_t left_;
    std::uint64_t start_;
    std::uint64_t position_;
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    bool readFailed_ = false;
    bool cutShort_ = false;
    bool reversed_ = false;
};

// Decoded bytes into memory of a fixed capacity.
class MemorySink {
public:
    MemorySink(std::uint8_t* data, std::size_t capacity) : start_(data), at_(data), end_(data + capacity) {}
    // n copies of one byte.
    void PutRun(std::uint8_t byte, std::size_t n) {
        std::size_t room = static_cast<std::size_t>(end_ - at_);
        if (n > room) n = room;
        std::memset(at_, byte, n);
        at_ += n;
    }
    void PutBytes(const std::uint8_t* bytes, std::size_t n) {
        std::size_t room = static_cast<std::size_t>(end_ - at_);
        if (n > room) n = room;
        std::memcpy(at_, bytes, n);
        at_ += n;
    }
    bool Full() const { return at_ == end_; }
    std::size_t Written() const { return static_cast<std::size_t>(at_ - start_); }
    // For a decoder that writes in place and copies from what it wrote: the next free
    // byte and the room from there; Advance then counts the n bytes it put there.
    std::uint8_t* Next() const { return at_; }
    std::size_t Room() const { return static_cast<std::size_t>(end_ - at_); }
    void Advance(std::size_t n) { at_ += n < Room() ? n : Room(); }

private:
    std::uint8_t* start_;
    std::uint8_t* at_;
    std::uint8_t* end_;
};

// What takes a piece's rows one at a time as a RowSink completes them.
class RowTaker {
public:
    virtual void Row(std::uint32_t r, std::uint8_t* row) = 0;   // may work on the row in place

protected:
    ~RowTaker() = default;
};

// Decoded bytes of a piece too large for memory: one row at a time, each handed to the
// merger when it is complete. Holds `rows` rows at most.
class RowSink {
public:
    RowSink(std::uint8_t* row, std::size_t rowBytes, std::uint32_t rows, RowTaker& merger)
        : row_(row), rowBytes_(rowBytes), rows_(rows), merger_(merger) {
        std::memset(row_, 0, rowBytes_);
    }
    void PutByte(std::uint8_t byte) {
        if (Full()) return;
        row_[at_++] = byte;
        if (at_ == rowBytes_) NextRow();
    }
    void PutRun(std::uint8_t byte, std::size_t n) {
        while (n > 0 && !Full()) {
            const std::size_t part = std::min(n, rowBytes_ - at_);
            std::memset(row_ + at_, byte, part);
            Advance(part);
            n -= part;
        }
    }
    void PutBytes(const std::uint8_t* bytes, std::size_t n) {
        while (n > 0 && !Full()) {
            const std::size_t part = std::min(n, rowBytes_ - at_);
            std::memcpy(row_ + at_, bytes, part);
            bytes += part;
            Advance(part);
            n -= part;
        }
    }
    bool Full() const { return done_ == rows_; }
    std::uint64_t Written() const { return std::uint64_t{done_} * rowBytes_ + at_; }
    // The rows the piece's bytes did not reach come out blank.
    void Finish() {
        while (!Full()) {
            std::memset(row_ + at_, 0, rowBytes_ - at_);
            NextRow();
        }
    }

private:
    void Advance(std::size_t n) {
        at_ += n;
        if (at_ == rowBytes_) NextRow();
    }
    void NextRow() {
        merger_.Row(done_++, row_);
        at_ = 0;
        std::memset(row_, 0, rowBytes_);
    }

    std::uint8_t* row_;
    std::size_t rowBytes_;
    std::uint32_t rows_;
    RowTaker& merger_;
    std::uint32_t done_ = 0;
    std::size_t at_ = 0;
};

}  // namespace imgwork
