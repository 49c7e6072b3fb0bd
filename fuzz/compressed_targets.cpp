#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz/byte_blocks.h"
#include "fuzz/fuzz_targets.h"
#include "strip/byte_io.h"
#include "codec/deflate.h"
#include "codec/jpeg.h"
#include "tests/support/sealed_sink.h"

namespace fuzz {

namespace {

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
    // libdeflate and zlib, each from memory and a byte at a time, into memory and into
    // a sink without memory: all must agree.
    auto run = [&](auto& source, auto sinkType, bool whole) {
        using Sink = decltype(sinkType);
        imgwork::DeflateState state;
        if (!state.Prepare()) std::abort();
        // Small blocks for whole strips keep the runs quick and reach both sides of
        // the limits.
        state.limits = whole ? imgwork::DeflateLimits{1 << 16, 1 << 16} : imgwork::DeflateLimits{0, 0};
        std::vector<std::uint8_t> memory(room);
        Sink sink(memory.data(), memory.size());
        const auto status = imgwork::DecodeDeflate(state, source, sink);
        memory.resize(sink.Written());
        return Result{static_cast<int>(status), memory};
    };
    const Result model = [&] {
        imgwork::PlainSource source(data, size);
        return run(source, imgwork::MemorySink(nullptr, 0), true);
    }();
    for (int way = 1; way < 8; ++way) {
        const bool whole = (way & 4) == 0;
        imgwork::PlainSource plain(data, size);
        ByteBlocks blocks(data, size);
        Result r;
        if (way & 1) {
            r = (way & 2) ? run(blocks, testing_support::SealedSink(nullptr, 0), whole)
                          : run(blocks, imgwork::MemorySink(nullptr, 0), whole);
        } else {
            r = (way & 2) ? run(plain, testing_support::SealedSink(nullptr, 0), whole)
                          : run(plain, imgwork::MemorySink(nullptr, 0), whole);
        }
        if (r != model) std::abort();
    }
    return 0;
}

int FuzzJpeg(const std::uint8_t* data, std::size_t size) {
    // Parameters: width (16-bit, up to 2048), rows (8-bit), flags (colour in the low two
    // bits, 4: a last strip, 8: YCbCr turned into RGB as an old-style file's tags say),
    // tables length (16-bit); then the tables and the strip.
    if (size < 6) return 0;
    imgwork::JpegShape shape;
    shape.width = static_cast<std::uint32_t>(data[0] | data[1] << 8) % 2049;
    shape.rows = data[2] % 65;
    shape.colour = static_cast<imgwork::JpegColour>(data[3] & 3);
    shape.lastStrip = (data[3] & 4) != 0;
    imgwork::convert::YCbCrToRgb ycbcr;
    if ((data[3] & 8) != 0 && shape.colour == imgwork::JpegColour::ycbcrToRgb &&
        ycbcr.Setup({0.299f, 0.587f, 0.114f}, {16, 235, 128, 240, 128, 240}))
        shape.ycbcr = &ycbcr;
    const std::size_t tablesSize = std::min<std::size_t>(static_cast<std::size_t>(data[4] | data[5] << 8), size - 6);
    const std::uint8_t* tables = data + 6;
    const std::uint8_t* strip = tables + tablesSize;
    const std::size_t stripSize = size - 6 - tablesSize;
    const std::size_t rowSize = std::size_t{shape.width} * imgwork::JpegSamples(shape.colour);
    const std::size_t room = rowSize * shape.rows;
    auto run = [&](auto& source, auto sinkType) {
        using Sink = decltype(sinkType);
        imgwork::JpegState state;
        if (!state.Prepare()) std::abort();
        std::vector<std::uint8_t> memory(room);
        Sink sink(memory.data(), memory.size());
        const imgwork::JpegOutcome o = imgwork::DecodeJpegStrip(state, tables, tablesSize, source, sink, shape);
        // The sink holds exactly the rows, so it is never full; what came is the rows told,
        // and every row came where the strip is sound.
        if (o.rows > shape.rows || o.status == imgwork::JpegStatus::sinkFull ||
            sink.Written() != std::size_t{o.rows} * rowSize ||
            (o.status == imgwork::JpegStatus::ok && o.rows != shape.rows))
            std::abort();
        memory.resize(sink.Written());
        return std::make_pair(o, memory);
    };
    imgwork::PlainSource whole(strip, stripSize), again(strip, stripSize);
    ByteBlocks blocks(strip, stripSize);
    // Into memory and into a sink without memory, from the same source: the same. A byte
    // at a time, each outcome on its own is sound, but the two are not compared: libjpeg
    // decodes damage it does not report (codes its fast Huffman path passes over) one way
    // when a strip comes whole and another when it comes a byte at a time.
    const auto [model, modelRows] = run(whole, imgwork::MemorySink(nullptr, 0));
    const auto [sealed, sealedRows] = run(again, testing_support::SealedSink(nullptr, 0));
    run(blocks, testing_support::SealedSink(nullptr, 0));
    if (sealed.status != model.status || sealed.rows != model.rows || sealedRows != modelRows) std::abort();
    return 0;
}

}  // namespace fuzz
