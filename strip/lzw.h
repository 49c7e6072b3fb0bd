// LZW decoding of one strip. Placeholder until the decoder lands.
#pragma once

#include "strip/decode_status.h"
#include "tiff/imgwork.h"

namespace imgwork {

// Allocates the string table once per file; false when memory is short.
bool AllocateLzwTable(ImgContext& ctx);

// Decodes one strip from source into sink until the end-of-information code.
template <class Source, class Sink>
DecodeStatus DecodeLzw(LzwTable& table, Source& source, Sink& sink) {
    (void)table;
    (void)source;
    (void)sink;
    return DecodeStatus::badCode;
}

}  // namespace imgwork
