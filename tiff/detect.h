// The class rules that DetectClass (strip/detect_steps.cpp) runs between the strip
// layer's steps. They read the directory's fields and tags alone; what the strip layer
// and the codec know comes in as arguments.
#pragma once

#include <cstdint>

#include "tiff/imgwork.h"

namespace imgwork {

// The handle was opened for reading: its file holds the directory.
bool IsReadable(const TIFFIMG& h);
// Samples of a pixel beyond its colour: the ExtraSamples count, else what the
// photometric interpretation leaves over.
std::uint16_t ExtraSamplesOf(const TIFFIMG& h);
// Samples per pixel and bits per sample that the directory left out or kept in the list.
void CompleteSamples(TIFFIMG& h);
// The photometric interpretation of a directory without one, as libtiff guesses it.
void GuessPhotometric(TIFFIMG& h);
// The class by bit depth and photometric interpretation, the samples split into colour
// and extra ones; ycbcrAsRgb when the codec turns YCbCr into RGB. -1 when there is none.
int DecideClass(TIFFIMG& h, std::uint16_t colourSamples, std::uint16_t extraSamples, bool ycbcrAsRgb);

}  // namespace imgwork
