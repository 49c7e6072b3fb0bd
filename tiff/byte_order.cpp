// Placeholder until the byte-order routines land.
#include "tiff/imgwork.h"

namespace imgwork {
std::uint16_t ReadWord(ImgContext& ctx, FileHandle&, std::int16_t) { ctx.readError = -1; return 0xFFFF; }
std::uint32_t ReadLong(ImgContext& ctx, FileHandle&, std::int16_t) { ctx.readError = -1; return 0xFFFFFFFF; }
std::uint16_t SwapWord(ImgContext&, const std::uint8_t* b, std::int16_t o) { return o == 0 ? static_cast<std::uint16_t>(b[0] | b[1] << 8) : static_cast<std::uint16_t>(b[0] << 8 | b[1]); }
std::uint32_t SwapLong(ImgContext&, const std::uint8_t* b, std::int16_t o) { return o == 0 ? (b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24) : (static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]); }
}  // namespace imgwork
