// pixfeed-preview: turns an MX210K raster file into a PNG, so that a person can look at
// what the printer driver would get.
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "preview/raster_reader.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "pixfeed-preview: %s\n", message.c_str());
    return 1;
}

// Writes the whole PNG next to its target and renames it into place, so a failure
// never leaves a partial file behind.
bool WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            error = "cannot write " + path;
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pixfeed-preview RASTER OUT.png   (RASTER - reads standard input)\n");
        return 2;
    }
    // "-" reads the raster from a pipe: pixfeed MX210KC in.tif - | pixfeed-preview - out.png
    const bool fromStdin = std::strcmp(argv[1], "-") == 0;
    std::ifstream in;
    if (!fromStdin) {
        in.open(argv[1], std::ios::binary);
        if (!in) return Fail(std::string("cannot open ") + argv[1] + ": " + std::strerror(errno));
    }
    std::istream& source = fromStdin ? std::cin : in;
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    if (source.bad()) return Fail(std::string("cannot read ") + argv[1]);

    preview::Raster raster;
    std::string error;
    if (!preview::ParseRaster(file, raster, error)) return Fail(std::string(argv[1]) + ": " + error);

    // A PNG cannot be empty, so a raster without pixels shows as one white pixel.
    static constexpr std::uint8_t White[3] = {255, 255, 255};
    if (raster.Empty()) {
        std::fprintf(stderr, "pixfeed-preview: %s holds no pixels (%u x %u); writing a 1 x 1 white PNG\n", argv[1],
                     static_cast<unsigned>(raster.width), static_cast<unsigned>(raster.height));
        raster.width = 1;
        raster.height = 1;
        raster.depth = 24;
        raster.pixels = White;
    }

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = raster.width;
    image.height = raster.height;
    const void* colormap = nullptr;
    switch (raster.depth) {
        case 24: image.format = PNG_FORMAT_RGB; break;
        case 8: image.format = PNG_FORMAT_GRAY; break;
        default:
            image.format = PNG_FORMAT_RGB_COLORMAP;
            image.colormap_entries = 256;
            colormap = raster.palette;
            break;
    }
    const png_int_32 stride = static_cast<png_int_32>(raster.width) * (raster.depth == 24 ? 3 : 1);

    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, raster.pixels, stride, colormap))
        return Fail(std::string("cannot encode PNG: ") + image.message);
    std::vector<std::uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, raster.pixels, stride, colormap))
        return Fail(std::string("cannot encode PNG: ") + image.message);
    png.resize(size);
    png_image_free(&image);

    if (!WriteAtomically(argv[2], png, error)) return Fail(error);
    return 0;
}
