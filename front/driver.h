// The conversion driver: decides the raster format, then pulls the image strip by strip
// and row by row out of the library into the raster file.
#pragma once

#include <cstdint>

#include "front/console.h"
#include "front/options.h"
#include "front/raster.h"
#include "tiff/imgwork.h"

namespace pixfeed {

enum class WriterKind : std::uint8_t { Rgb, Index, Grey, ScaledRgb, ScaledGrey };

// What a conversion writes, fixed before the header and kept for the whole row loop.
struct OutputPlan {
    int mask = -1;              // OutputMask to set; -1 leaves it (0 since the file was opened)
    int depth = DepthRgb;
    WriterKind writer = WriterKind::Rgb;
    bool scaling = false;
    std::int32_t targetWidth = 0;   // the box when scaling; ScaleLimit for a size not asked for
    std::int32_t targetHeight = 0;
};

// The plan for an image of the class (and photometric interpretation) when its pixels are
// square or not.
OutputPlan PlanOutput(const RunOptions& options, int imageClass, std::uint16_t photometric,
                      bool squarePixels);

RowWriter WriterFor(WriterKind kind);

// 0 on success, -1 on failure (the message, if any, is printed; the caller removes the file).
int ConvertImage(imgwork::TIFFIMG& handle, RasterStream& file, const RunOptions& options, Console& console);

}  // namespace pixfeed
