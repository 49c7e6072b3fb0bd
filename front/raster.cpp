#include "front/raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace pixfeed {

RasterStream::~RasterStream() {
    Close();
    if (!committed_) RemoveCreatedFile();
}

bool RasterStream::Create(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    path_ = path;
    // The stream does its own buffering; stdio's would copy every byte once more.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // Without the buffer every write simply goes straight out.
    buffer_.reset(bufferSize_ > 0 ? new (std::nothrow) std::uint8_t[bufferSize_] : nullptr);
    capacity_ = buffer_ ? bufferSize_ : 0;
    used_ = 0;
    failed_ = false;
    struct stat st {};
    if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
        regular_ = true;
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
    }
    return true;
}

bool RasterStream::WriteOut(const void* data, std::size_t bytes) {
    if (std::fwrite(data, 1, bytes, file_) != bytes) failed_ = true;
    return !failed_;
}

std::size_t RasterStream::Write(const void* data, std::size_t size, std::size_t count) {
    if (file_ == nullptr || count == 0 || size == 0 || failed_) return 0;
    if (count > SIZE_MAX / size) return 0;
    const std::size_t bytes = size * count;
    if (bytes > capacity_ - used_) {
        if (!Flush()) return 0;
        // A block as large as the buffer gains nothing from a copy.
        if (bytes >= capacity_) return WriteOut(data, bytes) ? count : 0;
    }
    std::memcpy(buffer_.get() + used_, data, bytes);
    used_ += bytes;
    return count;
}

bool RasterStream::Flush() {
    if (file_ == nullptr || failed_) return false;
    const std::size_t pending = used_;
    used_ = 0;
    return pending == 0 || WriteOut(buffer_.get(), pending);
}

bool RasterStream::Close() {
    if (file_ == nullptr) return true;
    const bool flushed = Flush();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    buffer_.reset();
    capacity_ = used_ = 0;
    return flushed && closed;
}

// The host may name a device (or the path may have been replaced meanwhile); only the
// plain file this stream created is removed.
void RasterStream::RemoveCreatedFile() {
    if (!regular_) return;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<std::uint64_t>(st.st_dev) != device_ || static_cast<std::uint64_t>(st.st_ino) != inode_)
        return;
    ::unlink(path_.c_str());
    regular_ = false;
}

namespace {

// Twice each weight as a fraction of 2^16, with the half to round: for every byte this
// is the integer part of 2 v w + 1/2 formed exactly, so no floating point is needed.
constexpr std::uint32_t RedWeight = 39189;
constexpr std::uint32_t GreenWeight = 76937;
constexpr std::uint32_t BlueWeight = 14943;
constexpr std::uint32_t WeightRounding = 32764;

constexpr std::array<std::int16_t, 256> WeightTable(std::uint32_t weight) {
    std::array<std::int16_t, 256> table{};
    for (std::uint32_t v = 0; v < 256; ++v) table[v] = static_cast<std::int16_t>((v * weight + WeightRounding) >> 16);
    return table;
}

}  // namespace

GreyTables BuildGreyTables() {
    GreyTables tables;
    tables.red = WeightTable(RedWeight);
    tables.green = WeightTable(GreenWeight);
    tables.blue = WeightTable(BlueWeight);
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
    // Written out at once: a palette that cannot be stored fails here, not rows later.
    return file.Write(block.data(), 3, PaletteEntries) == PaletteEntries && file.Flush() ? 0 : -1;
}

}  // namespace pixfeed
