#include "codec/ojpeg.h"

#include "codec/io.h"
#include "codec/jpeg.h"

namespace imgwork {

namespace {

Prepared PrepareOldJpeg(TIFFIMG&, CodecState& state, std::uint16_t) { return PrepareJpegDecompressor(state); }

struct OldJpeg {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeStatusOf(DecodeJpegInterchange(JpegStateIn(*call.state), source, sink, JpegShapeOf(call)));
    }
};

}  // namespace

const Codec OldJpegCodec{
    .onShortStream = OnDamage::failStrip,
    .ycbcrAsRgb = true,
    .oneStream = true,
    .expansion = JpegExpansion,
    .makeState = &MakeJpegState,
    .prepare = &PrepareOldJpeg,
    .workerBytes = &JpegWorkerBytes,
    .decode = MakeDecodeTable<OldJpeg>(),
    .cost = {0.5, 5.0},
};

}  // namespace imgwork
