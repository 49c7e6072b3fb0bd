/*
 * Turns an arbitrary byte string into one strip for the PackBits, LZW or CCITT decoder. Each
 * target takes a short parameter block off the front, sizes the output from it, then wraps the
 * remaining bytes in a source and the output in a sink. PackBits and CCITT disregard the decoder's
 * status, while LZW decodes the same bytes twice and aborts when status, length or output differ.
 * Input too short for its parameters returns 0 before any decoding.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "strip/byte_io.h"
#include "tests/support/sealed_sink.h"
#include "codec/ccitt.h"
#include "codec/lzw.h"
#include "codec/packbits.h"

namespace fuzz {

namespace {

// Parameters: row bytes (16-bit) and rows (8-bit), bounded so a strip stays small.
struct StripShape {
    std::uint32_t rowBytes;
    std::uint32_t rows;
};

// On success data and size have moved past the three bytes used; on false all three arguments are
// unchanged.
bool TakeShape(const std::uint8_t*& data, std::size_t& size, StripShape& shape) {
    if (size < 3) return false;
    // Low byte first, then wrapped into 1 to 4096: bytes 0xFF 0x1F give 8191 % 4096 + 1 = 4096.
    shape.rowBytes = (static_cast<std::uint32_t>(data[0] | data[1] << 8) % 4096) + 1;
    shape.rows = (data[2] % 64) + 1;
    data += 3;
    size -= 3;
    return true;
}


}  // namespace

int FuzzPackBits(const std::uint8_t* data, std::size_t size) {
    StripShape shape{};
    if (!TakeShape(data, size, shape)) return 0;
    std::vector<std::uint8_t> out(std::size_t{shape.rowBytes} * shape.rows);
    imgwork::PlainSource source(data, size);
    imgwork::MemorySink sink(out.data(), out.size());
    imgwork::DecodePackBits(source, sink, shape.rows, shape.rowBytes, static_cast<std::uint32_t>(size));
    return 0;
}

int FuzzLzw(const std::uint8_t* data, std::size_t size) {
    StripShape shape{};
    if (!TakeShape(data, size, shape)) return 0;
    const std::size_t capacity = std::size_t{shape.rowBytes} * shape.rows;
    auto table = std::make_unique<imgwork::LzwTable>();
    // In place and staged, the two ways must agree.
    std::vector<std::uint8_t> inPlace(capacity), staged(capacity);
    imgwork::PlainSource source(data, size);
    imgwork::MemorySink sink(inPlace.data(), inPlace.size());
    const imgwork::DecodeStatus inPlaceStatus = imgwork::DecodeLzw(*table, source, sink);
    imgwork::PlainSource again(data, size);
    testing_support::SealedSink sealed(staged.data(), staged.size());
    const imgwork::DecodeStatus stagedStatus = imgwork::DecodeLzw(*table, again, sealed);
    // Counts are compared first, so the byte comparison runs over a prefix of equal length in both
    // buffers.
    if (inPlaceStatus != stagedStatus || sink.Written() != sealed.Written() ||
        !std::equal(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(sink.Written()), staged.begin()))
        std::abort();
    return 0;
}

int FuzzCcitt(const std::uint8_t* data, std::size_t size) {
    // Parameters: width (16-bit, up to 8192), rows, and a flags byte choosing Group 3
    // over Modified Huffman, FillOrder 2 and WhiteIsZero.
    if (size < 4) return 0;
    imgwork::ImgContext ctx;
    ctx.reporter = [](const char*) {};
    imgwork::TIFFIMG handle;
    handle.ctx = &ctx;
    // Nothing is added after the remainder, so a width of 0 is possible and makes rowBytes 0.
    handle.imageWidth = static_cast<std::uint16_t>((data[0] | data[1] << 8) % 8193);
    handle.rowsPerStrip = (data[2] % 64) + 1;
    const std::uint8_t flags = data[3];
    handle.fillOrder = (flags & 2) ? 2 : 1;
    handle.photometric = (flags & 4) ? 0 : 1;
    data += 4;
    size -= 4;
    if (imgwork::BuildHuffmanTables(handle) != 0) return 0;
    const std::size_t rowBytes = (std::size_t{handle.imageWidth} + 7) / 8;
    // The extra byte keeps the vector from being empty at width 0; the sink's capacity leaves it
    // out.
    std::vector<std::uint8_t> out(rowBytes * handle.rowsPerStrip + 1);
    imgwork::PlainSource source(data, size);
    imgwork::MemorySink sink(out.data(), rowBytes * handle.rowsPerStrip);
    if (flags & 1)
        imgwork::DecodeGroup3(handle, source, sink, static_cast<std::uint32_t>(size));
    else
        imgwork::DecodeModifiedHuffman(handle, source, sink, static_cast<std::uint32_t>(size));
    return 0;
}

}  // namespace fuzz
