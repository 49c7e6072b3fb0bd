/*
 * Offers the NeXT strip decoder through the codec table, taking only images whose samples it can
 * unpack.
 */
#include "codec/next.h"

#include "codec/io.h"

namespace imgwork {

namespace {

// The format is 2-bit grey alone.
const Codec* NextForImage(const Codec& self, const TIFFIMG& image, bool) {
    return image.bitsPerSample == 2 && image.samplesPerPixel == 1 ? &self : nullptr;
}

struct Next {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        // Rows are padded to whole bytes: a width of 5 gives (5 * 2 + 7) / 8 = 2.
        return DecodeNext(source, sink, call.piece.width, call.piece.rows);
    }
};

}  // namespace

const Codec NextCodec{
    .forImage = &NextForImage,
    .decode = MakeDecodeTable<Next>(),
};

}  // namespace imgwork
