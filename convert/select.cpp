// Placeholder until converter selection lands.
#include "tiff/imgwork.h"

namespace imgwork {
RowConverter SelectConverter(TIFFIMG&) { return nullptr; }
std::uint16_t PassThroughOf(const TIFFIMG& handle) { return handle.passThrough; }
}  // namespace imgwork
