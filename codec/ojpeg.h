// Old-style JPEG (Compression 6), decoded through the JPEG codec's libjpeg: one whole
// JPEG stream that JPEGInterchangeFormat points at, or else a stream rebuilt for each
// strip or tile from the tables the tags point at (or JPEGInterchangeFormat holds) and
// the piece's scan data, its YCbCr turned into RGB as the tags say.
#pragma once

#include "codec/codec.h"

namespace imgwork {

extern const Codec OldJpegCodec;
extern const Codec RebuiltOldJpegCodec;

}  // namespace imgwork
