// LERC decoding of one strip or tile (Compression 34887): one Lerc blob of the piece's
// width and rows, by itself or inside a zlib stream or a zstd frame as LercParameters
// says. Samples come out chunky in the machine's order, as liblerc gives them; an
// 8-bit alpha stored as a Lerc mask comes back as 0 or 255.
//
// liblerc decodes only whole blobs into memory that holds them all: a piece of more
// than DecodedLimit bytes is refused as beyond the memory it may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "strip/decode_status.h"
#include "codec/codec.h"
#include "codec/library_codec.h"

namespace imgwork {

// What LercParameters puts around the blob.
enum class LercWrapping : std::uint8_t { none = 0, deflate = 1, zstd = 2 };

struct LercShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint16_t samples = 1;        // in the piece: 1 for a separate plane
    std::uint16_t bitsPerSample = 8;  // 8, 16 or 32; 32 or 64 for floats
    bool signedSamples = false;
    bool alphaLast = false;           // the last sample is an unassociated alpha of 8 bits
    LercWrapping wrapping = LercWrapping::none;
    bool floatSamples = false;        // IEEE floats

    std::uint64_t DecodedBytes() const { return std::uint64_t{width} * rows * samples * (bitsPerSample / 8); }
};

// Decoded through DecodeWhole.
class LercState {
public:
    using Shape = LercShape;
    // The shape of the piece the image's tags say; false for an image it does not decode.
    bool ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const;

    static constexpr std::size_t CodedLimit = std::size_t{3} << 18;
    static constexpr std::size_t DecodedLimit = std::size_t{1} << 19;

    LercState();
    ~LercState();
    LercState(const LercState&) = delete;
    LercState& operator=(const LercState&) = delete;

    // What the file's tags say of every piece: LercParameters' wrapping, the alpha,
    // signed and floating-point samples. True: it reads nothing it could fail on.
    bool Prepare(const TIFFIMG& image);

    // The piece's coded bytes into out, exactly shape.DecodedBytes() of them.
    WholeResult Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const LercShape& shape);

    // What a worker decoding pieces of decodedBytes keeps, at most.
    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

    WholeBlocks blocks{CodedLimit, DecodedLimit, {}, {}};

private:
    struct Unwrappers;
    std::unique_ptr<Unwrappers> unwrap_;
    LercShape file_;
    bool fileRead_ = false;
    CodecBlock blob_;   // the blob taken out of its zlib stream or zstd frame
    CodecBlock mask_;
};

extern const Codec LercCodec;

}  // namespace imgwork
