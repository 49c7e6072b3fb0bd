#include "codec/pixarlog.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "codec/io.h"
#include "codec/library_codec.h"
#include "strip/decoder_state.h"

namespace imgwork {

PixarLogState::~PixarLogState() {
    if (streamOpen_) inflateEnd(&stream_);
}

bool PixarLogState::Prepare(std::size_t samples, bool floats) {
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
            toFloat_[i] = v;
        }
    }
    const std::size_t codeBytes = std::max<std::size_t>(samples, 1) * 2;
    const std::size_t bytes = (floats ? 2 * codeBytes : 0) + std::max(codeBytes, pixarlog::CodeRoom / codeBytes * codeBytes);
    if (rowBytes_ != bytes) {
        row_.reset(new (std::nothrow) std::uint8_t[bytes]);
        rowBytes_ = row_ ? bytes : 0;
        if (!row_) return false;
    }
    codeBytes_ = codeBytes;
    floats_ = floats;
    return true;
}

namespace {

struct PixarLogCodecState final : CodecState {
    PixarLogState pixarLog;
};

CodecStatePtr MakePixarLogState() { return CodecStatePtr(new (std::nothrow) PixarLogCodecState); }

constexpr std::uint32_t FormatFloat = 3;

// The depth the file states: the chunk reader states a narrowed one on the image; 0
// while detection has yet to read one held outside the entry.
std::uint32_t FileBits(const TIFFIMG& image) {
    if (image.stripInfo && image.stripInfo->layout.active) return image.stripInfo->layout.fileBits;
    if (FindTag(image, TagBitsPerSample) != nullptr) return EntryValueOf(image, TagBitsPerSample, 0, 0);
    return image.bitsPerSample;
}
bool Floats(const TIFFIMG& image) { return EntryValueOf(image, TagSampleFormat, 0, 1) == FormatFloat; }
bool FormTaken(const TIFFIMG& image, bool known) {
    const std::uint32_t bits = FileBits(image);
    if (bits == 0) return !known;
    return Floats(image) ? bits == 32 : bits == 8 || bits == 16;
}

// 8- and 16-bit samples and 32-bit floats in one plane, up to eight of them to a pixel:
// the forms the format's library puts out as they are stated. Its 11- and 12-bit forms
// fill only part of their rows there, so no reader shows them; they are refused.
// Detection may ask before the depth is known; preparation asks again.
const Codec* PixarLogForImage(const Codec& self, const TIFFIMG& image, bool) {
    return FormTaken(image, false) && image.samplesPerPixel <= 8 && image.planarConfig != 2 ? &self : nullptr;
}

Prepared PreparePixarLog(TIFFIMG& image, CodecState& state, std::uint16_t width) {
    if (!FormTaken(image, true) || image.samplesPerPixel == 0) return Prepared::refused;
    return static_cast<PixarLogCodecState&>(state).pixarLog.Prepare(std::size_t{width} * image.samplesPerPixel,
                                                                     Floats(image))
               ? Prepared::ready
               : Prepared::memoryShort;
}

// zlib's state and window, the tables, rows of codes and a row of floats.
std::uint64_t PixarLogWorkerBytes(const TIFFIMG& image, std::uint64_t, bool) {
    return 48 * 1024 + 7 * pixarlog::Codes + pixarlog::CodeRoom + 6 * std::uint64_t{image.imageWidth} * image.samplesPerPixel;
}

struct PixarLog {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        PixarLogShape shape;
        shape.width = call.piece.width;
        shape.rows = call.piece.rows;
        shape.samples = call.image.samplesPerPixel;
        // The chunk reader states the narrowed depth on the image; the piece's rows keep the file's.
        shape.floats = call.piece.rowBytes == 4u * shape.width * shape.samples;
        shape.sixteen = call.piece.rowBytes == 2u * shape.width * shape.samples;
        shape.bigEndian = call.image.byteOrder != 0;
        return DecodePixarLog(StateOf<PixarLogCodecState>(call).pixarLog, shape, source, sink);
    }
};

}  // namespace

// zlib's 1,032 bytes for each stored byte are 16-bit codes, each put out in up to 4 bytes.
const Codec PixarLogCodec{
    .expansion = {true, 2064, 0, 2064},
    .makeState = &MakePixarLogState,
    .prepare = &PreparePixarLog,
    .workerBytes = &PixarLogWorkerBytes,
    .forImage = &PixarLogForImage,
    .decode = MakeDecodeTable<PixarLog>(),
};

}  // namespace imgwork
