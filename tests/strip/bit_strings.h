// Bit strings for the CCITT tests: '0' and '1' (spaces for reading) into bytes.
#pragma once

#include "codec/ccitt.h"
#include "tests/support/tiff_files.h"

namespace testing_support {

// The first bit in each byte's top bit, the last byte padded with 0; with lsbFirst
// each byte is stored reversed.
inline Bytes BitBytes(const char* bits, bool lsbFirst = false) {
    Bytes out;
    unsigned n = 0, acc = 0;
    for (const char* p = bits; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        acc = acc << 1 | (*p == '1' ? 1u : 0u);
        if (++n == 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            n = acc = 0;
        }
    }
    if (n > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
    if (lsbFirst)
        for (auto& b : out) b = imgwork::fax::ReversedBits[b];
    return out;
}

}  // namespace testing_support
