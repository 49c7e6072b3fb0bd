#include "codec/sgilog.h"

#include <new>

#include "codec/io.h"

namespace imgwork {

bool SgiLogState::Prepare(std::uint16_t width) {
    if (row_ && width_ == width) return true;
    row_.reset(new (std::nothrow) std::uint32_t[width == 0 ? 1 : width]);
    width_ = row_ ? width : 0;
    return static_cast<bool>(row_);
}

namespace {

constexpr std::uint16_t PhotometricLogL = 32844;
constexpr std::uint16_t PhotometricLogLuv = 32845;

struct SgiLogCodecState final : CodecState {
    SgiLogState sgiLog;
};

CodecStatePtr MakeSgiLogState() { return CodecStatePtr(new (std::nothrow) SgiLogCodecState); }

// LogL renders as grey and LogLuv as RGB; once the image states those, it is read so
// still. Other photometrics are not this format's.
const Codec* SgiLogForImage(const Codec& self, const TIFFIMG& image, bool) {
    const bool logL = image.photometric == PhotometricLogL || image.photometric == PhotometricBlackIsZero;
    const bool logLuv = image.photometric == PhotometricLogLuv || image.photometric == PhotometricRgb;
    return (logL || logLuv) && image.planarConfig != 2 ? &self : nullptr;
}

void SgiLogAsDecoded(TIFFIMG& image) {
    const bool logL = image.photometric == PhotometricLogL || image.photometric == PhotometricBlackIsZero;
    image.photometric = logL ? PhotometricBlackIsZero : PhotometricRgb;
    image.samplesPerPixel = logL ? 1 : 3;
    image.bitsPerSample = 8;
}

Prepared PrepareSgiLog(TIFFIMG&, CodecState& state, std::uint16_t width) {
    return static_cast<SgiLogCodecState&>(state).sgiLog.Prepare(width) ? Prepared::ready : Prepared::memoryShort;
}

std::uint64_t SgiLogWorkerBytes(const TIFFIMG& image, std::uint64_t, bool) {
    return 4 * std::uint64_t{image.imageWidth} + 64;
}

struct SgiLog {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeSgiLog(StateOf<SgiLogCodecState>(call).sgiLog, source, sink, call.piece.width, call.piece.rows,
                            call.image.samplesPerPixel == 1);
    }
};

}  // namespace

// Two bytes of a run give a plane 129 values: LogLuv's four planes make 129 pixels of RGB
// from eight bytes, LogL's two 129 grey ones from four.
const Codec SgiLogCodec{
    .expansion = {true, 49, 0, 0},
    .makeState = &MakeSgiLogState,
    .prepare = &PrepareSgiLog,
    .workerBytes = &SgiLogWorkerBytes,
    .forImage = &SgiLogForImage,
    .asDecoded = &SgiLogAsDecoded,
    .decode = MakeDecodeTable<SgiLog>(),
};

}  // namespace imgwork
