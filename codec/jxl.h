// JPEG XL decoding of one strip or tile (Compression 50002): one JPEG XL codestream or
// container of the piece's width and rows, its colour channels and alpha interleaved
// as the piece's samples (grey, grey and alpha, RGB, RGBA), of 8 or 16 bits, as
// libjxl renders it.
//
// libjxl decodes whole frames and keeps several planes of 32-bit floats of the frame's
// size, beside some 2.3 MB of its own and its libraries' pages: within the process's
// 8 MiB that leaves room for pieces of DecodedLimit bytes (a 52 x 52 RGB tile), and a
// larger one is refused as beyond the memory it may take. An image of another size than
// the piece is refused when its header is read, before any frame is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "strip/decode_status.h"
#include "codec/codec.h"
#include "codec/library_codec.h"

namespace imgwork {

struct JxlShape {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint16_t samples = 1;        // 1 to 4; in a separate plane 1
    std::uint16_t bitsPerSample = 8;  // 8 or 16
    bool bigEndian = false;           // 16-bit samples in the file's order

    std::uint64_t DecodedBytes() const { return std::uint64_t{width} * rows * samples * (bitsPerSample / 8); }
};

// Decoded through DecodeWhole.
class JxlState {
public:
    using Shape = JxlShape;
    // The shape of the piece the image's tags say; false for an image it does not decode.
    bool ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const;

    static constexpr std::size_t CodedLimit = std::size_t{32} << 10;
    static constexpr std::size_t DecodedLimit = std::size_t{8} << 10;

    JxlState();
    ~JxlState();
    JxlState(const JxlState&) = delete;
    JxlState& operator=(const JxlState&) = delete;

    // The piece's coded bytes into out, exactly shape.DecodedBytes() of them.
    WholeResult Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const JxlShape& shape);

    static std::uint64_t WorkerBytes(std::uint64_t decodedBytes);

    WholeBlocks blocks{CodedLimit, DecodedLimit, {}, {}};

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
};

extern const Codec JxlCodec;

}  // namespace imgwork
