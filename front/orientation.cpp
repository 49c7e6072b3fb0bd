#include "front/orientation.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pixfeed {
namespace {

constexpr std::uint16_t TagOrientation = 274;

// Stored rows and columns that fit a band, at least one and at most all.
std::uint32_t LinesFitting(std::uint64_t lineBytes, std::uint32_t lines) {
    const std::uint64_t fit = lineBytes != 0 ? Turner::BandBytes / lineBytes : lines;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fit, 1, std::max<std::uint32_t>(lines, 1)));
}

// The temporary file goes where the strips' does: TIFF_TEMP, else TMP, else here.
int CreateTurnFile() {
    const char* prefix = imgwork::GetEnvironment("TIFF_TEMP");
    if (prefix == nullptr) prefix = imgwork::GetEnvironment("TMP");
    std::string pattern = prefix != nullptr ? prefix : "";
    if (!pattern.empty() && pattern.back() != '/' && imgwork::IsDirectory(pattern)) pattern += '/';
    pattern += "STRIPIMG.XXXXXX";
    return imgwork::CreateNamelessFile(pattern);
}

}  // namespace

Orientation OrientationOf(std::uint32_t value) {
    switch (value) {
    case 2: return {false, true, false};
    case 3: return {false, true, true};
    case 4: return {false, false, true};
    case 5: return {true, false, false};
    case 6: return {true, true, false};
    case 7: return {true, true, true};
    case 8: return {true, false, true};
    default: return {};
    }
}

Orientation ReadOrientation(const imgwork::TIFFIMG& handle) {
    const imgwork::IfdEntry* entry = imgwork::FindTag(handle, TagOrientation);
    // One SHORT or LONG sits in the entry itself; anything else says nothing usable.
    if (entry == nullptr || entry->count != 1 || entry->inlineValues != 1) return {};
    if (entry->type == imgwork::TypeShort) return OrientationOf(entry->value & 0xFFFF);
    if (entry->type == imgwork::TypeLong) return OrientationOf(entry->value);
    return {};
}

Turner::~Turner() {
    if (fd_ >= 0) imgwork::CloseDescriptor(fd_);
}

bool Turner::Begin(Orientation orientation, std::uint32_t width, std::uint32_t height, unsigned pixelBytes) {
    orientation_ = orientation;
    width_ = width;
    height_ = height;
    pixelBytes_ = pixelBytes;
    rowBytes_ = std::size_t{width} * pixelBytes;
    rowsPut_ = bandFill_ = nextOut_ = loadedFirst_ = loadedCount_ = 0;
    const std::size_t outRowBytes = std::size_t{OutWidth()} * pixelBytes;
    if (!row_.Allocate(outRowBytes)) return false;
    if (!Holds()) return true;

    bandRows_ = LinesFitting(rowBytes_, height);
    groupColumns_ = orientation.swapAxes ? LinesFitting(std::uint64_t{height} * pixelBytes, width) : 0;
    const std::size_t outBand = orientation.swapAxes ? std::size_t{groupColumns_} * height * pixelBytes
                                                     : bandRows_ * rowBytes_;
    if (!band_.Allocate(std::max(bandRows_ * rowBytes_, outBand))) return false;
    fd_ = CreateTurnFile();
    return fd_ >= 0 && imgwork::Preallocate(fd_, std::uint64_t{rowBytes_} * height);
}

void Turner::ReverseInto(std::uint8_t* to, const std::uint8_t* from, std::uint32_t pixels) const {
    if (pixelBytes_ == 1) {
        std::reverse_copy(from, from + pixels, to);
        return;
    }
    const std::uint8_t* pixel = from + std::size_t{pixels} * 3;
    for (std::uint32_t i = 0; i < pixels; ++i, to += 3) {
        pixel -= 3;
        std::memcpy(to, pixel, 3);
    }
}

const std::uint8_t* Turner::Pass(const std::uint8_t* row) {
    if (!orientation_.mirrorX) return row;
    ReverseInto(row_.data(), row, width_);
    return row_.data();
}

bool Turner::Put(const std::uint8_t* row) {
    if (rowsPut_ >= height_) return false;
    if (!orientation_.swapAxes) {
        std::memcpy(band_.data() + std::size_t{bandFill_} * rowBytes_, row, rowBytes_);
    } else {
        // Each group of columns gathers its own tile of the band's rows.
        const std::size_t pb = pixelBytes_;
        const std::uint32_t rows = BandRowsAt(rowsPut_ - bandFill_);
        for (std::uint32_t c0 = 0; c0 < width_; c0 += groupColumns_) {
            const std::uint32_t columns = std::min(groupColumns_, width_ - c0);
            std::memcpy(band_.data() + (std::size_t{c0} * rows + std::size_t{bandFill_} * columns) * pb,
                        row + c0 * pb, columns * pb);
        }
    }
    ++rowsPut_;
    ++bandFill_;
    return (bandFill_ < bandRows_ && rowsPut_ < height_) || FlushBand();
}

