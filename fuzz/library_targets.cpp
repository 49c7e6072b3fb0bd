// The decoders built on a compression library: each from memory and a byte at a time,
// into memory and into a sink without memory; all ways must agree, and none may write
// past the piece or end as a success with a short piece.
#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "codec/jbig.h"
#include "codec/jxl.h"
#include "codec/lerc.h"
#include "codec/lzma.h"
#include "codec/webp.h"
#include "codec/zstd.h"
#include "fuzz/byte_blocks.h"
#include "fuzz/fuzz_targets.h"
#include "strip/byte_io.h"
#include "tests/support/sealed_sink.h"

namespace fuzz {

namespace {

struct Result {
    imgwork::DecodeStatus status;
    std::vector<std::uint8_t> out;
    bool operator!=(const Result& o) const { return status != o.status || out != o.out; }
};

// Runs decode(source, sink) every way on the strip; aborts where the ways disagree. A
// piece that decodes does so the same every way. A damaged one may stop at another
// place as its bytes come in other pieces (a library reports none of what it decoded
// in the call that fails), but never with other bytes: each way's rows begin the
// longest's.
template <class Decode>
void EveryWay(const std::uint8_t* strip, std::size_t size, std::size_t room, Decode&& decode) {
    auto run = [&](auto& source, auto sinkType) {
        using Sink = decltype(sinkType);
        std::vector<std::uint8_t> memory(room);
        Sink sink(memory.data(), memory.size());
        const imgwork::DecodeStatus status = decode(source, sink);
        if (sink.Written() > room) std::abort();
        memory.resize(sink.Written());
        return Result{status, memory};
    };
    imgwork::PlainSource whole(strip, size), again(strip, size);
    ByteBlocks blocks(strip, size), blocksAgain(strip, size);
    const Result results[] = {run(whole, imgwork::MemorySink(nullptr, 0)),
                              run(again, testing_support::SealedSink(nullptr, 0)),
                              run(blocks, imgwork::MemorySink(nullptr, 0)),
                              run(blocksAgain, testing_support::SealedSink(nullptr, 0))};
    const Result* longest = &results[0];
    for (const Result& r : results)
        if (r.out.size() > longest->out.size()) longest = &r;
    for (const Result& r : results) {
        if ((r.status == imgwork::DecodeStatus::ok || results[0].status == imgwork::DecodeStatus::ok) &&
            r != results[0])
            std::abort();
        if (!std::equal(r.out.begin(), r.out.end(), longest->out.begin())) std::abort();
    }
}

// Parameters of a stream decoder: row bytes (16-bit) and rows (8-bit), then the strip.
// The rows' top bit makes them 16 times as many: strips beyond memory.
template <class State>
int FuzzStream(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t room = (std::size_t{static_cast<std::uint32_t>(data[0] | data[1] << 8) % 4096} + 1) *
                             ((data[2] % 64) + 1) * (data[2] & 0x80 ? 16 : 1);
    EveryWay(data + 3, size - 3, room, [&](auto& source, auto& sink) {
        State state;
        if (!state.Prepare()) std::abort();
        return imgwork::DecodeStreamedStrip(state, source, sink, room);
    });
    return 0;
}

// Parameters of a whole-piece decoder: width (16-bit, up to 1024), rows (8-bit, up to
// 64; the top bit makes them 32 times as many: pieces beyond memory) and a flags byte
// the target reads its shape from, then the piece.
struct WholeParams {
    std::uint32_t width, rows;
    std::uint8_t flags;
};

template <class State, class MakeShape>
int FuzzWhole(const std::uint8_t* data, std::size_t size, MakeShape&& makeShape) {
    if (size < 4) return 0;
    const WholeParams p{static_cast<std::uint32_t>(data[0] | data[1] << 8) % 1024 + 1,
                        (data[2] % 64u + 1u) * (data[2] & 0x80 ? 32u : 1u), data[3]};
    const typename State::Shape shape = makeShape(p);
    const auto room = static_cast<std::size_t>(shape.DecodedBytes());
    const auto byteCount = static_cast<std::uint32_t>(size - 4);
    EveryWay(data + 4, size - 4, room, [&](auto& source, auto& sink) {
        State state;
        imgwork::DecodeStatus status = imgwork::DecodeStatus::ok;
        if constexpr (std::is_same_v<State, imgwork::WebpState>) {
            status = imgwork::DecodeWebp(state, source, sink, byteCount, shape);
        } else {
            status = imgwork::DecodeWhole(state, source, sink, byteCount, shape);
        }
        // A piece that decoded is whole; a BIE may end before the strip's rows.
        if constexpr (!std::is_same_v<State, imgwork::JbigState>) {
            if (status == imgwork::DecodeStatus::ok && sink.Written() != room) std::abort();
        }
        return status;
    });
    return 0;
}

}  // namespace

int FuzzZstd(const std::uint8_t* data, std::size_t size) { return FuzzStream<imgwork::ZstdState>(data, size); }

int FuzzLzma(const std::uint8_t* data, std::size_t size) { return FuzzStream<imgwork::LzmaState>(data, size); }

// Flags: 4 samples when bit 0 is set, else 3.
int FuzzWebp(const std::uint8_t* data, std::size_t size) {
    return FuzzWhole<imgwork::WebpState>(data, size, [](const WholeParams& p) {
        return imgwork::WebpShape{p.width, p.rows, static_cast<std::uint16_t>(p.flags & 1 ? 4 : 3)};
    });
}

// Flags: samples less one in bits 0-1, 16 bits (bit 2), an alpha last (bit 3), signed
// samples (bit 4), the wrapping in bits 5-6, floats (bit 7: 32 bits, 64 with bit 2).
int FuzzLerc(const std::uint8_t* data, std::size_t size) {
    return FuzzWhole<imgwork::LercState>(data, size, [](const WholeParams& p) {
        imgwork::LercShape shape;
        shape.width = p.width;
        shape.rows = p.rows;
        shape.samples = static_cast<std::uint16_t>((p.flags & 3) + 1);
        shape.bitsPerSample = p.flags & 4 ? 16 : 8;
        shape.alphaLast = (p.flags & 8) != 0;
        shape.signedSamples = (p.flags & 16) != 0;
        shape.wrapping = static_cast<imgwork::LercWrapping>((p.flags >> 5) & 3);
        shape.floatSamples = (p.flags & 128) != 0;
        if (shape.floatSamples) shape.bitsPerSample = p.flags & 4 ? 64 : 32;
        return shape;
    });
}

// Width in bytes; flags: 64 times the rows (bit 0), so that a page beyond the whole
// decoder's memory goes line by line.
int FuzzJbig(const std::uint8_t* data, std::size_t size) {
    return FuzzWhole<imgwork::JbigState>(data, size, [](const WholeParams& p) {
        return imgwork::JbigShape{p.width * 8, p.flags & 1 ? p.rows * 64 : p.rows};
    });
}

// Flags: samples less one in bits 0-1, 16 bits (bit 2), big-endian (bit 3).
int FuzzJxl(const std::uint8_t* data, std::size_t size) {
    return FuzzWhole<imgwork::JxlState>(data, size, [](const WholeParams& p) {
        return imgwork::JxlShape{p.width, p.rows, static_cast<std::uint16_t>((p.flags & 3) + 1),
                                 static_cast<std::uint16_t>(p.flags & 4 ? 16 : 8), (p.flags & 8) != 0};
    });
}

}  // namespace fuzz
