#include "codec/mapped_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/platform.h"

namespace imgwork {

namespace {

std::size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

std::uint64_t ResidentBytes() {
    // The second field of statm: resident pages.
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    text[got] = '\0';
    const char* at = text;
    while (*at != '\0' && *at != ' ') ++at;
    return std::strtoull(at, nullptr, 10) * PageSize();
}

void MappingUnmapper::operator()(std::uint8_t* bytes) const { munmap(bytes, size); }

bool MappedMemory::Map(std::size_t bytes) {
    Unmap();
    const std::size_t page = PageSize();
    if (bytes == 0 || bytes > SIZE_MAX - page) return false;
    const std::size_t size = (bytes + page - 1) / page * page;
    // Past the size this process may give a file, the system would end it.
    if (size > FileSizeLimit()) return false;
    const TempPlaces places = TempPlacesFromEnvironment();
    for (std::size_t i = 0; i < places.count; ++i) {
        // Sized without taking the disk: only the pages written ever take it.
        if (!file_.Create(places.prefixes[i]) || ftruncate(file_.fd(), static_cast<off_t>(size)) != 0) continue;
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file_.fd(), 0);
        if (at == MAP_FAILED) continue;
        // A library reads its window back a few bytes here and there: a fault maps only
        // its own page, not its neighbours as well.
        madvise(at, size, MADV_RANDOM);
        bytes_ = std::unique_ptr<std::uint8_t, MappingUnmapper>(static_cast<std::uint8_t*>(at), MappingUnmapper{size});
        return true;
    }
    file_.Remove();
    return false;
}

void MappedMemory::Unmap() {
    bytes_.reset();
    bytes_.get_deleter().size = 0;
    file_.Remove();
}

void MappedMemory::Drop(std::size_t offset, std::size_t length) {
    if (!bytes_ || offset >= size() || length == 0) return;
    if (length > size() - offset) length = size() - offset;
    const std::size_t page = PageSize();
    const std::size_t from = (offset + page - 1) / page * page;
    const std::size_t to = (offset + length) / page * page;
    // A shared mapping of a file keeps its contents in the file.
    if (to > from) madvise(bytes_.get() + from, to - from, MADV_DONTNEED);
}

namespace {

// A real-time signal of its own: queued, never merged with the program's others.
int DropSignal() { return SIGRTMIN + 5; }

// What this thread's ticks drop, null when none is armed: a tick may still be on its
// way after its timer is gone, and must then find nothing.
thread_local const DropWhileRunning::Target* dropTarget = nullptr;

void OnDropTick(int, siginfo_t*, void*) {
    const int saved = errno;
    if (const DropWhileRunning::Target* target = dropTarget; target != nullptr)
        madvise(target->bytes, target->size, MADV_DONTNEED);
    errno = saved;
}

}  // namespace

DropWhileRunning::DropWhileRunning(const MappedMemory& memory) : target_{memory.data(), memory.size()} {
    if (!memory.mapped() || dropTarget != nullptr) return;
    struct sigaction action {};
    action.sa_sigaction = OnDropTick;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(DropSignal(), &action, nullptr) != 0) return;
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = DropSignal();
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
    timer_ = timer;
    created_ = true;
    dropTarget = &target_;
    struct itimerspec every {};
    every.it_interval.tv_nsec = IntervalMicroseconds * 1000;
    every.it_value = every.it_interval;
    armed_ = timer_settime(timer, 0, &every, nullptr) == 0;
}

DropWhileRunning::~DropWhileRunning() {
    if (!created_) return;
    dropTarget = nullptr;
    timer_delete(static_cast<timer_t>(timer_));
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
    std::free(bytes);
}

void MappedArena::Drop() {
    for (MappedMemory& map : maps_) map.Drop();
}

void MappedArena::DropBeyond(std::uint64_t allowance) {
    if (ResidentBytes() <= mark_ + allowance) return;
    Drop();
    mark_ = ResidentBytes();
}

std::uint64_t MappedArena::MappedBytes() const {
    std::uint64_t sum = 0;
    for (const MappedMemory& map : maps_) sum += map.mapped() ? map.size() : 0;
    return sum;
}

}  // namespace imgwork
