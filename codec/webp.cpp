#include "codec/webp.h"

#include <webp/decode.h>

#include <algorithm>
#include <memory>

#include "codec/library_parts.h"

namespace imgwork {

namespace {

// The image's features checked against the piece; ok, or why it is not decoded.
WholeResult Features(const std::uint8_t* coded, std::size_t size, const WebpShape& shape, WebPDecoderConfig& config) {
    if (shape.samples != 3 && shape.samples != 4) return WholeResult::wrongShape;
    if (!WebPInitDecoderConfig(&config)) return WholeResult::memoryShort;
    const VP8StatusCode features = WebPGetFeatures(coded, size, &config.input);
    if (features == VP8_STATUS_OUT_OF_MEMORY) return WholeResult::memoryShort;
    if (features != VP8_STATUS_OK) return WholeResult::damaged;
    // An image with alpha in a piece without it has samples the piece has no room for.
    if (config.input.width < 0 || static_cast<std::uint32_t>(config.input.width) != shape.width ||
        config.input.height < 0 || static_cast<std::uint32_t>(config.input.height) != shape.rows ||
        (config.input.has_alpha && shape.samples == 3) || config.input.has_animation)
        return WholeResult::wrongShape;
    return WholeResult::ok;
}

// What libwebp holds beside the rows: a lossless image's pixels of four bytes each, a
// lossy one's alpha plane.
std::uint64_t OwnBytes(const WebPDecoderConfig& config, const WebpShape& shape) {
    const std::uint64_t pixels = std::uint64_t{shape.width} * shape.rows;
    return config.input.format == 2 ? 4 * pixels : config.input.has_alpha ? pixels : 0;
}

// The rows into memory of stride bytes a row at out.
void PointOutput(WebPDecoderConfig& config, const WebpShape& shape, std::uint8_t* out) {
    const std::size_t stride = std::size_t{shape.width} * shape.samples;
    config.output.colorspace = shape.samples == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * shape.rows;
}

constexpr std::size_t DeliverStep = std::size_t{256} << 10;

struct FreeDecoder {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

}  // namespace

WholeResult WebpState::Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const WebpShape& shape) {
    WebPDecoderConfig config;
    const WholeResult features = Features(coded, size, shape, config);
    if (features != WholeResult::ok) return features;
    if (shape.DecodedBytes() + OwnBytes(config, shape) > WorkLimit) return WholeResult::memoryShort;
    PointOutput(config, shape, out);
    const VP8StatusCode status = WebPDecode(coded, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY) return WholeResult::memoryShort;
    return status == VP8_STATUS_OK ? WholeResult::ok : WholeResult::damaged;
}

DecodeStatus WebpState::DecodeRows(const std::uint8_t* coded, std::size_t size, const WebpShape& shape,
                                   WebpRows rows) {
    WebPDecoderConfig config;
    const WholeResult features = Features(coded, size, shape, config);
    if (features != WholeResult::ok) return WholeStatus(features);
    if (OwnBytes(config, shape) > WorkLimit) return DecodeStatus::memoryShort;
    const std::size_t stride = std::size_t{shape.width} * shape.samples;
    if (!decoded_.Map(stride * shape.rows)) return DecodeStatus::memoryShort;
    PointOutput(config, shape, decoded_.data());
    DecodeStatus result = DecodeStatus::badCode;
    {
        const std::unique_ptr<WebPIDecoder, FreeDecoder> decoder(WebPINewDecoder(&config.output));
        if (!decoder) {
            result = DecodeStatus::memoryShort;
        } else {
            // The stored bytes a few at a time, so that the rows come a few at a time;
            // a lossy image whose macroblocks carry no coefficients gives them all in
            // one step, whose pages leave as it goes.
            const DropWhileRunning dropping(decoded_);
            std::size_t fed = 0;
            int done = 0;
            for (VP8StatusCode status = VP8_STATUS_SUSPENDED; status == VP8_STATUS_SUSPENDED && fed < size;) {
                fed = size - fed < FeedStep ? size : fed + FeedStep;
                status = WebPIUpdate(decoder.get(), coded, fed);
                int lastRow = 0;
                if (WebPIDecGetRGB(decoder.get(), &lastRow, nullptr, nullptr, nullptr) == nullptr) lastRow = done;
                // Handed on a few at a time, so that what is read back leaves again.
                bool full = false;
                while (lastRow > done && !full) {
                    const int count = std::min(lastRow - done, std::max(1, static_cast<int>(DeliverStep / stride)));
                    const std::size_t offset = static_cast<std::size_t>(done) * stride;
                    const std::size_t n = static_cast<std::size_t>(count) * stride;
                    full = !rows.put(rows.context, decoded_.data() + offset, n);
                    decoded_.Drop(offset, n);
                    done += count;
                }
                if (full) {
                    result = DecodeStatus::sinkFull;
                    break;
                }
                DropCoded();
                if (status == VP8_STATUS_OUT_OF_MEMORY) result = DecodeStatus::memoryShort;
                else if (status == VP8_STATUS_OK)
                    result = static_cast<std::uint32_t>(done) == shape.rows ? DecodeStatus::ok : DecodeStatus::badCode;
            }
        }
    }
    WebPFreeDecBuffer(&config.output);
    decoded_.Unmap();
    coded_.Unmap();
    return result;
}

std::uint64_t WebpState::WorkerBytes(std::uint64_t decodedBytes) {
    // The coded piece, and the decoded one with libwebp's own pixels beside it; a piece
    // beyond memory holds the rows of a step and libwebp's own.
    const std::uint64_t decoded = decodedBytes < DecodedLimit ? decodedBytes : DecodedLimit;
    return decoded + WorkLimit + (std::uint64_t{64} << 10);
}

bool WebpState::ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const {
    shape = {piece.width, PieceImageRows(image, piece.rows, piece.fullRows), PieceSamples(image)};
    return image.bitsPerSample == 8;
}

namespace {

struct WebpKernel {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        WebpState& state = StateOf<LibraryCodecState<WebpState>>(call).codec;
        WebpShape shape;
        if (!state.ShapeOf(call.image, call.piece, shape)) return DecodeStatus::notThisImage;
        const DecodeStatus status = DecodeWebp(state, source, sink, call.piece.byteCount, shape);
        return EndedShort(status, sink, call.piece.decodedBytes);
    }
};

}  // namespace

// A damaged image gives no rows at all. Unbounded: a lossless image of one colour
// costs no bits a pixel.
const Codec WebpCodec{
    .onDamage = OnDamage::failStrip,
    .makeState = &MakeLibraryState<WebpState>,
    .workerBytes = &LibraryWorkerBytes<WebpState>,
    .decode = MakeDecodeTable<WebpKernel>(),
};

}  // namespace imgwork
