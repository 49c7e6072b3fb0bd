#include "front/raster.h"

#include <algorithm>
#include <cmath>

namespace pixfeed {

RasterStream::~RasterStream() { Close(); }

bool RasterStream::Create(const std::string& path) {
    if (!output_.Open(path)) return false;
    file_ = ::fdopen(output_.fd(), "wb");
    if (file_ == nullptr) {
        imgwork::CloseDescriptor(output_.fd());
        output_.Discard();
        return false;
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

std::size_t RasterStream::Write(const void* data, std::size_t size, std::size_t count) {
    if (file_ == nullptr || count == 0) return 0;
    return std::fwrite(data, size, count, file_);
}

bool RasterStream::Close() {
    if (file_ == nullptr) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

bool RasterStream::Commit() { return Close() && output_.Commit(); }

namespace {

// Integer part of (2 v w + 1/2), worked out exactly: w is m 2^-shift with m an integer
// of 53 bits, so 2 v m fits 64 bits and no rounding happens before the truncation.
std::array<std::int16_t, 256> WeightTable(double weight) {
    int exponent = 0;
    const double fraction = std::frexp(weight, &exponent);  // weight = fraction 2^exponent
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;
    std::array<std::int16_t, 256> table{};
    for (std::uint64_t v = 0; v < 256; ++v) {
        const std::uint64_t scaled = 2 * v * mantissa + (std::uint64_t{1} << (shift - 1));
        table[v] = static_cast<std::int16_t>(scaled >> shift);
    }
    return table;
}

}  // namespace

GreyTables BuildGreyTables() {
    GreyTables tables;
    tables.red = WeightTable(0.299);
    tables.green = WeightTable(0.587);
    tables.blue = WeightTable(0.114);
    return tables;
}

int WriteRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t, std::int32_t pixelCount) {
    return static_cast<int>(target.file.Write(outBuff, 3, static_cast<std::size_t>(pixelCount)));
}

int WriteIndexRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t, std::int32_t pixelCount) {
    std::uint8_t* out = target.workBuff;
    for (std::int32_t i = 0; i < pixelCount; ++i) out[i] = outBuff[3 * i];
    return static_cast<int>(target.file.Write(out, 1, static_cast<std::size_t>(pixelCount)));
}

int WriteGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t, std::int32_t pixelCount) {
    std::uint8_t* out = target.workBuff;
    const GreyTables& grey = target.grey;
    for (std::int32_t i = 0; i < pixelCount; ++i) {
        const std::uint8_t* p = outBuff + 3 * i;
        out[i] = static_cast<std::uint8_t>(grey.Grey(p[0], p[1], p[2]));
    }
    return static_cast<int>(target.file.Write(out, 1, static_cast<std::size_t>(pixelCount)));
}

std::size_t WriteRasterHeader(RasterStream& file, std::uint16_t width, std::uint16_t height,
                              std::uint16_t depth) {
    std::uint8_t header[RasterHeaderSize] = {'M', 'X', '2', '1', '0', 'K'};
    const std::uint16_t words[3] = {width, height, depth};
    for (int i = 0; i < 3; ++i) {
        header[6 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        header[7 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return file.Write(header, RasterHeaderSize, 1);
}

int WritePalette(const imgwork::TIFFIMG& handle, RasterStream& file) {
    std::array<std::uint8_t, 3 * PaletteEntries> block{};
    // No more entries than the block holds or the colour table has.
    std::size_t entries = handle.bitsPerSample >= 8 ? PaletteEntries : std::size_t{1} << handle.bitsPerSample;
    entries = std::min({entries, handle.clutRed.size(), handle.clutGreen.size(), handle.clutBlue.size()});
    for (std::size_t e = 0; e < entries; ++e) {
        block[3 * e] = static_cast<std::uint8_t>(handle.clutRed[e] & 0xFF);
        block[3 * e + 1] = static_cast<std::uint8_t>(handle.clutGreen[e] & 0xFF);
        block[3 * e + 2] = static_cast<std::uint8_t>(handle.clutBlue[e] & 0xFF);
    }
    return file.Write(block.data(), 3, PaletteEntries) == PaletteEntries ? 0 : -1;
}

}  // namespace pixfeed
