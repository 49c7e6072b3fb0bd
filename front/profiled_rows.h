// Converted rows made sRGB by the image's colour profile a batch at a time, the batch
// shared out in pieces to helper threads: the profile's transform would otherwise take
// most of the run. The rows come out in order, exactly as one thread makes them.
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
    // Bytes a batch of rows may take.
    static constexpr std::size_t BatchBytes = std::size_t{256} << 10;

    ProfiledRows() = default;
    ProfiledRows(const ProfiledRows&) = delete;
    ProfiledRows& operator=(const ProfiledRows&) = delete;
    ~ProfiledRows();

    // Rows of width entries; helpers: threads besides the caller's. False when memory is
    // short. Helpers that cannot be had leave the work to the caller.
    bool Start(const imgwork::ColourProfile& profile, std::uint32_t width, unsigned helpers);
    std::uint32_t Capacity() const { return capacity_; }
    std::uint8_t* Row(std::uint32_t i) { return rows_.data() + std::size_t{i} * rowBytes_; }
    // Makes the first count rows sRGB; returns when all are.
    void Transform(std::uint32_t count);

private:
    void Help();
    // Takes pieces of the current batch until none is left.
    void Work(std::unique_lock<std::mutex>& lock);

    const imgwork::ColourProfile* profile_ = nullptr;
    std::uint32_t width_ = 0;
    std::size_t rowBytes_ = 0;
    std::uint32_t capacity_ = 0;
    imgwork::ZeroBlock rows_;

    // The batch in hand: pieces of up to PieceWidth entries, handed out in order.
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::uint32_t pieces_ = 0;       // of the batch
    std::uint32_t next_ = 0;         // the next piece to take
    std::uint32_t unfinished_ = 0;   // taken or waiting
    std::uint64_t batch_ = 0;        // counts the batches, for the helpers to see a new one
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace pixfeed
