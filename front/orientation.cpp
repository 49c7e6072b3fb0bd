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
    if (orientation.swapAxes && !scratch_.Allocate(ScratchBytes + 1)) return false;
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
        // The group's tile of every band, read a piece at a time into the scratch and
        // turned there into the output rows' places, so that the turning works within
        // the cache and each output row is whole in the band.
        const std::size_t pb = pixelBytes_;
        const std::size_t across = std::min<std::size_t>(count, std::max<std::size_t>(1, ScratchBytes / pb));
        const std::size_t down = across == count ? std::max<std::size_t>(1, ScratchBytes / (count * pb)) : 1;
        for (std::uint32_t top = 0; top < height_; top += bandRows_) {
            const std::uint32_t rows = BandRowsAt(top);
            const std::uint64_t tileAt = std::uint64_t{top} * rowBytes_ + std::uint64_t{first} * rows * pb;
            for (std::uint32_t r0 = 0; r0 < rows; r0 += static_cast<std::uint32_t>(down)) {
                const auto pieceRows = static_cast<std::uint32_t>(std::min<std::size_t>(down, rows - r0));
                for (std::uint32_t c0 = 0; c0 < count; c0 += static_cast<std::uint32_t>(across)) {
                    const auto pieceColumns = static_cast<std::uint32_t>(std::min<std::size_t>(across, count - c0));
                    if (!readAt(scratch_.data(), std::size_t{pieceRows} * pieceColumns * pb,
                                tileAt + (std::uint64_t{r0} * count + c0) * pb))
                        return false;
                    TurnPiece(pieceRows, pieceColumns, c0, top + r0);
                }
            }
        }
    }
    loadedFirst_ = first;
    loadedCount_ = count;
    return true;
}

// The scratch's rows x columns pixels, stored row y on, each column to its output row.
// Three-byte pixels move as four bytes, each store's last byte written over by the next
// pixel's; the last of a run moves alone, so nothing past the run is touched. The scratch
// has a byte to spare for the last pixel's load.
void Turner::TurnPiece(std::uint32_t rows, std::uint32_t columns, std::uint32_t firstColumn, std::uint32_t y) {
    const std::size_t pb = pixelBytes_;
    const std::size_t outRow = std::size_t{height_} * pb;
    const std::size_t stride = std::size_t{columns} * pb;
    const bool mirrored = orientation_.mirrorX;
    // Mirrored, the run is walked from its last stored row, so that its places still rise.
    const std::size_t place = (mirrored ? height_ - y - rows : y) * pb;
    const std::ptrdiff_t step = mirrored ? -static_cast<std::ptrdiff_t>(stride) : static_cast<std::ptrdiff_t>(stride);
    const std::size_t start = mirrored ? (rows - 1) * stride : 0;
    for (std::uint32_t c = 0; c < columns; ++c) {
        const std::uint8_t* from = scratch_.data() + start + c * pb;
        std::uint8_t* to = band_.data() + (firstColumn + c) * outRow + place;
        if (pb == 1) {
            for (std::uint32_t r = 0; r < rows; ++r, from += step) to[r] = *from;
            continue;
        }
        for (std::uint32_t r = 1; r < rows; ++r, from += step, to += 3) std::memcpy(to, from, 4);
        std::memcpy(to, from, 3);
    }
}

const std::uint8_t* Turner::Next() {
    if (nextOut_ >= OutHeight() || rowsPut_ < height_) return nullptr;
    const std::uint32_t r = nextOut_++;
    if (width_ == 0 || height_ == 0) return row_.data();
    const std::uint32_t line = orientation_.mirrorY ? OutHeight() - 1 - r : r;
    if (loadedCount_ == 0 || line < loadedFirst_ || line >= loadedFirst_ + loadedCount_) {
        if (!LoadOutputBand(line)) return nullptr;
    }
    if (orientation_.swapAxes) return band_.data() + std::size_t{line - loadedFirst_} * height_ * pixelBytes_;
    const std::uint8_t* from = band_.data() + std::size_t{line - loadedFirst_} * rowBytes_;
    if (!orientation_.mirrorX) return from;
    ReverseInto(row_.data(), from, OutWidth());
    return row_.data();
}

}  // namespace pixfeed
