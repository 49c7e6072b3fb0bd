// Converted rows made sRGB by helper threads, a band of rows at a time, while the reader
// reads and converts the next ones. The bands come back in the order they went, so that
// the rows are written as one thread would write them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tiff/imgwork.h"

namespace pixfeed {

class ProfiledRows {
public:
    // Bytes the bands take at most, all together.
    static constexpr std::size_t BudgetBytes = std::size_t{512} << 10;

    ProfiledRows() = default;
    ProfiledRows(const ProfiledRows&) = delete;
    ProfiledRows& operator=(const ProfiledRows&) = delete;
    ~ProfiledRows();

    // Up to helpers threads for rows of width entries. False, with nothing started, when
    // they would not pay, the bands do not fit the budget or memory is short: the reader
    // then applies the profile itself.
    bool Start(imgwork::ColourProfile& profile, std::uint32_t width, unsigned helpers);
    bool Active() const { return !threads_.empty(); }
    unsigned Helpers() const { return static_cast<unsigned>(threads_.size()); }
    // What its bands take.
    std::size_t Bytes() const { return bands_.size() * bandRows_ * rowBytes_; }

    // Where the reader converts its next row to.
    std::uint8_t* Place() { return bands_[fill_].rows.data() + std::size_t{filled_} * rowBytes_; }
    // The row at Place() is converted. A full band goes to the helpers, and the bands
    // they have finished go to emit (a row's entries, true when written), oldest first;
    // false as soon as emit is.
    template <class Emit>
    bool Filled(Emit&& emit) {
        if (++filled_ < bandRows_) return true;
        Submit();
        // The next band to fill may still be on its way back.
        while (Pending() && (Finished(oldest_) || oldest_ == fill_))
            if (!EmitOldest(emit)) return false;
        return true;
    }
    // Every row given back to emit; false as Filled.
    template <class Emit>
    bool Finish(Emit&& emit) {
        if (filled_ > 0) Submit();
        while (Pending())
            if (!EmitOldest(emit)) return false;
        return true;
    }

private:
    enum class State : std::uint8_t { free, queued, working, done };
    struct Band {
        imgwork::ZeroBlock rows;
        std::uint32_t count = 0;
        State state = State::free;
    };

    void Run();
    Band* Waiting(bool newest);
    void Transform(Band& band, std::unique_lock<std::mutex>& lock);
    void Submit();
    bool Pending() const { return queued_ != 0; }
    bool Finished(std::size_t band);
    // Waits for the oldest band and hands its rows to emit.
    template <class Emit>
    bool EmitOldest(Emit& emit) {
        Band& band = WaitFor(oldest_);
        bool written = true;
        for (std::uint32_t r = 0; r < band.count && written; ++r) written = emit(band.rows.data() + r * rowBytes_);
        Release(oldest_);
        return written;
    }
    Band& WaitFor(std::size_t band);
    void Release(std::size_t band);
    void Stop();

    imgwork::ColourProfile* profile_ = nullptr;
    std::uint32_t width_ = 0;
    std::size_t rowBytes_ = 0;
    std::uint32_t bandRows_ = 0;
    std::vector<Band> bands_;
    // The band the reader fills and its rows so far (the reader's own), and under the
    // lock the oldest band not yet given back and how many it has submitted and not yet
    // taken back; the reader alone changes them.
    std::size_t fill_ = 0;
    std::uint32_t filled_ = 0;
    std::size_t oldest_ = 0;
    std::size_t queued_ = 0;

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable bandDone_;
    unsigned idle_ = 0;          // helpers waiting for a band
    bool readerWaits_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pixfeed
