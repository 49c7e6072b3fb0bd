/*
 * Plugs the PackBits run decoder into the codec table, passing it the piece's limits.
 */
#include "codec/packbits.h"

#include "codec/io.h"

namespace imgwork {

namespace {

struct PackBits {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        const StripPiece& piece = call.piece;
        // A byteCount of 0 gives ok with nothing written, after one source byte is taken.
        return DecodePackBits(source, sink, piece.fullRows, piece.rowBytes, piece.byteCount);
    }
};

}  // namespace

// A run of 128 bytes from two.
const Codec PackBitsCodec{
    .expansion = {true, 64, 0, 0},
    .decode = MakeDecodeTable<PackBits>(),
    .cost = {0.15, 0.1},
};

}  // namespace imgwork
