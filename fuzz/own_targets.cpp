// The decoders of our own formats on one fuzzed strip: the first byte picks the
// decoder, the next three the width and rows; the rest is the strip.
#include <vector>

#include "codec/next.h"
#include "codec/thunderscan.h"
#include "fuzz/fuzz_targets.h"
#include "strip/byte_io.h"

namespace fuzz {

int FuzzOwn(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const unsigned which = data[0] % 2;
    const auto width = static_cast<std::uint16_t>(((data[1] | data[2] << 8) % 2048) + 1);
    const std::uint32_t rows = (data[3] % 32) + 1;
    data += 4;
    size -= 4;
    const std::size_t rowBytes = which == 0 ? (width * 2u + 7) / 8 : (width + 1u) / 2;
    std::vector<std::uint8_t> out(rowBytes * rows);
    imgwork::PlainSource source(data, size);
    imgwork::MemorySink sink(out.data(), out.size());
    if (which == 0) {
        imgwork::DecodeNext(source, sink, width, rows);
    } else {
        imgwork::DecodeThunderScan(source, sink, width, rows);
    }
    return 0;
}

}  // namespace fuzz
