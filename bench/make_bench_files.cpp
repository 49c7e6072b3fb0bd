// Writes the large TIFF files that the whole-program comparison times, with libtiff.
// usage: make_bench_files DIR
#include <lcms2.h>
#include <tiffio.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

enum class Pattern { Scan, Photo };

struct Layout {
    const char* name;
    std::uint32_t width, height;
    std::uint16_t bits, samples, photometric, compression, predictor;
    Pattern pattern = Pattern::Scan;
    std::uint32_t rowsPerStrip = 0;  // 0: strips of about 8 KiB
    float xResolution = 300.0f, yResolution = 300.0f;
    std::uint32_t tile = 0;          // square tiles of this side; 0: strips
    std::uint16_t orientation = 1;
    bool profiled = false;           // an Adobe RGB-like ICC profile embedded
};

// The profile of a wide-gamut RGB: Adobe RGB's primaries, D65, gamma 2.2.
std::vector<std::uint8_t> WideGamutProfile() {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return bytes;
}

// A picture with smooth gradients and some edges, so that compressors behave as on
// real scans rather than on noise or flat colour.
std::uint8_t Sample(std::uint32_t x, std::uint32_t y, std::uint16_t channel) {
    std::uint32_t v = (x * (channel + 1) + y * (3 - channel)) / 8;
    if (((x / 97) + (y / 61)) % 5 == 0) v ^= 0x5A;
    return static_cast<std::uint8_t>(v);
}

// A photograph: the same gradients under sensor noise, which leaves LZW long code
// streams of short strings, so that decoding rather than writing sets the pace.
std::uint8_t PhotoSample(std::uint32_t x, std::uint32_t y, std::uint16_t channel) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u * (channel + 1u)) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    const int noise = static_cast<int>(h & 3) - 2;
    const int v = static_cast<int>((x * (channel + 2) + y * (4 - channel)) / 24 % 256) + noise;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

