// The class rules: the samples a directory left out are completed, and an image gets its
// TiffClass from its depth, photometric interpretation and samples. DetectClass
// (strip/detect_steps.cpp) runs them between the strip layer's steps.
#include <array>

#include "tiff/detect.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

// Colour samples a pixel has for photometric 0..8 when the file names no extra samples.
constexpr std::array<std::uint16_t, 9> ExpectedColourSamples = {1, 1, 3, 1, 1, 3, 3, 3, 3};

constexpr std::uint32_t TownsStripOffset = 512;
constexpr double TownsResolution = 75.0;

}  // namespace

bool IsReadable(const TIFFIMG& h) { return (h.openMode & 1) != 0; }

// Photometric values past the table count every sample as a colour sample.
std::uint16_t ExtraSamplesOf(const TIFFIMG& h) {
    if (const IfdEntry* e = FindTag(h, TagExtraSamples)) return static_cast<std::uint16_t>(e->count & 0xFFFF);
    if (h.photometric >= ExpectedColourSamples.size()) return 0;
    // Fewer samples than the colour needs leave none over, rather than wrapping round.
    const std::uint16_t expected = ExpectedColourSamples[h.photometric];
    return h.samplesPerPixel > expected ? static_cast<std::uint16_t>(h.samplesPerPixel - expected) : 0;
}

// A directory without Photometric, read as libtiff reads it: the samples that are not
// extra samples make one grey level (min-is-black) or three RGB, and an old-style JPEG
// holds YCbCr. A fax, and any other count, keeps the default, min-is-white.
void GuessPhotometric(TIFFIMG& h) {
    const bool fax = h.compression == CompressionCcittRle || h.compression == CompressionGroup3 ||
                     h.compression == CompressionGroup4;
    if (h.hasPhotometric || fax) return;
    const IfdEntry* extra = FindTag(h, TagExtraSamples);
    const std::uint32_t extraCount = extra != nullptr ? extra->count : 0;
    const std::uint32_t colour = h.samplesPerPixel > extraCount ? h.samplesPerPixel - extraCount : 0;
    if (colour == 3 && h.compression == CompressionJpeg) h.photometric = PhotometricYCbCr;
    else if (colour == 3) h.photometric = PhotometricRgb;
    else if (colour == 1) h.photometric = PhotometricBlackIsZero;
}

// Samples per pixel and bits per sample that the directory left out or kept in the list.
void CompleteSamples(TIFFIMG& h) {
    if (h.samplesPerPixel == 0 && FindTag(h, TagSamplesPerPixel) == nullptr) h.samplesPerPixel = 1;
    if (const IfdEntry* bits = FindTag(h, TagBitsPerSample); bits && (bits->count & 0xFFFF) != h.samplesPerPixel)
        h.samplesPerPixel = static_cast<std::uint16_t>(bits->count & 0xFFFF);
    if (h.bitsPerSample == 0) {
        TagPtr bits = GetTag(h, TagBitsPerSample);
        h.bitsPerSample = bits && !bits->values.empty() ? static_cast<std::uint16_t>(bits->values[0]) : 1;
        FreeTag(std::move(bits));
    }
}

namespace {

// An 8-bit one-sample image is the Towns 256-colour class only at 75 by 75 dpi with
// the Towns subfile marks and its one strip at offset 512.
int Decide256ColourClass(TIFFIMG& h) {
    if (IsReadable(h)) {
        // Without both resolutions the image cannot be a Towns picture: plain grey.
        if (FindTag(h, TagXResolution) == nullptr || FindTag(h, TagYResolution) == nullptr) return ClassGrey8;
        if (LoadResolution(h) != 0) return -1;
    }
    int candidate = ClassGrey8;
    if (h.xResolution == TownsResolution && h.yResolution == TownsResolution && h.photometric == PhotometricBlackIsZero) {
        if (const IfdEntry* e = FindTag(h, TagSubfileType); e && (e->value & 0xFFFF) != 0) candidate = ClassTowns256;
        if (const IfdEntry* e = FindTag(h, TagNewSubfileType); e && (e->value & 0xFFFF) == 0) candidate = ClassTowns256;
        if (FindTag(h, TagStripOffsets) != nullptr || h.stripOffset != TownsStripOffset) candidate = ClassGrey8;
    }
    return candidate;
}

}  // namespace

