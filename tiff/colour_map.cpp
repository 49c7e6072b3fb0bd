// Placeholder until the colour tables land.
#include "tiff/imgwork.h"

namespace imgwork {
int LoadColorMap(TIFFIMG&, int, int, int) { return -1; }
int BuildGreyClut(TIFFIMG&, int) { return -1; }
int BuildBilevelClut(TIFFIMG&) { return -1; }
int BuildGammaClut(TIFFIMG&, double) { return -1; }
int BuildTowns256Clut(TIFFIMG&) { return -1; }
int BuildTowns16Clut(TIFFIMG&) { return -1; }
int BuildInvertTable(TIFFIMG&) { return -1; }
}  // namespace imgwork
