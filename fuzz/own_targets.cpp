// The decoders of our own formats on one fuzzed strip: the first byte picks the
// decoder (its low two bits) and its variant, the next three the width and rows;
// the rest is the strip.
#include <vector>

#include "codec/next.h"
#include "codec/pixarlog.h"
#include "codec/sgilog.h"
#include "codec/sgilog24.h"
#include "codec/thunderscan.h"
#include "fuzz/fuzz_targets.h"
#include "strip/byte_io.h"

namespace fuzz {

int FuzzOwn(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t first = data[0];
    const unsigned which = first & 3;
    const auto width = static_cast<std::uint16_t>(((data[1] | data[2] << 8) % 2048) + 1);
    const std::uint32_t rows = (data[3] % 32) + 1;
    data += 4;
    size -= 4;
    // PixarLog: one to four samples of 8 or 16 bits or floats, as the first byte's high bits say.
    imgwork::PixarLogShape shape;
    shape.width = width;
    shape.rows = rows;
    shape.samples = (first >> 2) % 4 + 1;
    shape.sixteen = (first & 0x40) != 0;
    shape.bigEndian = (first & 0x80) != 0;
    shape.floats = (first & 0x20) != 0;
    // SGILog: LogL or LogLuv, as bit 4 says; SGILog24 where bit 5 says so.
    const bool logL = (first & 0x10) != 0;
    const bool sgiLog24 = (first & 0x20) != 0;
    const std::size_t rowBytes = which == 0   ? (width * 2u + 7) / 8
                                 : which == 1 ? (width + 1u) / 2
                                 : which == 2 ? std::size_t{width} * shape.samples * (shape.floats ? 4 : shape.sixteen ? 2 : 1)
                                              : std::size_t{width} * (logL && !sgiLog24 ? 1 : 3);
    std::vector<std::uint8_t> out(rowBytes * rows);
    imgwork::PlainSource source(data, size);
    imgwork::MemorySink sink(out.data(), out.size());
    if (which == 0) {
        imgwork::DecodeNext(source, sink, width, rows);
    } else if (which == 1) {
        imgwork::DecodeThunderScan(source, sink, width, rows);
    } else if (which == 2) {
        imgwork::PixarLogState state;
        if (state.Prepare(std::size_t{width} * shape.samples, shape.floats))
            imgwork::DecodePixarLog(state, shape, source, sink);
    } else if (sgiLog24) {
        imgwork::SgiLog24State state;
        if (state.Prepare(width)) imgwork::DecodeSgiLog24(state, source, sink, width, rows);
    } else {
        imgwork::SgiLogState state;
        if (state.Prepare(width)) imgwork::DecodeSgiLog(state, source, sink, width, rows, logL);
    }
    return 0;
}

}  // namespace fuzz
