// The only places where file bytes become numbers: code 0 is little-endian, 1..128
// big-endian, anything else is refused.
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

constexpr std::uint16_t WordFailure = 0xFFFF;
constexpr std::uint32_t LongFailure = 0xFFFFFFFF;
constexpr std::uint64_t Long8Failure = ~std::uint64_t{0};

// False (reported, the read failed) for a code no file can have given.
bool IsKnownByteOrder(ImgContext& ctx, std::int16_t byteOrder) {
    if (byteOrder >= 0 && byteOrder <= 128) return true;
    Report(ctx, Msg::ByteOrderUndefined);
    Fail(ctx, Status::readFailed);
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

std::uint64_t ComposeLong8(const std::uint8_t* b, std::int16_t byteOrder) {
    const std::uint64_t first = ComposeLong(b, byteOrder);
    const std::uint64_t second = ComposeLong(b + 4, byteOrder);
    return byteOrder == 0 ? first | second << 32 : first << 32 | second;
}

// The next Size bytes of the file as a number; all ones and readFailed when fewer come.
template <class Number, std::size_t Size>
Number ReadNumber(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder,
                  Number (*compose)(const std::uint8_t*, std::int16_t)) {
    constexpr Number Failure = static_cast<Number>(~Number{0});
    if (!IsKnownByteOrder(ctx, byteOrder)) return Failure;
    std::uint8_t bytes[Size];
    if (file.Read(bytes, Size) != static_cast<std::int64_t>(Size)) {
        Fail(ctx, Status::readFailed);
        return Failure;
    }
    return compose(bytes, byteOrder);
}

}  // namespace

std::uint16_t ReadWord(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder) {
    return ReadNumber<std::uint16_t, 2>(ctx, file, byteOrder, ComposeWord);
}

std::uint32_t ReadLong(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder) {
    return ReadNumber<std::uint32_t, 4>(ctx, file, byteOrder, ComposeLong);
}

std::uint64_t ReadLong8(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder) {
    return ReadNumber<std::uint64_t, 8>(ctx, file, byteOrder, ComposeLong8);
}

std::uint16_t SwapWord(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder) {
    if (!IsKnownByteOrder(ctx, byteOrder)) return WordFailure;
    return ComposeWord(bytes, byteOrder);
}

std::uint32_t SwapLong(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder) {
    if (!IsKnownByteOrder(ctx, byteOrder)) return LongFailure;
    return ComposeLong(bytes, byteOrder);
}

std::uint64_t SwapLong8(ImgContext& ctx, const std::uint8_t* bytes, std::int16_t byteOrder) {
    if (!IsKnownByteOrder(ctx, byteOrder)) return Long8Failure;
    return ComposeLong8(bytes, byteOrder);
}

}  // namespace imgwork
