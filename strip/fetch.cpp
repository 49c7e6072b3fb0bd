// Placeholder until row fetch lands.
#include "tiff/imgwork.h"

namespace imgwork {
int ReadStrip(TIFFIMG&, std::uint16_t, ZeroBlock&) { return -1; }
const std::uint8_t* FetchRow(TIFFIMG&, std::uint32_t, ZeroBlock&) { return nullptr; }
}  // namespace imgwork
