#include "codec/jxl.h"

#include <dlfcn.h>
#include <jxl/decode.h>

#include "codec/library_parts.h"

namespace imgwork {

// libjxl, opened on the first JPEG XL piece of a file: it and the libraries it pulls
// in would otherwise make every conversion's resident size larger by more than half a
// megabyte. One call through each pointer per piece.
struct JxlState::Decoder {
    struct Close {
        void operator()(void* library) const { dlclose(library); }
    };
    struct Free {
        decltype(&JxlDecoderDestroy) destroy;
        void operator()(JxlDecoder* d) const { destroy(d); }
    };
    std::unique_ptr<void, Close> library;
    decltype(&JxlDecoderCreate) create = nullptr;
    decltype(&JxlDecoderReset) reset = nullptr;
    decltype(&JxlDecoderSubscribeEvents) subscribe = nullptr;
    decltype(&JxlDecoderSetKeepOrientation) keepOrientation = nullptr;
    decltype(&JxlDecoderSetInput) setInput = nullptr;
    decltype(&JxlDecoderCloseInput) closeInput = nullptr;
    decltype(&JxlDecoderProcessInput) process = nullptr;
    decltype(&JxlDecoderGetBasicInfo) basicInfo = nullptr;
    decltype(&JxlDecoderImageOutBufferSize) outSize = nullptr;
    decltype(&JxlDecoderSetImageOutBuffer) setOut = nullptr;
    std::unique_ptr<JxlDecoder, Free> d{nullptr, Free{nullptr}};

    // False when libjxl or one of its functions cannot be had.
    bool Open() {
        library.reset(dlopen(PIXFEED_JXL_LIBRARY, RTLD_NOW | RTLD_LOCAL));
        if (!library) return false;
        decltype(&JxlDecoderDestroy) destroy = nullptr;
        const bool found = Find(create, "JxlDecoderCreate") && Find(destroy, "JxlDecoderDestroy") &&
                           Find(reset, "JxlDecoderReset") && Find(subscribe, "JxlDecoderSubscribeEvents") &&
                           Find(keepOrientation, "JxlDecoderSetKeepOrientation") &&
                           Find(setInput, "JxlDecoderSetInput") && Find(closeInput, "JxlDecoderCloseInput") &&
                           Find(process, "JxlDecoderProcessInput") && Find(basicInfo, "JxlDecoderGetBasicInfo") &&
                           Find(outSize, "JxlDecoderImageOutBufferSize") &&
                           Find(setOut, "JxlDecoderSetImageOutBuffer");
        if (!found) return false;
        d = std::unique_ptr<JxlDecoder, Free>(create(nullptr), Free{destroy});
        return d != nullptr;
    }
    template <class F>
    bool Find(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(library.get(), name));
        return f != nullptr;
    }
};

JxlState::JxlState() = default;
JxlState::~JxlState() = default;

WholeResult JxlState::Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const JxlShape& shape) {
    if (shape.samples < 1 || shape.samples > 4 || (shape.bitsPerSample != 8 && shape.bitsPerSample != 16))
        return WholeResult::wrongShape;
    if (!decoder_) {
        decoder_.reset(new (std::nothrow) Decoder);
        if (decoder_ && !decoder_->Open()) decoder_->d.reset();
    }
    if (!decoder_ || !decoder_->d) return WholeResult::memoryShort;
    Decoder& x = *decoder_;
    JxlDecoder* d = x.d.get();
    x.reset(d);
    // The TIFF's own Orientation places the rows; the codestream's is not applied twice.
    if (x.subscribe(d, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        x.keepOrientation(d, JXL_TRUE) != JXL_DEC_SUCCESS || x.setInput(d, coded, size) != JXL_DEC_SUCCESS)
        return WholeResult::memoryShort;
    x.closeInput(d);
    const JxlPixelFormat format{shape.samples, shape.bitsPerSample == 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16,
                                shape.bigEndian ? JXL_BIG_ENDIAN : JXL_LITTLE_ENDIAN, 0};
    const std::size_t decoded = static_cast<std::size_t>(shape.DecodedBytes());
    for (;;) {
        switch (x.process(d)) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (x.basicInfo(d, &info) != JXL_DEC_SUCCESS) return WholeResult::damaged;
                const std::uint32_t channels = info.num_color_channels + (info.alpha_bits != 0 ? 1u : 0u);
                if (info.xsize != shape.width || info.ysize != shape.rows || channels != shape.samples)
                    return WholeResult::wrongShape;
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t need = 0;
                if (x.outSize(d, &format, &need) != JXL_DEC_SUCCESS || need != decoded) return WholeResult::wrongShape;
                if (x.setOut(d, &format, out, decoded) != JXL_DEC_SUCCESS) return WholeResult::damaged;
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

bool JxlState::ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const {
    shape = {piece.width, PieceImageRows(image, piece.rows, piece.fullRows), PieceSamples(image), PieceBits(image),
             image.byteOrder != 0};
    return true;
}

// A damaged codestream gives no rows at all.
const Codec JxlCodec{
    .onDamage = OnDamage::failStrip,
    // Unbounded: a header of a few bytes may declare a frame of any size of one colour.
    .expansion = {.bounded = false},
    .makeState = &MakeLibraryState<JxlState>,
    .workerBytes = &LibraryWorkerBytes<JxlState>,
    .decode = MakeDecodeTable<WholeKernel<JxlState>>(),
};

}  // namespace imgwork
