// WebP decoding of one strip or tile (Compression 50001): one WebP image, lossy or
// lossless, of the piece's width and rows, into RGB or RGBA rows (three or four 8-bit
// samples). An image without alpha in a four-sample piece comes out opaque.
//
// libwebp decodes only whole images into memory that holds them all, and keeps a
// lossless image's pixels (four bytes each) or a lossy one's alpha plane beside it: a
// piece of more than DecodedLimit bytes, or one whose decoding holds more than
// WorkLimit together, is refused as beyond the memory it may take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strip/decode_status.h"
#include "codec/codec.h"
#include "codec/library_codec.h"

namespace imgwork {

struct WebpShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint16_t samples = 3;   // 3 or 4

    std::uint64_t DecodedBytes() const { return std::uint64_t{width} * rows * samples; }
};

// Decoded through DecodeWhole.
class WebpState {
public:
    using Shape = WebpShape;
    // The shape of the piece the image's tags say; false for an image it does not decode.
    bool ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const;

    static constexpr std::size_t CodedLimit = std::size_t{5} << 18;
    static constexpr std::size_t DecodedLimit = std::size_t{1} << 20;
    static constexpr std::uint64_t WorkLimit = std::uint64_t{2} << 20;

    // The piece's coded bytes into out, exactly width x rows x samples of them.
    WholeResult Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const WebpShape& shape);

    // What a worker decoding pieces of decodedBytes keeps, at most.
    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

    WholeBlocks blocks{CodedLimit, DecodedLimit, {}, {}};
};

extern const Codec WebpCodec;

}  // namespace imgwork
