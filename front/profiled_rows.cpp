#include "front/profiled_rows.h"

#include <algorithm>
#include <system_error>

namespace pixfeed {

namespace {

// A band larger than this gains nothing on the hand-overs and keeps helpers waiting at
// the image's start and end.
constexpr std::size_t LargestBand = std::size_t{128} << 10;

}  // namespace

ProfiledRows::~ProfiledRows() { Stop(); }

bool ProfiledRows::Start(imgwork::ColourProfile& profile, std::uint32_t width, unsigned helpers) {
    if (helpers == 0 || width == 0 || !profile.Active() || profile.TakesDecodedRows()) return false;
    rowBytes_ = std::size_t{3} * width;
    // A band for each helper, one the reader fills and one on its way back; as few
    // helpers as leave every band a row.
    const std::size_t rowsInBudget = BudgetBytes / rowBytes_;
    if (rowsInBudget < 3) return false;
    helpers = static_cast<unsigned>(std::min<std::size_t>(helpers, rowsInBudget - 2));
    const std::size_t count = helpers + 2;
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

// Helpers take the newest band waiting, the reader the oldest: the reader then seldom
// needs a band that a helper holds, and a helper that a busy machine leaves unrun holds
// up only a band the reader comes to last.
void ProfiledRows::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        Band* band = Waiting(true);
        if (band == nullptr) {
            ++idle_;
            workReady_.wait(lock);
            --idle_;
            continue;
        }
        Transform(*band, lock);
        if (readerWaits_) bandDone_.notify_one();
    }
}

// The oldest or the newest band submitted and not yet taken (the lock held); nullptr
// when there is none.
ProfiledRows::Band* ProfiledRows::Waiting(bool newest) {
    const std::size_t count = bands_.size();
    for (std::size_t i = 0; i < queued_; ++i) {
        const std::size_t at = newest ? (fill_ + count - 1 - i) % count : (oldest_ + i) % count;
        if (bands_[at].state == State::queued) return &bands_[at];
    }
    return nullptr;
}

// A band waiting: taken, and transformed with the lock let go meanwhile.
void ProfiledRows::Transform(Band& band, std::unique_lock<std::mutex>& lock) {
    band.state = State::working;
    lock.unlock();
    profile_->Apply(band.rows.data(), band.count * width_);
    lock.lock();
    band.state = State::done;
}

void ProfiledRows::Submit() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Band& band = bands_[fill_];
    band.count = filled_;
    band.state = State::queued;
    ++queued_;
    fill_ = (fill_ + 1) % bands_.size();
    filled_ = 0;
    if (idle_ > 0) workReady_.notify_one();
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
        // reader takes the oldest band no helper has come to.
        if (Band* next = Waiting(false)) {
            Transform(*next, lock);
            continue;
        }
        readerWaits_ = true;
        bandDone_.wait(lock);
        readerWaits_ = false;
    }
    return band;
}

void ProfiledRows::Release(std::size_t index) {
    const std::lock_guard<std::mutex> lock(mutex_);
    bands_[index].state = State::free;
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
