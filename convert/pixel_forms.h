// The pixel forms the extended reading turns into the rows of an 8-bit class as the
// chunk reader merges them: samples of any kind and depth narrowed or widened to 8 bits
// with only the colour samples and the first alpha kept, palette indices of any depth
// looked up as RGB, YCbCr (subsampled or not) and CIE L*a*b* converted to RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/colour_spaces.h"
#include "strip/narrow.h"

namespace imgwork {

struct TIFFIMG;
struct ChunkLayout;

enum class PixelForm : std::uint8_t { Samples, Palette, YCbCr, CieLab };
// How the L*a*b* samples are stored: signed a and b, the same offset by half their range,
// or the ITU encoding of L, a and b over fixed ranges.
enum class LabCoding : std::uint8_t { Cie, Icc, Itu };

inline constexpr unsigned MaxKeptSamples = 5;   // four colour samples and one alpha
inline constexpr std::uint8_t NoSlot = 0xFF;

// Made once per image from its tags and shared, unchanged, by the reader and its workers.
struct PixelShape {
    PixelForm form = PixelForm::Samples;
    std::uint16_t fileSamples = 1;      // of a pixel, as a piece row holds them
    std::uint16_t outSamples = 1;       // of a pixel in the rows handed out
    std::uint16_t bits = 8;             // of a sample in the file
    bool bigEndian = false;
    // Samples: which of a pixel's narrowed samples are handed out, in order.
    std::array<std::uint8_t, MaxKeptSamples> keep{};
    bool keepsAll = true;
    // Palette: 3 bytes an index.
    std::vector<std::uint8_t> map;
    // YCbCr: chroma shared by blocks of subH x subV pixels.
    unsigned subH = 1, subV = 1;
    convert::YCbCrToRgb ycbcr;
    // CIE L*a*b*.
    LabCoding lab = LabCoding::Cie;
    convert::LabToRgb labRgb;
    std::uint8_t alphaAt = NoSlot;      // the file sample handed out as alpha after the colour

    // Bytes of one piece row of `width` pixels: a row of blocks when subsampled.
    std::uint64_t RowBytes(std::uint64_t width) const;
    // One piece row (subsampled: a row of blocks) of `cols` pixels into `rows` rows of
    // cols x outSamples bytes, `stride` apart. scratch holds cols x fileSamples bytes.
    void Run(const SampleNarrower& narrower, const std::uint8_t* src, std::uint32_t cols, std::uint8_t* out,
             std::size_t stride, unsigned rows, std::uint8_t* scratch) const;
};

// Undoes the floating-point predictor over one row of `count` samples of `bytes` bytes,
// `samples` a pixel: the bytes are summed `samples` apart, then gathered from their planes
// (most significant byte first) into big-endian numbers, through scratch.
void UndoFloatPredictor(std::uint8_t* row, std::size_t count, unsigned bytes, unsigned samples, std::uint8_t* scratch);

// The YCbCr conversion an image's YCbCrCoefficients and ReferenceBlackWhite ask for
// (libtiff's defaults where absent); false for values no conversion can be made from.
bool SetupYCbCr(TIFFIMG& handle, convert::YCbCrToRgb& ycbcr);

// Decides the sample handling of an image the chunk reader takes (its layout's first
// fields set): the shape, the narrower's kind and range, and the handle's samples,
// photometric and depth as the class sees them. False, reported, for a form it refuses.
bool PlanPixelShape(TIFFIMG& handle, ChunkLayout& layout);

// The extended reading's sample forms that need the chunk reader besides wide unsigned
// samples: other kinds, odd depths, colour spaces, extra samples to pick from.
bool NeedsPixelShape(TIFFIMG& handle);

}  // namespace imgwork
