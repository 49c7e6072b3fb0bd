/*
 * Passes each libFuzzer input unchanged to the LERC target.
 */
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::FuzzLerc(data, size);
}
