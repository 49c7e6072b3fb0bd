#include "codec/pixarlog.h"

#include <cmath>
#include <new>

#include "codec/io.h"

namespace imgwork {

PixarLogState::~PixarLogState() {
    if (streamOpen_) inflateEnd(&stream_);
}

bool PixarLogState::Prepare(std::size_t samples) {
    if (!streamOpen_) {
        stream_ = z_stream{};
        if (inflateInit(&stream_) != Z_OK) return false;
        streamOpen_ = true;
        // The codes: 250 linear steps below, then steps of a ratio of 1.004 up to
        // code 1250, which is 1.0; the linear part meets the curve's slope at its end.
        constexpr int linear = 250;
        constexpr double c = 1.0 / linear;
        const double b = std::exp(-c * 1250);
        const double step = b * c * std::exp(1.0);
        for (std::size_t i = 0; i < pixarlog::Codes; ++i) {
            const std::size_t k = i < pixarlog::Codes - 1 ? i : i - 1;
            const auto v = static_cast<float>(k < linear ? static_cast<double>(k) * step
                                                         : b * std::exp(c * static_cast<double>(k)));
            const double v16 = static_cast<double>(v) * 65535.0 + 0.5;
            const double v8 = static_cast<double>(v) * 255.0 + 0.5;
            to16_[i] = v16 > 65535.0 ? 65535 : static_cast<std::uint16_t>(v16);
            to8_[i] = v8 > 255.0 ? 255 : static_cast<std::uint8_t>(v8);
        }
    }
    if (rowSamples_ != samples) {
        row_.reset(new (std::nothrow) std::uint8_t[samples * 2]);
        rowSamples_ = row_ ? samples : 0;
        if (!row_) return false;
    }
    return true;
}

namespace {

struct PixarLogCodecState final : CodecState {
    PixarLogState pixarLog;
};

CodecStatePtr MakePixarLogState() { return CodecStatePtr(new (std::nothrow) PixarLogCodecState); }

bool DepthTaken(const TIFFIMG& image) { return image.bitsPerSample == 8 || image.bitsPerSample == 16; }

// 8- and 16-bit samples in one plane, up to eight of them to a pixel. Detection asks
// before it has read depths held outside the entry; preparation asks again.
const Codec* PixarLogForImage(const Codec& self, const TIFFIMG& image, bool) {
    const bool depth = image.bitsPerSample == 0 || DepthTaken(image);
    return depth && image.samplesPerPixel <= 8 && image.planarConfig != 2 ? &self : nullptr;
}

Prepared PreparePixarLog(TIFFIMG& image, CodecState& state, std::uint16_t width) {
    if (!DepthTaken(image) || image.samplesPerPixel == 0) return Prepared::refused;
    return static_cast<PixarLogCodecState&>(state).pixarLog.Prepare(std::size_t{width} * image.samplesPerPixel)
               ? Prepared::ready
               : Prepared::memoryShort;
}

// zlib's state and window, the tables and a row of codes.
std::uint64_t PixarLogWorkerBytes(const TIFFIMG& image, std::uint64_t, bool) {
    return 48 * 1024 + 3 * pixarlog::Codes + 2 * std::uint64_t{image.imageWidth} * image.samplesPerPixel;
}

struct PixarLog {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        PixarLogShape shape;
        shape.width = call.piece.width;
        shape.rows = call.piece.rows;
        shape.samples = call.image.samplesPerPixel;
        // The chunk reader states the narrowed depth on the image; the piece's rows keep the file's.
        shape.sixteen = call.piece.rowBytes == 2u * shape.width * shape.samples;
        shape.bigEndian = call.image.byteOrder != 0;
        return DecodePixarLog(StateOf<PixarLogCodecState>(call).pixarLog, shape, source, sink);
    }
};

}  // namespace

const Codec PixarLogCodec{
    .makeState = &MakePixarLogState,
    .prepare = &PreparePixarLog,
    .workerBytes = &PixarLogWorkerBytes,
    .forImage = &PixarLogForImage,
    .decode = MakeDecodeTable<PixarLog>(),
};

}  // namespace imgwork
