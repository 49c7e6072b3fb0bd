#include "codec/packbits.h"

#include "codec/io.h"

namespace imgwork {

namespace {

struct PackBits {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        const StripPiece& piece = call.piece;
        return DecodePackBits(source, sink, piece.fullRows, piece.rowBytes, piece.byteCount);
    }
};

}  // namespace

const Codec PackBitsCodec{
    .decode = MakeDecodeTable<PackBits>(),
};

}  // namespace imgwork
