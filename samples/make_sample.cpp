// Writes samples/sample.tif, the picture that `make demo` converts: 96 x 64 pixels of
// 8-bit RGB, PackBits in strips of 16 rows, 72 by 72 dpi.
//
//   g++ -std=c++20 -O2 samples/make_sample.cpp -ltiff -o build/make_sample
//   build/make_sample samples/sample.tif
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample output.tif\n");
        return 1;
    }
    constexpr std::uint32_t width = 96;
    constexpr std::uint32_t height = 64;
    TIFF* tif = TIFFOpen(argv[1], "wl");
    if (tif == nullptr) return 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);

    // A colour ramp with a white disc and a black frame: runs for PackBits, every colour
    // channel in use, and shapes that show whether rows come out in order.
    std::vector<std::uint8_t> row(width * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &row[x * 3];
            const int dx = static_cast<int>(x) - 60;
            const int dy = static_cast<int>(y) - 32;
            if (x < 2 || y < 2 || x >= width - 2 || y >= height - 2) {
                p[0] = p[1] = p[2] = 0;
            } else if (dx * dx + dy * dy < 18 * 18) {
                p[0] = p[1] = p[2] = 255;
            } else {
                p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
                p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
                p[2] = static_cast<std::uint8_t>(255 - x * 255 / (width - 1));
            }
        }
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            TIFFClose(tif);
            return 1;
        }
    }
    TIFFClose(tif);
    return 0;
}
