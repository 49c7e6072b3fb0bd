/*
 * Plugs ThunderScan strip decoding into the codec table, behind a check of the image's sample
 * layout.
 */
#include "codec/thunderscan.h"

#include "codec/io.h"

namespace imgwork {

namespace {

// The format is 4-bit grey alone.
const Codec* ThunderScanForImage(const Codec& self, const TIFFIMG& image, bool) {
    // CodecOf hands this null on as it stands, so an 8-bit or three-sample image gets no codec.
    return image.bitsPerSample == 4 && image.samplesPerPixel == 1 ? &self : nullptr;
}

struct ThunderScan {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeThunderScan(source, sink, call.piece.width, call.piece.rows);
    }
};

}  // namespace

const Codec ThunderScanCodec{
    .forImage = &ThunderScanForImage,
    .decode = MakeDecodeTable<ThunderScan>(),
};

}  // namespace imgwork
