// The command line: mode word, input and output paths, and the optional extras.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "front/console.h"

namespace pixfeed {

// Longest path the run accepts; the record keeps room for it and a terminator.
inline constexpr std::size_t MaxPathLength = 259;
// Numbers are read into signed 16-bit fields; larger ones are taken as this.
inline constexpr std::int16_t MaxRequestedSize = 32767;

struct RunOptions {
    bool colourMode = true;         // the mode word begins with "MX210KC"
    bool forceRgb = false;          // an extra argument begins with L or l
    std::int16_t requestWidth = 0;  // 0: no width requested
    std::int16_t requestHeight = 0; // 0: no height requested
    // An extra argument P<n> or p<n>, the last one given: the n-th image of the file
    // (1-based; P alone asks for page 0, which no file has). None: the first image.
    std::optional<std::int16_t> page;
    std::string inputPath;
    std::string outputPath;
    // The raster goes to standard output (OUTPUT "-", or its open file), the texts to
    // standard error.
    bool rasterToStdout = false;
};

// 0 when a conversion is to run; otherwise the texts are printed and the process is to
// stop: -1 with status 1, 1 (--help, --version) with status 0.
int ParseArguments(int argc, const char* const* argv, RunOptions& options, Console& console);

// "This software IMGWORK version 1.30.000 used."
void PrintVersion(Console& console);

}  // namespace pixfeed
