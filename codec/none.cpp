/*
 * Makes uncompressed strips a codec like the rest, its decoding a plain copy.
 */
#include "codec/none.h"

#include "codec/io.h"

namespace imgwork {

namespace {

struct Stored {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        // Bounded by bytes, not rows; a sink that fills early still gives ok.
        return CopyStrip(source, sink, call.piece.byteCount);
    }
};

}  // namespace

const Codec StoredCodec{
    .storedAsIs = true,
    .expansion = {true, 1, 0, 0},
    .decode = MakeDecodeTable<Stored>(),
};

}  // namespace imgwork
