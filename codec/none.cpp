#include "codec/none.h"

#include "codec/io.h"

namespace imgwork {

namespace {

struct Stored {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return CopyStrip(source, sink, call.piece.byteCount);
    }
};

}  // namespace

const Codec StoredCodec{
    .storedAsIs = true,
    .decode = MakeDecodeTable<Stored>(),
};

}  // namespace imgwork
