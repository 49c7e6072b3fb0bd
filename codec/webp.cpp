#include "codec/webp.h"

#include <webp/decode.h>

#include "codec/library_parts.h"

namespace imgwork {

WholeResult WebpState::Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const WebpShape& shape) {
    if (shape.samples != 3 && shape.samples != 4) return WholeResult::wrongShape;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return WholeResult::memoryShort;
    const VP8StatusCode features = WebPGetFeatures(coded, size, &config.input);
    if (features == VP8_STATUS_OUT_OF_MEMORY) return WholeResult::memoryShort;
    if (features != VP8_STATUS_OK) return WholeResult::damaged;
    // An image with alpha in a piece without it has samples the piece has no room for.
    if (config.input.width < 0 || static_cast<std::uint32_t>(config.input.width) != shape.width ||
        config.input.height < 0 || static_cast<std::uint32_t>(config.input.height) != shape.rows ||
        (config.input.has_alpha && shape.samples == 3) || config.input.has_animation)
        return WholeResult::wrongShape;
    // What libwebp holds beside the piece: a lossless image's pixels of four bytes each,
    // a lossy one's alpha plane.
    const std::uint64_t pixels = std::uint64_t{shape.width} * shape.rows;
    const std::uint64_t own = config.input.format == 2 ? 4 * pixels : config.input.has_alpha ? pixels : 0;
    if (shape.DecodedBytes() + own > WorkLimit) return WholeResult::memoryShort;
    const std::size_t stride = std::size_t{shape.width} * shape.samples;
    config.output.colorspace = shape.samples == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * shape.rows;
    const VP8StatusCode status = WebPDecode(coded, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY) return WholeResult::memoryShort;
    return status == VP8_STATUS_OK ? WholeResult::ok : WholeResult::damaged;
}

std::uint64_t WebpState::WorkerBytes(std::uint64_t decodedBytes) {
    // The coded piece, and the decoded one with libwebp's own pixels beside it.
    const std::uint64_t decoded = decodedBytes < DecodedLimit ? decodedBytes : DecodedLimit;
    return decoded + WorkLimit + (std::uint64_t{64} << 10);
}

bool WebpState::ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const {
    shape = {piece.width, PieceImageRows(image, piece.rows, piece.fullRows), PieceSamples(image)};
    return image.bitsPerSample == 8;
}

// A damaged image gives no rows at all.
const Codec WebpCodec{
    .onDamage = OnDamage::failStrip,
    .makeState = &MakeLibraryState<WebpState>,
    .workerBytes = &LibraryWorkerBytes<WebpState>,
    .decode = MakeDecodeTable<WholeKernel<WebpState>>(),
};

}  // namespace imgwork
