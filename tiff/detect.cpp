// Placeholder until class detection lands.
#include "tiff/imgwork.h"

namespace imgwork {
int DetectClass(TIFFIMG&) { return -1; }
const char* ClassName(int) { return "UnKnown"; }
const char* CompressionName(const TIFFIMG&) { return "UnKnown"; }
int PredictorOf(const TIFFIMG&) { return 1; }
std::uint32_t T4OptionsOf(const TIFFIMG&) { return 0; }
int LoadResolution(TIFFIMG&) { return -1; }
}  // namespace imgwork
