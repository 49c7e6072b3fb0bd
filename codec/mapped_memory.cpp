/*
 * Rounds requests up to whole pages and maps each one from a temporary file, trying the places in
 * turn until one works. The arena sends small requests to malloc and large ones to a free mapping
 * slot, and Free tells the two apart by comparing addresses.
 */
#include "codec/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace imgwork {

namespace {

std::size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

void MappingUnmapper::operator()(std::uint8_t* bytes) const { munmap(bytes, size); }

bool MappedMemory::Map(std::size_t bytes) {
    Unmap();
    const std::size_t page = PageSize();
    // The second test keeps the rounding sum below from wrapping. With 4096-byte pages, 5000 bytes
    // become 8192.
    if (bytes == 0 || bytes > SIZE_MAX - page) return false;
    const std::size_t size = (bytes + page - 1) / page * page;
    const TempPlaces places = TempPlacesFromEnvironment();
    for (std::size_t i = 0; i < places.count; ++i) {
        // Sized without taking the disk: only the pages written ever take it.
        if (!file_.Create(places.prefixes[i]) || ftruncate(file_.fd(), static_cast<off_t>(size)) != 0) continue;
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file_.fd(), 0);
        if (at == MAP_FAILED) continue;
        bytes_ = std::unique_ptr<std::uint8_t, MappingUnmapper>(static_cast<std::uint8_t*>(at), MappingUnmapper{size});
        return true;
    }
    // The last place tried may have left a file that could not be sized or mapped.
    file_.Remove();
    return false;
}

void MappedMemory::Unmap() {
    // The reset must come first, because munmap reads the deleter's size.
    bytes_.reset();
    bytes_.get_deleter().size = 0;
    file_.Remove();
}

void MappedMemory::Drop(std::size_t offset, std::size_t length) {
    if (!bytes_ || offset >= size() || length == 0) return;
    if (length > size() - offset) length = size() - offset;
    const std::size_t page = PageSize();
    // The start rounds up and the end down, so bytes outside the range stay resident: offset 100
    // and length 10000 drop only 4096 to 8192.
    const std::size_t from = (offset + page - 1) / page * page;
    const std::size_t to = (offset + length) / page * page;
    // A shared mapping of a file keeps its contents in the file.
    if (to > from) madvise(bytes_.get() + from, to - from, MADV_DONTNEED);
}

void* MappedArena::Allocate(std::size_t size) {
    if (size < threshold_) return std::malloc(size > 0 ? size : 1);
    for (MappedMemory& map : maps_)
        if (!map.mapped()) return map.Map(size) ? map.data() : nullptr;
    return nullptr;
}

void MappedArena::Free(void* bytes) {
    if (bytes == nullptr) return;
    for (MappedMemory& map : maps_) {
        if (map.mapped() && map.data() == bytes) {
            map.Unmap();
            return;
        }
    }
    // No mapping starts here, so the block came from malloc.
    std::free(bytes);
}

void MappedArena::Drop() {
    for (MappedMemory& map : maps_) map.Drop();
}

std::uint64_t MappedArena::MappedBytes() const {
    std::uint64_t sum = 0;
    for (const MappedMemory& map : maps_) sum += map.mapped() ? map.size() : 0;
    return sum;
}

}  // namespace imgwork
