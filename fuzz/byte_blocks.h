// A source that hands out one byte per block and nothing to read ahead: the slowest
// way in, for the decoder targets to hold against the strip read whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strip/byte_io.h"

namespace fuzz {

class ByteBlocks {
public:
    ByteBlocks(const std::uint8_t* data, std::size_t size) : whole_(data, size) {}
    int NextByte() { return whole_.NextByte(); }
    std::size_t Take(const std::uint8_t*& span, std::size_t max) { return whole_.Take(span, max < 1 ? max : 1); }

private:
    imgwork::PlainSource whole_;
};

}  // namespace fuzz
