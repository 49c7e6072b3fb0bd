#include "front/profiled_rows.h"

#include <algorithm>
#include <system_error>

namespace pixfeed {

namespace {

// A band larger than this gains nothing on the hand-overs and keeps helpers waiting at
// the image's start and end.
constexpr std::size_t LargestBand = std::size_t{64} << 10;

}  // namespace

ProfiledRows::~ProfiledRows() { Stop(); }

bool ProfiledRows::Start(imgwork::ColourProfile& profile, std::uint32_t width, unsigned helpers) {
    if (helpers == 0 || width == 0 || !profile.Active() || profile.TakesDecodedRows()) return false;
    rowBytes_ = std::size_t{3} * width;
    // A band for each helper, one the reader fills and two on their way back; as few
    // helpers as leave every band a row.
    const std::size_t rowsInBudget = BudgetBytes / rowBytes_;
    if (rowsInBudget < 4) return false;
    helpers = static_cast<unsigned>(std::min<std::size_t>(helpers, rowsInBudget - 3));
    const std::size_t count = helpers + 3;
    bandRows_ = static_cast<std::uint32_t>(std::min(BudgetBytes / count, LargestBand) / rowBytes_);
    if (bandRows_ == 0) bandRows_ = 1;
    bands_.resize(count);
    for (Band& band : bands_)
        if (!band.rows.Allocate(bandRows_ * rowBytes_)) {
            bands_.clear();
            return false;
        }
    profile_ = &profile;
    width_ = width;
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (threads_.empty()) bands_.clear();
    return !threads_.empty();
}

void ProfiledRows::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        Band& band = bands_[take_];
        if (band.state != State::queued) {
            ++idle_;
            workReady_.wait(lock);
            --idle_;
            continue;
        }
        Transform(band, lock);
        if (readerWaits_) bandDone_.notify_one();
    }
}

// The band at take_, queued: taken, and transformed with the lock let go meanwhile.
void ProfiledRows::Transform(Band& band, std::unique_lock<std::mutex>& lock) {
    band.state = State::working;
    take_ = (take_ + 1) % bands_.size();
    lock.unlock();
    profile_->Apply(band.rows.data(), band.count * width_);
    lock.lock();
    band.state = State::done;
}

void ProfiledRows::Submit() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Band& band = bands_[fill_];
        band.count = filled_;
        band.state = State::queued;
        if (idle_ > 0) workReady_.notify_one();
    }
    ++queued_;
    fill_ = (fill_ + 1) % bands_.size();
    filled_ = 0;
}

bool ProfiledRows::Finished(std::size_t band) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bands_[band].state == State::done;
}

ProfiledRows::Band& ProfiledRows::WaitFor(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    Band& band = bands_[index];
    while (band.state != State::done) {
        // Rather than wait on threads that a busy machine may not run for a while, the
        // reader takes the next band no helper has come to (they take them in order).
        Band& next = bands_[take_];
        if (next.state == State::queued) {
            Transform(next, lock);
            continue;
        }
        readerWaits_ = true;
        bandDone_.wait(lock);
        readerWaits_ = false;
    }
    return band;
}

void ProfiledRows::Release(std::size_t index) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        bands_[index].state = State::free;
    }
    --queued_;
    oldest_ = (oldest_ + 1) % bands_.size();
}

void ProfiledRows::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

}  // namespace pixfeed
