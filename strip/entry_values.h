// The values of a kept directory entry, read in blocks: the strip and tile tables come
// from here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "tiff/imgwork.h"

namespace imgwork {

// Value i of an entry whose values sit in the entry itself.
inline std::uint32_t InlineValue(const IfdEntry& entry, std::uint32_t i) {
    switch (entry.type) {
        case TypeShort: return i < 2 ? (entry.value >> (16 * i)) & 0xFFFF : 0;
        case TypeByte: case TypeAscii: case TypeSByte: case TypeUndefined:
            return i < 4 ? (entry.value >> (8 * i)) & 0xFF : 0;
        default: return i == 0 ? entry.value : 0;
    }
}

inline std::uint64_t HeaderOffsetOf(const TIFFIMG& handle) {
    return static_cast<std::uint16_t>(std::max<std::int16_t>(handle.headerOffset, 0));
}

// A strip's file position; one pushed past 32 bits names no place in the file rather
// than an early one.
inline std::uint32_t StripPosition(const TIFFIMG& handle, std::uint64_t stored) {
    if (stored > UINT32_MAX) return UINT32_MAX;
    const std::uint64_t at = stored + HeaderOffsetOf(handle);
    return at > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(at);
}

inline std::size_t ValueSize(const IfdEntry& entry) {
    if (entry.type == TypeShort) return 2;
    return entry.type == TypeLong8 || entry.type == TypeSLong8 ? 8 : 4;
}

// Reads `wanted` values of the entry from value `first` on (SHORT as 16 bits, BigTIFF's
// 8-byte types as 64, any other type as 32) and hands each to store(i, value), i
// counting from 0, which may refuse it. Values past the file's end read as all ones
// (32 bits at most) and count as a failed read, as the byte-order readers give them. False
// when the file cannot be positioned at the values (reported) or store refused.
template <class Store>
bool ReadEntryValues(TIFFIMG& handle, const IfdEntry& entry, std::uint32_t first, std::uint32_t wanted,
                     Store store) {
    ImgContext& ctx = *handle.ctx;
    if (entry.inlineValues != 0) {
        for (std::uint32_t i = 0; i < wanted; ++i)
            if (!store(i, InlineValue(entry, first + i))) return false;
        return true;
    }
    const std::size_t size = ValueSize(entry);
    const std::uint64_t at = std::uint64_t{entry.value} + std::uint64_t{first} * size;
    if (at > UINT32_MAX || handle.fileHandle.Seek(static_cast<std::uint32_t>(at)) != static_cast<std::int64_t>(at)) {
        Report(ctx, Msg::StripTableUnreachable);
        return false;
    }
    constexpr std::size_t BlockValues = 1024;
    std::array<std::uint8_t, BlockValues * 8> raw{};
    bool atEnd = false;
    for (std::uint32_t done = 0; done < wanted;) {
        const std::uint32_t n = std::min<std::uint32_t>(wanted - done, BlockValues);
        std::int64_t got = atEnd ? 0 : handle.fileHandle.Read(raw.data(), n * size);
        if (got < 0) got = 0;
        if (static_cast<std::size_t>(got) < n * size) atEnd = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint64_t value;
            if (static_cast<std::size_t>(got) < (i + 1) * size) {
                Fail(ctx, Status::readFailed);
                value = size == 2 ? 0xFFFF : 0xFFFFFFFF;
            } else if (size == 2) {
                value = SwapWord(ctx, raw.data() + i * size, handle.byteOrder);
            } else if (size == 4) {
                value = SwapLong(ctx, raw.data() + i * size, handle.byteOrder);
            } else {
                value = SwapLong8(ctx, raw.data() + i * size, handle.byteOrder);
            }
            if (!store(done + i, value)) return false;
        }
        done += n;
    }
    return true;
}

template <class Store>
bool ReadEntryValues(TIFFIMG& handle, const IfdEntry& entry, std::uint32_t wanted, Store store) {
    return ReadEntryValues(handle, entry, 0, wanted, store);
}

}  // namespace imgwork
