#include "front/profiled_rows.h"

#include <algorithm>
#include <system_error>

namespace pixfeed {
namespace {

// Entries a piece of a row holds: enough that handing it out costs nothing beside it.
constexpr std::uint32_t PieceWidth = 2048;

}  // namespace

ProfiledRows::~ProfiledRows() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

bool ProfiledRows::Start(const imgwork::ColourProfile& profile, std::uint32_t width, unsigned helpers) {
    profile_ = &profile;
    width_ = width;
    rowBytes_ = std::size_t{width} * 3;
    const std::size_t fit = rowBytes_ != 0 ? BatchBytes / rowBytes_ : 1;
    capacity_ = static_cast<std::uint32_t>(std::clamp<std::size_t>(fit, 1, 64));
    if (!rows_.Allocate(std::size_t{capacity_} * rowBytes_)) return false;
    try {
        for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Help(); });
    } catch (const std::system_error&) {
        // Fewer helpers, or none: the caller transforms what they do not.
    }
    return true;
}

void ProfiledRows::Work(std::unique_lock<std::mutex>& lock) {
    const std::uint32_t perRow = std::max<std::uint32_t>(1, (width_ + PieceWidth - 1) / PieceWidth);
    while (next_ < pieces_) {
        const std::uint32_t piece = next_++;
        lock.unlock();
        const std::uint32_t row = piece / perRow;
        const std::uint32_t first = piece % perRow * PieceWidth;
        profile_->Apply(Row(row) + std::size_t{first} * 3, std::min(PieceWidth, width_ - first));
        lock.lock();
        if (--unfinished_ == 0) done_.notify_all();
    }
}

void ProfiledRows::Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
        start_.wait(lock, [&] { return stop_ || batch_ != seen; });
        if (stop_) return;
        seen = batch_;
        Work(lock);
    }
}

void ProfiledRows::Transform(std::uint32_t count) {
    if (count == 0 || width_ == 0) return;
    const std::uint32_t perRow = (width_ + PieceWidth - 1) / PieceWidth;
    std::unique_lock<std::mutex> lock(mutex_);
    pieces_ = std::min(count, capacity_) * perRow;
    next_ = 0;
    unfinished_ = pieces_;
    ++batch_;
    if (!helpers_.empty()) start_.notify_all();
    Work(lock);
    done_.wait(lock, [&] { return unfinished_ == 0; });
}

}  // namespace pixfeed