// The class by bit depth and photometric interpretation; -1 when there is none.
int DecideClass(TIFFIMG& h, std::uint16_t colourSamples, std::uint16_t extraSamples, bool ycbcrAsRgb) {
    const bool palette = h.hasColorMap == 1 && h.photometric == PhotometricPalette;
    switch (h.bitsPerSample) {
        case 1:
            if (h.lzwPredictor == 1) return -1;
            if (h.photometric == PhotometricWhiteIsZero || h.photometric == PhotometricBlackIsZero) return ClassBilevel;
            return h.photometric == PhotometricPalette ? ClassPalette1 : -1;
        case 2:
            if (h.lzwPredictor == 1) return -1;
            return h.photometric == PhotometricPalette ? ClassPalette2 : ClassGrey2;
        case 4:
            if (palette) return ClassPalette4;
            if (colourSamples == 1) {
                h.townsCandidate = h.fillOrder == 2 ? 1 : 0;
                return h.townsCandidate == 1 && h.photometric == PhotometricBlackIsZero ? ClassTowns16 : ClassGrey4;
            }
            break;
        case 8:
            if (palette) return ClassPalette8;
            if (h.photometric == PhotometricSeparated && h.samplesPerPixel >= 3) return ClassCmyk;
            if (h.photometric == PhotometricYCbCr && h.samplesPerPixel == 3)
                return ycbcrAsRgb ? ClassRgb : ClassYCbCr;
            if (colourSamples == 1) return h.townsCandidate == 0 ? ClassGrey8 : Decide256ColourClass(h);
            break;
        default: break;
    }
    if (h.photometric == PhotometricRgb) {
        if (h.bitsPerSample != 4 && h.bitsPerSample != 8) return -1;
        if (h.bitsPerSample == 4 && extraSamples != 0 && h.lzwPredictor == 1)
            return -1;
        return ClassRgb;
    }
    return h.photometric == PhotometricCieLab ? ClassCieLab : -1;
}

const char* ClassName(int imageClass) { return ClassInfoOf(imageClass).name; }

int PredictorOf(const TIFFIMG& handle) {
    const IfdEntry* e = FindTag(handle, TagPredictor);
    return e != nullptr && (e->value & 0xFFFF) == 2 ? 2 : 1;
}

std::uint32_t T4OptionsOf(const TIFFIMG& handle) {
    const IfdEntry* e = FindTag(handle, TagT4Options);
    if (e == nullptr) return 0;
    return e->type == TypeLong ? e->value : e->value & 0xFFFF;
}

namespace {

// Numerator over denominator of a resolution tag; false when it holds no value.
bool ResolutionOf(TIFFIMG& h, std::uint16_t tag, double& resolution) {
    TagPtr record = GetTag(h, tag);
    if (!record) return false;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    bool found = true;
    if (record->type == TypeRational && record->values.size() >= 2) {
        numerator = record->values[0];
        denominator = record->values[1];
    } else if ((record->type == TypeShort || record->type == TypeLong) && !record->values.empty()) {
        numerator = record->values[0];
    } else if (record->type == TypeByte && record->count != 0) {
        numerator = record->bytes[0];
    } else {
        found = false;
    }
    FreeTag(std::move(record));
    if (found) resolution = denominator == 0 ? 1.0 : static_cast<double>(numerator) / denominator;
    return found;
}

}  // namespace

int LoadResolution(TIFFIMG& handle) {
    if (!ResolutionOf(handle, TagXResolution, handle.xResolution)) return -1;
    if (!ResolutionOf(handle, TagYResolution, handle.yResolution)) return -1;
    return 0;
}

}  // namespace imgwork