bool Turner::Finish() {
    if (rowsPut_ < height_) {
        // The zero row is as long as a stored row, which an output row of a swap is not.
        imgwork::ZeroBlock zeros;
        if (!zeros.Allocate(rowBytes_)) return false;
        while (rowsPut_ < height_)
            if (!Put(zeros.data())) return false;
    }
    return true;
}

std::uint32_t Turner::BandRowsAt(std::uint32_t first) const { return std::min(bandRows_, height_ - first); }

// Without a swap the band goes to its rows' place. With one, each group of columns has
// its part of the file, those columns of every row in order; the band's tile of them goes
// to its rows' place there, so that a group is read back in one piece.
bool Turner::FlushBand() {
    const std::uint32_t first = rowsPut_ - bandFill_;
    const std::uint32_t rows = bandFill_;
    bandFill_ = 0;
    return imgwork::WriteFullyAt(fd_, band_.data(), rows * rowBytes_, std::uint64_t{first} * rowBytes_);
}

bool Turner::LoadOutputBand(std::uint32_t line) {
    const std::uint32_t per = orientation_.swapAxes ? groupColumns_ : bandRows_;
    const std::uint32_t lines = orientation_.swapAxes ? width_ : height_;
    const std::uint32_t first = line / per * per;
    const std::uint32_t count = std::min(per, lines - first);
    const auto readAt = [this](std::uint8_t* to, std::size_t bytes, std::uint64_t at) {
        return imgwork::ReadFullyAt(fd_, to, bytes, at) == static_cast<std::int64_t>(bytes);
    };
    if (!orientation_.swapAxes) {
        if (!readAt(band_.data(), count * rowBytes_, std::uint64_t{first} * rowBytes_)) return false;
    } else {
        // The group's tile of every band, one under the other.
        const std::size_t pb = pixelBytes_;
        for (std::uint32_t top = 0; top < height_; top += bandRows_) {
            const std::uint32_t rows = BandRowsAt(top);
            const std::uint64_t at = std::uint64_t{top} * rowBytes_ + std::uint64_t{first} * rows * pb;
            if (!readAt(band_.data() + std::size_t{top} * count * pb, std::size_t{rows} * count * pb, at)) return false;
        }
    }
    loadedFirst_ = first;
    loadedCount_ = count;
    return true;
}

const std::uint8_t* Turner::Next() {
    if (nextOut_ >= OutHeight() || rowsPut_ < height_) return nullptr;
    const std::uint32_t r = nextOut_++;
    std::uint8_t* row = row_.data();
    if (width_ == 0 || height_ == 0) return row;
    const std::uint32_t line = orientation_.mirrorY ? OutHeight() - 1 - r : r;
    if (loadedCount_ == 0 || line < loadedFirst_ || line >= loadedFirst_ + loadedCount_) {
        if (!LoadOutputBand(line)) return nullptr;
    }
    const std::size_t pb = pixelBytes_;
    const std::uint32_t pixels = OutWidth();
    if (!orientation_.swapAxes) {
        const std::uint8_t* from = band_.data() + std::size_t{line - loadedFirst_} * rowBytes_;
        if (orientation_.mirrorX)
            ReverseInto(row, from, pixels);
        else
            std::memcpy(row, from, rowBytes_);
        return row;
    }
    // The column down the group's rows, or up them.
    const std::size_t stride = std::size_t{loadedCount_} * pb;
    const std::uint8_t* from = band_.data() + std::size_t{line - loadedFirst_} * pb;
    if (pb == 1) {
        if (orientation_.mirrorX)
            for (std::uint32_t i = pixels; i-- > 0; from += stride) row[i] = *from;
        else
            for (std::uint32_t i = 0; i < pixels; ++i, from += stride) row[i] = *from;
    } else if (orientation_.mirrorX) {
        for (std::uint32_t i = pixels; i-- > 0; from += stride) std::memcpy(row + std::size_t{i} * 3, from, 3);
    } else {
        for (std::uint32_t i = 0; i < pixels; ++i, from += stride) std::memcpy(row + std::size_t{i} * 3, from, 3);
    }
    return row;
}

}  // namespace pixfeed
