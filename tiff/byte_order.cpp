// The only places where file bytes become numbers: code 0 is little-endian, 1..128
// big-endian, anything else is refused.
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

constexpr std::uint16_t WordFailure = 0xFFFF;
constexpr std::uint32_t LongFailure = 0xFFFFFFFF;

// False (reported, readError set) for a code no file can have given.
bool IsKnownByteOrder(ImgContext& ctx, std::int16_t byteOrder) {
    if (byteOrder >= 0 && byteOrder <= 128) return true;
    Report(ctx, Msg::ByteOrderUndefined);
    ctx.readError = -1;
    return false;
}

std::uint16_t ComposeWord(const std::uint8_t* b, std::int16_t byteOrder) {
    if (byteOrder == 0) return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ComposeLong(const std::uint8_t* b, std::int16_t byteOrder) {
    if (byteOrder == 0)
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

}  // namespace

std::uint16_t ReadWord(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder) {
    if (!IsKnownByteOrder(ctx, byteOrder)) return WordFailure;
    std::uint8_t bytes[2];
    if (file.Read(bytes, sizeof bytes) != static_cast<std::int64_t>(sizeof bytes)) {
        ctx.readError = -1;
        return WordFailure;
    }
    return ComposeWord(bytes, byteOrder);
}

std::uint32_t ReadLong(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder) {
    if (!IsKnownByteOrder(ctx, byteOrder)) return LongFailure;
    std::uint8_t bytes[4];
    if (file.Read(bytes, sizeof bytes) != static_cast<std::int64_t>(sizeof bytes)) {
        ctx.readError = -1;
        return LongFailure;
    }
    return ComposeLong(bytes, byteOrder);
}

std::uint16_t SwapWord(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder) {
    if (!IsKnownByteOrder(ctx, byteOrder)) return WordFailure;
    return ComposeWord(bytes, byteOrder);
}

std::uint32_t SwapLong(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder) {
    if (!IsKnownByteOrder(ctx, byteOrder)) return LongFailure;
    return ComposeLong(bytes, byteOrder);
}

}  // namespace imgwork
