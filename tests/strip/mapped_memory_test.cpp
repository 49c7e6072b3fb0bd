// The libraries' working memory in a mapped temporary file: its bytes stay while its
// pages leave the process, and no file is left behind.
#include "codec/mapped_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/strip/strip_fixture.h"

namespace {

using strip_test::ScopedEnv;
using strip_test::TempFilesIn;

// What of the process's resident memory is file pages, from /proc/self/status.
long ResidentFileKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
    // With no such line both readings are -1, so their difference is 0 and the growth check below
    // fails instead of passing unnoticed.
    return -1;
}

TEST(MappedMemory, KeepsItsBytesWhileItsPagesLeaveTheProcess) {
    testing_support::ScratchDir dir;
    ScopedEnv place("TIFF_TEMP", dir.path() + "/");
    imgwork::MappedMemory memory;
    const std::size_t size = std::size_t{16} << 20;
    // The size is rounded up: 16 MiB less 100 bytes asked for comes back as the full 16 MiB.
    ASSERT_TRUE(memory.Map(size - 100));
    EXPECT_EQ(memory.size(), size);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty()) << "the file has a name";
    // Taken after mapping but before the first write, so the later differences count the pages
    // this test touches.
    const long untouched = ResidentFileKiB();
    // i * 7 alone repeats every 256 bytes and would make all pages alike; i / 4099 shifts it, so
    // byte 8192 holds 1 where byte 0 holds 0.
    for (std::size_t i = 0; i < size; ++i) memory.data()[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
    EXPECT_GE(ResidentFileKiB() - untouched, 15 * 1024);
    // A part of a page stays; the whole pages inside the range go.
    memory.Drop(100, size - 200);
    EXPECT_LE(ResidentFileKiB() - untouched, 1024);
    memory.Drop();
    std::size_t wrong = 0;
    // Reading brings the dropped pages back from the file; counting gives one failure instead of
    // millions.
    for (std::size_t i = 0; i < size; ++i) wrong += memory.data()[i] != static_cast<std::uint8_t>(i * 7 + i / 4099);
    EXPECT_EQ(wrong, 0u);
    memory.Unmap();
    EXPECT_FALSE(memory.mapped());
    EXPECT_EQ(memory.size(), 0u);
}

TEST(MappedMemory, IsShortWhereNoFileCanBeMade) {
    testing_support::ScratchDir dir;
    // The directory is never created, so making the file there fails.
    ScopedEnv place("TIFF_TEMP", dir.path() + "/missing/");
    imgwork::MappedMemory memory;
    EXPECT_FALSE(memory.Map(1 << 20));
    EXPECT_FALSE(memory.mapped());
    imgwork::MappedArena arena(1 << 16);
    EXPECT_EQ(arena.Allocate(1 << 20), nullptr);
    // Small allocations never need the file.
    void* small = arena.Allocate(100);
    EXPECT_NE(small, nullptr);
    arena.Free(small);
}

TEST(MappedArena, MapsOnlyLargeAllocationsAndAFewAtOnce) {
    testing_support::ScratchDir dir;
    ScopedEnv place("TIFF_TEMP", dir.path() + "/");
    imgwork::MappedArena arena(1 << 16);
    // 65535 bytes, one below the arena's threshold, must not count as mapped.
    void* small = arena.Allocate((1 << 16) - 1);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(arena.MappedBytes(), 0u);
    std::array<void*, imgwork::MappedArena::Slots> large{};
    for (void*& bytes : large) {
        bytes = imgwork::MappedArena::AllocateHook(&arena, std::size_t{1} << 20);
        ASSERT_NE(bytes, nullptr);
        // Touches the block's far end and leaves a value to look for after Drop.
        static_cast<std::uint8_t*>(bytes)[(1 << 20) - 1] = 1;
    }
    EXPECT_EQ(arena.MappedBytes(), imgwork::MappedArena::Slots << 20);
    // With every slot taken, a large request gets null, not ordinary memory.
    EXPECT_EQ(arena.Allocate(1 << 20), nullptr);
    arena.Drop();
    EXPECT_EQ(static_cast<std::uint8_t*>(large[2])[(1 << 20) - 1], 1);
    imgwork::MappedArena::FreeHook(&arena, large[2]);
    EXPECT_EQ(arena.MappedBytes(), (imgwork::MappedArena::Slots - 1) << 20);
    // The slot freed above can be used again.
    EXPECT_NE(arena.Allocate(1 << 20), nullptr);
    arena.Free(small);
    arena.Free(nullptr);
}

}  // namespace
