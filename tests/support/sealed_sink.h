// A memory sink that hands its memory to no one, as the temporary file's sink does, so
// a decoder takes the path it takes for sinks without direct access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strip/byte_io.h"

namespace testing_support {

class SealedSink {
public:
    SealedSink(std::uint8_t* data, std::size_t capacity) : memory_(data, capacity) {}
    void PutRun(std::uint8_t byte, std::size_t n) { memory_.PutRun(byte, n); }
    void PutBytes(const std::uint8_t* bytes, std::size_t n) { memory_.PutBytes(bytes, n); }
    bool Full() const { return memory_.Full(); }
    std::size_t Written() const { return memory_.Written(); }

private:
    imgwork::MemorySink memory_;
};

}  // namespace testing_support
