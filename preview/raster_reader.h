// Reading an MX210K raster file: a 12-byte header ("MX210K", then width, height and depth
// as 16-bit little-endian words), a 768-byte palette block for depth 0, then the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace preview {

struct Raster {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t depth = 0;                    // 24 RGB, 8 grey, 0 palette indices
    const std::uint8_t* palette = nullptr;      // 256 RGB entries, depth 0 only
    const std::uint8_t* pixels = nullptr;       // height rows of width pixels

    // pixfeed writes an image without rows or columns as a raster without rows: well formed.
    bool Empty() const { return width == 0 || height == 0; }
};

// Points the raster into the file's bytes; false with a reason when the file is not a
// well-formed raster.
inline bool ParseRaster(const std::vector<std::uint8_t>& file, Raster& raster, std::string& error) {
    constexpr std::size_t HeaderSize = 12;
    constexpr std::size_t PaletteSize = 768;
    if (file.size() < HeaderSize || std::string(file.begin(), file.begin() + 6) != "MX210K") {
        error = "not an MX210K raster file (no MX210K header)";
        return false;
    }
    auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8); };
    raster.width = word(6);
    raster.height = word(8);
    raster.depth = word(10);
    if (raster.depth != 0 && raster.depth != 8 && raster.depth != 24) {
        error = "depth " + std::to_string(raster.depth) + " is none of 0, 8 and 24";
        return false;
    }
    const std::size_t pixelBytes = raster.depth == 24 ? 3 : 1;
    const std::size_t expected = HeaderSize + (raster.depth == 0 ? PaletteSize : 0) +
                                 std::size_t{raster.width} * raster.height * pixelBytes;
    if (file.size() != expected) {
        error = "size " + std::to_string(file.size()) + " bytes does not match its header (" +
                std::to_string(raster.width) + " x " + std::to_string(raster.height) + ", depth " +
                std::to_string(raster.depth) + ": " + std::to_string(expected) + " bytes)";
        return false;
    }
    raster.palette = raster.depth == 0 ? file.data() + HeaderSize : nullptr;
    raster.pixels = file.data() + HeaderSize + (raster.depth == 0 ? PaletteSize : 0);
    return true;
}

}  // namespace preview
