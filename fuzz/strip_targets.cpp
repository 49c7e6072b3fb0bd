// One strip of a new compression through the library: a file made around the input's
// bytes is opened, detected and read strip by strip and row by row, as the driver does.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "fuzz/work_dir.h"
#include "tiff/imgwork.h"

namespace fuzz {

namespace {

// What the first input byte picks: compression, photometric, samples, and T4Options or
// Predictor.
struct Kind {
    std::uint16_t compression, photometric, samples, bits;
    std::uint16_t extraTag, extraValue;   // 0: none
};
constexpr Kind Kinds[] = {
    {4, 0, 1, 1, 0, 0},                   // Group 4
    {3, 1, 1, 1, 292, 1},                 // Group 3, two-dimensional
    {3, 0, 1, 1, 292, 5},                 // the same with fill bits
    {8, 1, 1, 8, 0, 0},                   // Deflate, grey
    {8, 2, 3, 8, 317, 2},                 // Deflate, RGB with the predictor
    {32946, 1, 1, 8, 317, 2},             // old-style Deflate, grey with the predictor
    {7, 1, 1, 8, 0, 0},                   // JPEG, grey
    {7, 6, 3, 8, 0, 0},                   // JPEG, YCbCr
    {7, 5, 4, 8, 0, 0},                   // JPEG, CMYK
    {5, 2, 3, 8, 0, 0},                   // LZW (old-style when the strip says so)
};
constexpr unsigned KindCount = sizeof Kinds / sizeof Kinds[0];

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A little-endian file: the strip right after the header, then the directory with
// every value in its entry (BitsPerSample as one value, the rest completed by the
// library).
std::vector<std::uint8_t> FileAround(const Kind& kind, std::uint16_t width, std::uint16_t height,
                                     std::uint16_t rowsPerStrip, const std::uint8_t* strip, std::size_t size) {
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0};
    const std::uint32_t directory = 8 + static_cast<std::uint32_t>(size + (size & 1));
    Put32(file, directory);
    file.insert(file.end(), strip, strip + size);
    if (size & 1) file.push_back(0);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    std::vector<Entry> entries = {
        {256, 3, width}, {257, 3, height}, {258, 3, kind.bits}, {259, 3, kind.compression},
        {262, 3, kind.photometric}, {273, 4, 8}, {277, 3, kind.samples}, {278, 3, rowsPerStrip},
        {279, 4, static_cast<std::uint32_t>(size)},
    };
    if (kind.extraTag != 0) entries.push_back({kind.extraTag, kind.extraTag == 292 ? std::uint16_t{4} : std::uint16_t{3}, kind.extraValue});
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        Put16(file, e.tag);
        Put16(file, e.type);
        Put32(file, 1);
        if (e.type == 3) {
            Put16(file, e.value);
            Put16(file, 0);
        } else {
            Put32(file, e.value);
        }
    }
    Put32(file, 0);
    return file;
}

}  // namespace

int FuzzStrips(const std::uint8_t* data, std::size_t size) {
    // Parameters: kind, width - 1, height - 1, rows per strip - 1; then the strip's bytes,
    // which every strip of the image shares.
    if (size < 4) return 0;
    const Kind& kind = Kinds[data[0] % KindCount];
    const auto width = static_cast<std::uint16_t>(data[1] + 1);
    const auto height = static_cast<std::uint16_t>(data[2] % 64 + 1);
    const auto rowsPerStrip = static_cast<std::uint16_t>(data[3] % 64 + 1);
    const WorkDir work;
    if (work.path().empty()) return 0;
    const std::string path = work.path() + "/strip.tif";
    {
        const std::vector<std::uint8_t> file = FileAround(kind, width, height, rowsPerStrip, data + 4, size - 4);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) return 0;
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    ::setenv("TIFF_TEMP", (work.path() + "/").c_str(), 1);
    imgwork::ImgContext ctx;
    ctx.reporter = [](const char*) {};
    imgwork::TiffHandle handle = imgwork::TiffOpen(ctx, path.c_str(), 1);
    if (!handle) return 0;
    if (imgwork::DetectClass(*handle) > 0 && imgwork::PrepareStrips(*handle) == 0) {
        imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
        for (std::uint32_t row = 0, strip = 0; row < handle->imageLength; ++strip) {
            if (imgwork::ReadStrip(*handle, static_cast<std::uint16_t>(strip), memory) != 0) break;
            const std::uint32_t rows = std::min<std::uint32_t>(handle->rowsPerStrip, handle->imageLength - row);
            for (std::uint32_t r = 0; r < rows; ++r)
                if (imgwork::FetchRow(*handle, r, memory) == nullptr) break;
            row += rows;
        }
        imgwork::ReleaseStripMemory(*handle, memory);
    }
    imgwork::TiffClose(std::move(handle));
    return 0;
}

}  // namespace fuzz