bool Write(const std::string& dir, const Layout& l) {
    std::string path = dir + "/" + l.name;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
    if (!tif) return false;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, l.xResolution);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, l.yResolution);
    if (l.predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
    if (l.orientation != 1) TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
    if (l.profiled) {
        const std::vector<std::uint8_t> profile = WideGamutProfile();
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
    }
    if (l.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0u);
    // YCbCr JPEG is handed RGB rows, which libjpeg converts and subsamples.
    if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    const std::uint32_t rowBytes = (l.width * l.bits * l.samples + 7) / 8;
    if (l.tile != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    } else {
        // Strips of about 8 KiB, as libtiff's own tools make them, unless the layout says.
        std::uint32_t rows = l.rowsPerStrip != 0 ? l.rowsPerStrip : rowBytes >= 8192 ? 1 : 8192 / rowBytes;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    }
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<std::uint16_t>(i * 257);
            g[i] = static_cast<std::uint16_t>((255 - i) * 257);
            b[i] = static_cast<std::uint16_t>((i * 7 % 256) * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    std::vector<std::uint8_t> row(rowBytes);
    // 16-bit samples hold the 8-bit picture times 257, which narrows back to it exactly.
    auto put = [&](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
        const std::uint8_t v = l.pattern == Pattern::Photo ? PhotoSample(x, y, c) : Sample(x, y, c);
        const std::size_t i = std::size_t{x} * l.samples + c;
        if (l.bits == 16) {
            const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
            std::memcpy(&row[2 * i], &wide, 2);
        } else {
            row[i] = v;
        }
    };
    if (l.tile != 0) {
        // Tiles cut from the rows of one band of tiles at a time.
        std::vector<std::uint8_t> band(std::size_t{rowBytes} * l.tile);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
        const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(t));
        const std::size_t pixelBytes = std::size_t{l.samples} * l.bits / 8;
        for (std::uint32_t y0 = 0; y0 < l.height; y0 += l.tile) {
            for (std::uint32_t y = y0; y < std::min(y0 + l.tile, l.height); ++y) {
                for (std::uint32_t x = 0; x < l.width; ++x)
                    for (std::uint16_t c = 0; c < l.samples; ++c) put(x, y, c);
                std::memcpy(&band[std::size_t{y - y0} * rowBytes], row.data(), rowBytes);
            }
            for (std::uint32_t x0 = 0; x0 < l.width; x0 += l.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                const std::size_t n = std::min(l.tile, l.width - x0) * pixelBytes;
                for (std::uint32_t y = y0; y < std::min(y0 + l.tile, l.height); ++y)
                    std::memcpy(&tile[(y - y0) * tileRow], &band[std::size_t{y - y0} * rowBytes + x0 * pixelBytes], n);
                if (TIFFWriteTile(t, tile.data(), x0, y0, 0, 0) < 0) return false;
            }
        }
        return true;
    }
    for (std::uint32_t y = 0; y < l.height; ++y) {
        if (l.bits == 1) {
            // A fax page: text-like black marks on white.
            for (std::uint32_t i = 0; i < rowBytes; ++i) {
                bool ink = ((y / 12) % 3 == 0) && ((i * 8 / 9 + y) % 13 < 5);
                row[i] = ink ? 0x00 : 0xFF;
            }
        } else {
            for (std::uint32_t x = 0; x < l.width; ++x)
                for (std::uint16_t c = 0; c < l.samples; ++c) put(x, y, c);
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_files DIR\n");
        return 2;
    }
    const Layout layouts[] = {
        {"rgb-none.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1},
        {"rgb-packbits.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1},
        {"rgb-lzw-predictor.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2},
        // The same image in one strip, and in 16-row strips of 384,000 bytes each.
        {"rgb-lzw-predictor-1strip.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, Pattern::Scan, 6000},
        {"rgb-lzw-predictor-16rows.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, Pattern::Scan, 16},
        {"rgb-lzw-photo.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, Pattern::Photo},
        {"grey-lzw-photo.tif", 8000, 6000, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, Pattern::Photo},
        // Pixels twice as tall as wide: the aspect correction halves the width.
        {"rgb-none-aspect.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, Pattern::Scan, 0, 200.0f, 100.0f},
        {"fax-g3.tif", 1728, 2200, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1},
        {"palette-8bit.tif", 4000, 3000, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 1},
        // The same pictures as rgb-none.tif and rgb-lzw-predictor.tif in tiles and in 16 bits.
        {"rgb-none-tiled.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, Pattern::Scan, 0, 300.0f, 300.0f, 256},
        {"rgb-lzw-predictor-tiled.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, Pattern::Scan, 0, 300.0f,
         300.0f, 256},
        {"rgb16-none.tif", 8000, 6000, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1},
        {"rgb16-lzw-predictor.tif", 8000, 6000, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2},
        {"rgb-deflate-photo.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2, Pattern::Photo},
        // JPEG strips are whole rows of 16 for the 2 by 2 subsampling.
        {"rgb-jpeg-photo.tif", 8000, 6000, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 1, Pattern::Photo, 16},
        {"fax-g4.tif", 1728, 2200, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1},
        // rgb-none.tif stored a quarter turned (Orientation 6), and with a colour profile.
        {"rgb-none-turned.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, Pattern::Scan, 0, 300.0f, 300.0f,
         0, 6},
        {"rgb-none-profiled.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, Pattern::Scan, 0, 300.0f,
         300.0f, 0, 1, true},
        {"rgb-lzw-photo-profiled.tif", 8000, 6000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, Pattern::Photo, 0, 300.0f,
         300.0f, 0, 1, true},
    };
    for (const Layout& l : layouts) {
        if (!Write(argv[1], l)) {
            std::fprintf(stderr, "cannot write %s\n", l.name);
            return 1;
        }
        std::printf("%s/%s\n", argv[1], l.name);
    }
    return 0;
}
