// The program entry: banner, arguments, the run sequence and the exit status.
#pragma once

#include "front/console.h"
#include "front/options.h"
#include "tiff/imgwork.h"

namespace pixfeed {

#ifndef PIXFEED_VERSION
#error "the build names the program's version in PIXFEED_VERSION"
#endif
inline constexpr const char* Banner =
    "TIFF Plug-in for MRX Interface v" PIXFEED_VERSION " Copyright (C) The pixfeed developers";

// The process's exit status: 0, 1, 2 or 255.
int ProgramEntry(int argc, char** argv);

// 0 on success, 2 when the input is missing or no TIFF file, -1 on any later failure.
int RunConversion(imgwork::ImgContext& ctx, const RunOptions& options, Console& console);

}  // namespace pixfeed
