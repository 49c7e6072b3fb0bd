#include "strip/webp.h"

#include <webp/decode.h>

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
    // The coded piece, the decoded one, and libwebp's: a lossless image's own pixels
    // of four bytes each, a lossy one's rows of blocks and alpha plane.
    const std::uint64_t decoded = decodedBytes < DecodedLimit ? decodedBytes : DecodedLimit;
    return decoded + decoded + decoded * 4 / 3 + (std::uint64_t{64} << 10);
}

}  // namespace imgwork
