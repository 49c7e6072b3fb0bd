// Working memory for a compression library backed by an unnamed temporary file, for a
// window, dictionary or picture larger than the process may keep resident. The file
// is mapped shared, so that Drop can take its pages out of the process while the file
// keeps what they held: what stays resident is what was touched since the last Drop.
// The file goes where the temporary file of decoded strips goes, and is gone with its
// descriptor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "strip/temp_file.h"

namespace imgwork {

// Unmaps a mapping of size bytes.
struct MappingUnmapper {
    std::size_t size = 0;
    void operator()(std::uint8_t* bytes) const;
};

class MappedMemory {
public:
    MappedMemory() = default;
    MappedMemory(const MappedMemory&) = delete;
    MappedMemory& operator=(const MappedMemory&) = delete;
    MappedMemory(MappedMemory&&) noexcept = default;
    MappedMemory& operator=(MappedMemory&&) noexcept = default;
    ~MappedMemory() = default;

    // A mapping of at least bytes (their pages never touched), in a new file in the
    // first temporary place that takes one. Drops what was mapped before. False, with
    // nothing mapped, when no file could be made or mapped: memory short.
    bool Map(std::size_t bytes);
    void Unmap();
    bool mapped() const { return static_cast<bool>(bytes_); }
    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return bytes_ ? bytes_.get_deleter().size : 0; }

    // Takes the pages of [offset, offset + length), whole pages inside it only, out of
    // the process; the bytes read back as they were.
    void Drop(std::size_t offset, std::size_t length);
    void Drop() { Drop(0, size()); }

private:
    // The mapping goes before the file it maps.
    TempFile file_;
    std::unique_ptr<std::uint8_t, MappingUnmapper> bytes_;
};

// The allocator behind a library's memory hooks: each allocation of at least
// threshold bytes gets a mapping of its own, a smaller one comes from the heap (a
// context, tables). A few large allocations at once at most; one more is refused.
class MappedArena {
public:
    static constexpr std::size_t Slots = 6;

    explicit MappedArena(std::size_t threshold) : threshold_(threshold) {}
    MappedArena(const MappedArena&) = delete;
    MappedArena& operator=(const MappedArena&) = delete;

    // Null when memory is short.
    void* Allocate(std::size_t size);
    void Free(void* bytes);
    // Every mapping's pages out of the process.
    void Drop();
    // The bytes mapped now.
    std::uint64_t MappedBytes() const;

    // For hooks that take a function and an opaque pointer to this arena.
    static void* AllocateHook(void* arena, std::size_t size) { return static_cast<MappedArena*>(arena)->Allocate(size); }
    static void FreeHook(void* arena, void* bytes) { static_cast<MappedArena*>(arena)->Free(bytes); }

private:
    std::size_t threshold_;
    std::array<MappedMemory, Slots> maps_;
};

}  // namespace imgwork
