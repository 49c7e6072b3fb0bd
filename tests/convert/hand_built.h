// Handles put together field by field, as class detection, the colour tables and the
// strip layer would leave them, for driving converter selection and the converters
// without a file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "strip/decoder_state.h"
#include "tiff/imgwork.h"

namespace convert_test {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << '(' << int{c.r} << ',' << int{c.g} << ',' << int{c.b} << ')';
}
inline Rgb Grey(std::uint8_t v) { return {v, v, v}; }

// The palette the tests give palette classes: distinct in every channel.
inline Rgb PaletteEntry(unsigned i) {
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i ^ 0x5A)};
}

// Expected colours, computed the plain way.
inline constexpr std::array<Rgb, 16> Towns16Palette = {{
    {0, 0, 0}, {0, 0, 127}, {127, 0, 0}, {127, 0, 127}, {0, 127, 0}, {0, 127, 127},
    {127, 127, 0}, {127, 127, 127}, {175, 175, 175}, {79, 79, 79}, {255, 0, 0}, {255, 0, 255},
    {0, 255, 0}, {0, 255, 255}, {255, 255, 0}, {255, 255, 255},
}};
inline Rgb Towns256Entry(unsigned i) {
    const auto level3 = [](unsigned k) { return static_cast<std::uint8_t>(k == 0 ? 0 : 32 * k + 31); };
    const auto level2 = [](unsigned k) { return static_cast<std::uint8_t>(k == 0 ? 0 : 64 * k + 63); };
    return {level3((i >> 2) & 7), level3(i >> 5), level2(i & 3)};
}
// Grey ramp of 2^bits levels, dark to light unless WhiteIsZero (photometric 0).
inline std::uint8_t RampLevel(unsigned i, unsigned bits, std::uint16_t photometric) {
    const unsigned top = (1u << bits) - 1;
    const unsigned level = 255 * i / top;
    return static_cast<std::uint8_t>(photometric == 0 ? 255 - level : level);
}

// One handle with its own context. Not movable: the handle points at the context.
struct HandBuilt {
    imgwork::ImgContext ctx;
    imgwork::TIFFIMG image;

    HandBuilt(std::int16_t imageClass, std::uint16_t bitsPerSample, std::uint16_t samplesPerPixel = 1,
              std::uint16_t width = 1) {
        image.ctx = &ctx;
        image.imageClass = imageClass;
        image.bitsPerSample = bitsPerSample;
        image.samplesPerPixel = samplesPerPixel;
        image.imageWidth = width;
        image.photometric = 1;
        image.stripInfo = std::make_unique<imgwork::StripInfo>();
    }
    HandBuilt(const HandBuilt&) = delete;
    HandBuilt& operator=(const HandBuilt&) = delete;

    void SetClut(const std::vector<Rgb>& entries) {
        image.clutRed.clear();
        image.clutGreen.clear();
        image.clutBlue.clear();
        for (const Rgb& c : entries) {
            image.clutRed.push_back(c.r);
            image.clutGreen.push_back(c.g);
            image.clutBlue.push_back(c.b);
        }
    }
    void SetGeometry(std::uint32_t rowBytes, std::uint32_t bytesPerPixel, std::uint16_t extraSamples) {
        image.stripInfo->rowBytes = rowBytes;
        image.stripInfo->bytesPerPixel = bytesPerPixel;
        image.stripInfo->extraSamples = extraSamples;
    }

    // The tables the colour-map step builds for the class, and the row geometry the
    // strip layer computes for it.
    void PrepareAsLibrary(std::uint16_t extraSamples = 0) {
        const unsigned bits = image.bitsPerSample;
        std::vector<Rgb> clut;
        switch (image.imageClass) {
        case 1:
        case 2:
        case 3:
        case 4:
            for (unsigned i = 0; i < (1u << bits); ++i) clut.push_back(Grey(RampLevel(i, bits, image.photometric)));
            break;
        case 6:
        case 7:
        case 8:
        case 9:
            for (unsigned i = 0; i < (1u << bits); ++i) clut.push_back(PaletteEntry(i));
            break;
        case 10:
            clut.assign(Towns16Palette.begin(), Towns16Palette.end());
            break;
        case 11:
            for (unsigned i = 0; i < 256; ++i) clut.push_back(Towns256Entry(i));
            break;
        default:  // the identity tables every open builds
            for (unsigned i = 0; i < 256; ++i) clut.push_back(Grey(static_cast<std::uint8_t>(i)));
            break;
        }
        SetClut(clut);
        if (image.imageClass == 13) {
            image.invertTable = std::make_unique<std::array<std::uint16_t, 256>>();
            for (unsigned i = 0; i < 256; ++i) (*image.invertTable)[i] = static_cast<std::uint16_t>(255 - i);
        }
        const std::uint32_t w = image.imageWidth;
        const std::uint32_t s = image.samplesPerPixel;
        switch (image.imageClass) {
        case 1: case 6: SetGeometry((w + 7) / 8, 1, extraSamples); break;
        case 2: case 7: SetGeometry((w + 3) / 4, 1, extraSamples); break;
        case 3: case 8: case 10: SetGeometry((w + 1) / 2, 1, extraSamples); break;
        case 4: case 9: case 13: SetGeometry(s * w, s, extraSamples); break;
        case 5: {
            const std::uint32_t bpp = (s * bits + 7) / 8;
            SetGeometry(bpp * w, bpp, extraSamples);
            break;
        }
        case 11: SetGeometry(w, 1, extraSamples); break;
        case 12: SetGeometry(2 * w, 2, extraSamples); break;
        default: break;
        }
    }
};

// An ExtraSamples record as the tag reader hands it out.
inline std::unique_ptr<imgwork::TAGIMG> ExtraSamplesRecord(const std::vector<std::uint32_t>& values) {
    auto record = std::make_unique<imgwork::TAGIMG>();
    record->count = static_cast<std::uint16_t>(values.size());
    record->type = imgwork::TypeShort;
    record->values = values;
    return record;
}

// Runs the converter on a row held in a block of exactly its bytes and returns the W
// entries; bytes written past them fail the test.
inline std::vector<Rgb> RunConverter(imgwork::RowConverter converter, const imgwork::TIFFIMG& image,
                                     const Bytes& row) {
    constexpr std::size_t guard = 16;
    const std::size_t width = image.imageWidth;
    std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[row.empty() ? 1 : row.size()]);
    std::copy(row.begin(), row.end(), input.get());
    std::vector<std::uint8_t> out(width * 3 + guard, 0xEE);
    converter(image, input.get(), out.data());
    for (std::size_t i = width * 3; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past " << width << " entries";
        if (out[i] != 0xEE) break;
    }
    std::vector<Rgb> entries;
    for (std::size_t i = 0; i < width; ++i) entries.push_back({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
    return entries;
}

}  // namespace convert_test
