// Files of the formats libtiff reads but cannot write from samples: strips written as
// they stand under any compression, and SGILog and SGILog24 written from floats.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tiff_files.h"

namespace testing_support {

struct Shape {
    std::uint16_t compression, bits, samples, photometric;
    std::uint32_t width, height, rowsPerStrip;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
};

// The strips as given, written raw under the shape's compression.
inline bool WriteRawStrips(const std::string& path, const Shape& shape, const std::vector<Bytes>& strips) {
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (out == nullptr) return false;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, shape.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, shape.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, shape.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, shape.samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, shape.photometric);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, shape.rowsPerStrip);
    TIFFSetField(out, TIFFTAG_FILLORDER, shape.fillOrder);
    TIFFSetField(out, TIFFTAG_XRESOLUTION, 150.0);
    TIFFSetField(out, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(out, TIFFTAG_COMPRESSION, shape.compression);
    bool ok = true;
    for (std::size_t s = 0; ok && s < strips.size(); ++s)
        ok = TIFFWriteRawStrip(out, static_cast<std::uint32_t>(s), const_cast<std::uint8_t*>(strips[s].data()),
                               static_cast<tmsize_t>(strips[s].size())) >= 0;
    TIFFClose(out);
    return ok;
}

// SGILog (or SGILog24) as libtiff writes it from CIE XYZ (LogLuv) or Y (LogL) in floats: a
// sweep of luminances below and above 1, with chromaticities across the gamut and black.
inline bool WriteSgiLogFile(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
                     bool logL, std::uint16_t compression = COMPRESSION_SGILOG) {
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (out == nullptr) return false;
    const std::uint16_t samples = logL ? 1 : 3;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, logL ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(out, TIFFTAG_XRESOLUTION, 150.0);
    TIFFSetField(out, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    std::vector<float> row(std::size_t{width} * samples);
    const Bytes noise = PatternBytes(std::size_t{width} * height * 3, width + 5);
    bool ok = true;
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = (std::size_t{y} * width + x) * 3;
            const float lum = x % 11 == 0 ? 0.0f : std::pow(2.0f, (static_cast<float>(noise[at]) - 200.0f) / 24.0f);
            if (logL) {
                row[x] = lum;
            } else {
                // A chromaticity (cx, cy) inside the gamut, and XYZ of it at Y = lum.
                const float cx = 0.15f + 0.5f * static_cast<float>(noise[at + 1]) / 255.0f;
                const float cy = 0.1f + 0.6f * static_cast<float>(noise[at + 2]) / 255.0f;
                row[3 * x] = cx / cy * lum;
                row[3 * x + 1] = lum;
                row[3 * x + 2] = std::max(0.0f, (1.0f - cx - cy) / cy * lum);
            }
        }
        ok = TIFFWriteScanline(out, row.data(), y, 0) >= 0;
    }
    TIFFClose(out);
    return ok;
}

}  // namespace testing_support
