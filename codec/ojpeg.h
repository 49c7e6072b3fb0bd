// Old-style JPEG (Compression 6): one whole JPEG stream that JPEGInterchangeFormat
// points at, decoded through the JPEG codec's libjpeg.
#pragma once

#include "codec/codec.h"

namespace imgwork {

extern const Codec OldJpegCodec;

}  // namespace imgwork
