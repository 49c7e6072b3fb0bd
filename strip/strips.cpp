// Placeholder until the strip table lands.
#include "tiff/imgwork.h"

namespace imgwork {
int PrepareStrips(TIFFIMG&) { return -1; }
ZeroBlock AllocateStripMemory(TIFFIMG&) { return ZeroBlock{}; }
ZeroBlock AllocateOutputRow(TIFFIMG& handle) { ZeroBlock b; b.Allocate(std::size_t{handle.imageWidth} * 3); return b; }
void ReleaseStripMemory(TIFFIMG&, ZeroBlock& memory) { memory.Release(); }
}  // namespace imgwork
