#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "strip/byte_io.h"
#include "strip/deflate.h"
#include "strip/jpeg.h"
#include "tests/support/sealed_sink.h"

namespace fuzz {

namespace {

// Hands out one byte per block and nothing to read ahead: the slowest way in.
class ByteBlocks {
public:
    ByteBlocks(const std::uint8_t* data, std::size_t size) : whole_(data, size) {}
    int NextByte() { return whole_.NextByte(); }
    std::size_t Take(const std::uint8_t*& span, std::size_t max) { return whole_.Take(span, max < 1 ? max : 1); }

private:
    imgwork::PlainSource whole_;
};

struct Result {
    int status;
    std::vector<std::uint8_t> out;
};

bool operator!=(const Result& a, const Result& b) { return a.status != b.status || a.out != b.out; }

}  // namespace

int FuzzDeflate(const std::uint8_t* data, std::size_t size) {
    // Parameters: row bytes (16-bit) and rows (8-bit), as for the other decoders.
    if (size < 3) return 0;
    const std::size_t room = (std::size_t{static_cast<std::uint32_t>(data[0] | data[1] << 8) % 4096} + 1) *
                             ((data[2] % 64) + 1);
    data += 3;
    size -= 3;
    imgwork::DeflateState state;
    if (!state.Prepare()) return 0;
    // libdeflate for the whole strip into memory, zlib staged and zlib in place: the
    // three must agree.
    auto run = [&](auto& source, auto sinkType) {
        using Sink = decltype(sinkType);
        std::vector<std::uint8_t> memory(room);
        Sink sink(memory.data(), memory.size());
        const auto status = imgwork::DecodeDeflate(state, source, sink);
        memory.resize(sink.Written());
        return Result{static_cast<int>(status), memory};
    };
    imgwork::PlainSource whole(data, size), again(data, size);
    ByteBlocks blocks(data, size);
    const Result fast = run(whole, imgwork::MemorySink(nullptr, 0));
    const Result staged = run(again, testing_support::SealedSink(nullptr, 0));
    const Result inPlace = run(blocks, imgwork::MemorySink(nullptr, 0));
    if (fast != staged || fast != inPlace) std::abort();
    return 0;
}

int FuzzJpeg(const std::uint8_t* data, std::size_t size) {
    // Parameters: width (16-bit, up to 2048), rows (8-bit), flags (colour in the low two
    // bits, 4: a last strip), tables length (16-bit); then the tables and the strip.
    if (size < 6) return 0;
    imgwork::JpegShape shape;
    shape.width = static_cast<std::uint32_t>(data[0] | data[1] << 8) % 2049;
    shape.rows = data[2] % 65;
    shape.colour = static_cast<imgwork::JpegColour>(data[3] & 3);
    shape.lastStrip = (data[3] & 4) != 0;
    const std::size_t tablesSize = std::min<std::size_t>(static_cast<std::size_t>(data[4] | data[5] << 8), size - 6);
    const std::uint8_t* tables = data + 6;
    const std::uint8_t* strip = tables + tablesSize;
    const std::size_t stripSize = size - 6 - tablesSize;
    const std::size_t room = std::size_t{shape.width} * imgwork::JpegSamples(shape.colour) * shape.rows;
    // Whole into memory and a byte at a time into a sink without memory must agree.
    auto run = [&](auto& source, auto sinkType) {
        using Sink = decltype(sinkType);
        imgwork::JpegState state;
        if (!state.Prepare()) std::abort();
        std::vector<std::uint8_t> memory(room);
        Sink sink(memory.data(), memory.size());
        const imgwork::JpegOutcome o = imgwork::DecodeJpegStrip(state, tables, tablesSize, source, sink, shape);
        if (o.rows > shape.rows) std::abort();
        memory.resize(sink.Written());
        return Result{static_cast<int>(o.status) * 256 + static_cast<int>(o.rows), memory};
    };
    imgwork::PlainSource whole(strip, stripSize);
    ByteBlocks blocks(strip, stripSize);
    if (run(whole, imgwork::MemorySink(nullptr, 0)) != run(blocks, testing_support::SealedSink(nullptr, 0)))
        std::abort();
    return 0;
}

}  // namespace fuzz
