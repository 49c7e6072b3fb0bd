#include "tests/strip/strip_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace strip_test {

std::vector<std::string> TempFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("STRIPIMG.", 0) == 0) names.push_back(name);
    }
    return names;
}

}  // namespace strip_test

namespace strip_test {

ReadOutcome ReadThroughLibrary(Library& lib, const std::string& path) {
    ReadOutcome out;
    out.status = -1;
    imgwork::TiffHandle handle = imgwork::TiffOpen(lib.ctx, path.c_str(), 1);
    if (!handle) {
        ADD_FAILURE() << "TiffOpen refused " << path;
        return out;
    }
    if (imgwork::DetectClass(*handle) < 0) {
        ADD_FAILURE() << "DetectClass refused " << path;
    } else if (imgwork::PrepareStrips(*handle) != 0) {
        ADD_FAILURE() << "PrepareStrips refused " << path;
    } else {
        out = ReadAllRows(*handle);
        out.fillOrder = handle->fillOrder;
    }
    imgwork::TiffClose(std::move(handle));
    return out;
}

ReadOutcome ReadAllRows(imgwork::TIFFIMG& handle) {
    ReadOutcome out;
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(handle);
    out.mode = handle.stripInfo->directRead != 0 ? Mode::direct : memory ? Mode::memory : Mode::tempFile;
    out.streamed = handle.stripInfo->streamed;
    const std::size_t rowBytes = handle.stripInfo->rowBytes;
    std::uint32_t done = 0;
    for (std::uint16_t strip = 0; strip < handle.stripsPerImage && done < handle.imageLength; ++strip) {
        const int result = imgwork::ReadStrip(handle, strip, memory);
        out.strips.push_back(handle.ctx->lastStrip);
        if (result != 0) {
            out.status = -1;
            break;
        }
        for (std::uint32_t i = 0; i < handle.rowsPerStrip && done < handle.imageLength; ++i, ++done) {
            const std::uint8_t* row = imgwork::FetchRow(handle, i, memory);
            if (row == nullptr) {
                out.status = -1;
                break;
            }
            out.rows.emplace_back(row, row + rowBytes);
        }
        if (out.status != 0) break;
    }
    imgwork::ReleaseStripMemory(handle, memory);
    out.failure = handle.ctx->status;
    return out;
}

imgwork::TiffHandle HandMadeRgb(Library& lib, const std::string& path, std::uint16_t width,
                                std::uint16_t length, std::uint32_t rowsPerStrip, const Bytes& pixels) {
    const std::uint32_t rowBytes = 3u * width;
    const std::uint32_t strips = rowsPerStrip >= length ? 1 : (length + rowsPerStrip - 1) / rowsPerStrip;
    Bytes file;
    file.reserve(8 + std::size_t{rowBytes} * length + 8u * strips);
    file.resize(8);
    file.insert(file.end(), pixels.begin(), pixels.begin() + std::ptrdiff_t{rowBytes} * length);
    Bytes offsets, counts;
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t rows = std::min(rowsPerStrip, length - s * rowsPerStrip);
        Put32(offsets, 8 + s * rowsPerStrip * rowBytes);
        Put32(counts, rows * rowBytes);
    }
    const auto offsetsAt = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), offsets.begin(), offsets.end());
    const auto countsAt = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), counts.begin(), counts.end());
    testing_support::WriteFileBytes(path, file);

    auto handle = BareHandle(lib, path);
    handle->imageClass = 5;
    handle->samplesPerPixel = 3;
    handle->bitsPerSample = 8;
    handle->compression = 1;
    handle->imageWidth = width;
    handle->imageLength = length;
    handle->rowsPerStrip = rowsPerStrip;
    handle->stripsPerImage = static_cast<std::uint16_t>(strips);
    if (strips == 1) {
        handle->stripInfo->directRead = 1;
        handle->stripOffset = 8;
        handle->stripByteCount = rowBytes * length;
    } else {
        handle->ifdList.push_back(imgwork::IfdEntry{imgwork::TagStripOffsets, imgwork::TypeLong, strips, 0, offsetsAt});
        handle->ifdList.push_back(imgwork::IfdEntry{imgwork::TagStripByteCounts, imgwork::TypeLong, strips, 0, countsAt});
    }
    return handle;
}

}  // namespace strip_test
