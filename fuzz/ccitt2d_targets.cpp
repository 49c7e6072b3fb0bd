#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "strip/byte_io.h"
#include "codec/ccitt.h"
#include "codec/ccitt2d.h"

namespace fuzz {

int FuzzCcitt2d(const std::uint8_t* data, std::size_t size) {
    // Parameters: width (16-bit, up to 8192), rows, and a flags byte choosing Group 3
    // over Group 4, FillOrder 2, WhiteIsZero and T4Options bit 0.
    if (size < 4) return 0;
    imgwork::ImgContext ctx;
    ctx.reporter = [](const char*) {};
    imgwork::TIFFIMG handle;
    handle.ctx = &ctx;
    if (imgwork::BuildHuffmanTables(handle) != 0) return 0;
    imgwork::FaxParams params;
    params.width = static_cast<std::uint16_t>((data[0] | data[1] << 8) % 8193);
    params.rows = (data[2] % 64) + 1;
    const std::uint8_t flags = data[3];
    const bool group3 = (flags & 1) != 0;
    params.lsbFirst = (flags & 2) != 0;
    params.whiteRunByte = (flags & 4) ? 0x00 : 0xFF;
    params.blackRunByte = static_cast<std::uint8_t>(~params.whiteRunByte);
    params.t4Options = (flags & 8) ? 1 : 0;
    data += 4;
    size -= 4;
    imgwork::FaxLines lines;
    if (!lines.Prepare(params.width)) return 0;
    const std::size_t rowBytes = (std::size_t{params.width} + 7) / 8;
    const auto byteCount = static_cast<std::uint32_t>(size);
    auto decode = [&](std::vector<std::uint8_t>& out, std::size_t& written) {
        imgwork::PlainSource source(data, size);
        imgwork::MemorySink sink(out.data(), rowBytes * params.rows);
        const imgwork::DecodeStatus status =
            group3 ? imgwork::DecodeGroup3TwoD(ctx, *imgwork::HuffmanTablesOf(ctx), params, lines, source, sink, byteCount)
                   : imgwork::DecodeGroup4(ctx, *imgwork::HuffmanTablesOf(ctx), params, lines, source, sink, byteCount);
        written = sink.Written();
        return status;
    };
    // The second run finds the lines as the first left them: rows must not depend on that.
    std::vector<std::uint8_t> first(rowBytes * params.rows + 1), second(first.size());
    std::size_t firstWritten = 0, secondWritten = 0;
    const imgwork::DecodeStatus firstStatus = decode(first, firstWritten);
    const imgwork::DecodeStatus secondStatus = decode(second, secondWritten);
    if (firstStatus != secondStatus || firstWritten != secondWritten || first != second) std::abort();
    // Every whole row has 0 in the bits past the width.
    if (params.width % 8 != 0)
        for (std::size_t end = rowBytes; end <= firstWritten; end += rowBytes)
            if ((first[end - 1] & (0xFFu >> (params.width % 8))) != 0) std::abort();
    return 0;
}

}  // namespace fuzz
