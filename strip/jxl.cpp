#include "strip/jxl.h"

#include <jxl/decode.h>

namespace imgwork {

struct JxlState::Decoder {
    struct Free {
        void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
    };
    std::unique_ptr<JxlDecoder, Free> d;
};

JxlState::JxlState() = default;
JxlState::~JxlState() = default;

WholeResult JxlState::Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const JxlShape& shape) {
    if (shape.samples < 1 || shape.samples > 4 || (shape.bitsPerSample != 8 && shape.bitsPerSample != 16))
        return WholeResult::wrongShape;
    if (!decoder_) decoder_.reset(new (std::nothrow) Decoder);
    if (!decoder_) return WholeResult::memoryShort;
    if (!decoder_->d) decoder_->d.reset(JxlDecoderCreate(nullptr));
    JxlDecoder* d = decoder_->d.get();
    if (d == nullptr) return WholeResult::memoryShort;
    JxlDecoderReset(d);
    // The TIFF's own Orientation places the rows; the codestream's is not applied twice.
    if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d, coded, size) != JXL_DEC_SUCCESS)
        return WholeResult::memoryShort;
    JxlDecoderCloseInput(d);
    const JxlPixelFormat format{shape.samples, shape.bitsPerSample == 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16,
                                shape.bigEndian ? JXL_BIG_ENDIAN : JXL_LITTLE_ENDIAN, 0};
    const std::size_t decoded = static_cast<std::size_t>(shape.DecodedBytes());
    for (;;) {
        switch (JxlDecoderProcessInput(d)) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) return WholeResult::damaged;
                const std::uint32_t channels = info.num_color_channels + (info.alpha_bits != 0 ? 1u : 0u);
                if (info.xsize != shape.width || info.ysize != shape.rows || channels != shape.samples)
                    return WholeResult::wrongShape;
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t need = 0;
                if (JxlDecoderImageOutBufferSize(d, &format, &need) != JXL_DEC_SUCCESS || need != decoded)
                    return WholeResult::wrongShape;
                if (JxlDecoderSetImageOutBuffer(d, &format, out, decoded) != JXL_DEC_SUCCESS)
                    return WholeResult::damaged;
                break;
            }
            // The first frame is the piece; what follows it is not read.
            case JXL_DEC_FULL_IMAGE:
                return WholeResult::ok;
            case JXL_DEC_SUCCESS:   // ended without a frame
            case JXL_DEC_NEED_MORE_INPUT:
            case JXL_DEC_ERROR:
            default:
                return WholeResult::damaged;
        }
    }
}

std::uint64_t JxlState::WorkerBytes(std::uint64_t decodedBytes) {
    // libjxl's planes of 32-bit floats for every channel, several of them, and its
    // tables; the coded and the decoded piece.
    const std::uint64_t decoded = decodedBytes < DecodedLimit ? decodedBytes : DecodedLimit;
    return decoded * 16 + (std::uint64_t{1} << 20);
}

}  // namespace imgwork
