// CCITT one-dimensional decoding of one strip. Placeholder until the decoders land.
#pragma once

#include <cstdint>

#include "strip/decode_status.h"
#include "tiff/imgwork.h"

namespace imgwork {

// Builds both Huffman tables into the context and fixes the bit order from fillOrder
// (setting fillOrder to 1 for FillOrder 2). 0, or -1 when memory is short.
int BuildHuffmanTables(TIFFIMG& handle);

// Compression 2: rows start on byte boundaries. -1 after a decoding error (reported).
template <class Source, class Sink>
int DecodeModifiedHuffman(TIFFIMG& handle, Source& source, Sink& sink, std::uint32_t byteCount) {
    (void)handle; (void)source; (void)sink; (void)byteCount;
    return -1;
}

// Compression 3, one-dimensional: every row behind an EOL. -1 after a decoding error.
template <class Source, class Sink>
int DecodeGroup3(TIFFIMG& handle, Source& source, Sink& sink, std::uint32_t byteCount) {
    (void)handle; (void)source; (void)sink; (void)byteCount;
    return -1;
}

}  // namespace imgwork
