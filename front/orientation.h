// The picture upright, as the Orientation tag says it is stored: mirrored, turned half
// way or a quarter. Rows come in as stored and go out as the picture's; whatever changes
// their order goes through a nameless temporary file in bands, so that memory stays the
// same at any image size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiff/imgwork.h"

namespace pixfeed {

// Where a pixel of the upright picture comes from. With swapAxes output row r is stored
// column r (counted from the right with mirrorY) and its pixels run down the stored
// rows (up with mirrorX); without, output row r is stored row r (from the bottom with
// mirrorY) and its pixels run along it (backwards with mirrorX).
struct Orientation {
    bool swapAxes = false;
    bool mirrorX = false;
    bool mirrorY = false;
    bool Upright() const { return !swapAxes && !mirrorX && !mirrorY; }
};

// The Orientation values 1 to 8; any other is taken as 1.
Orientation OrientationOf(std::uint32_t value);
// The image's Orientation (tag 274) as the library keeps it; upright without the tag or
// with a value it cannot hold.
Orientation ReadOrientation(const imgwork::TIFFIMG& handle);

class Turner {
public:
    // Bytes a band may take: the stored rows being gathered, and then, in the same
    // memory, the output rows being handed out. The larger, the fewer calls to the file.
    static constexpr std::size_t BandBytes = std::size_t{1280} << 10;
    // A quarter turn reads the band's pieces through this, which the cache holds.
    static constexpr std::size_t ScratchBytes = std::size_t{32} << 10;

    // For stored rows of width pixels of pixelBytes bytes, height of them. False when
    // memory or the temporary file (room for the whole image) cannot be had.
    bool Begin(Orientation orientation, std::uint32_t width, std::uint32_t height, unsigned pixelBytes);
    std::uint32_t OutWidth() const { return orientation_.swapAxes ? height_ : width_; }
    std::uint32_t OutHeight() const { return orientation_.swapAxes ? width_ : height_; }
    // What its buffers take.
    std::size_t Bytes() const { return band_.size() + row_.size() + scratch_.size(); }
    // Whether the rows change order, so that all are taken before the first goes out.
    bool Holds() const { return orientation_.swapAxes || orientation_.mirrorY; }

    // A row that keeps its place: the row itself, or mirrored into a buffer of the turner's.
    const std::uint8_t* Pass(const std::uint8_t* row);
    // Takes the next stored row when Holds(); false when the file cannot be written.
    bool Put(const std::uint8_t* row);
    // Puts zero rows for those the image never gave; false as Put.
    bool Finish();
    // The next output row once every stored row was put; nullptr when the file cannot
    // be read back.
    const std::uint8_t* Next();

private:
    bool FlushBand();
    bool LoadOutputBand(std::uint32_t first);
    void TurnPiece(std::uint32_t rows, std::uint32_t columns, std::uint32_t firstColumn, std::uint32_t y);
    void ReverseInto(std::uint8_t* to, const std::uint8_t* from, std::uint32_t pixels) const;
    std::uint32_t BandRowsAt(std::uint32_t first) const;

    Orientation orientation_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    unsigned pixelBytes_ = 3;
    std::size_t rowBytes_ = 0;       // of a stored row
    std::uint32_t bandRows_ = 0;     // stored rows a band gathers
    std::uint32_t groupColumns_ = 0; // stored columns an output band holds (axes swapped)
    std::uint32_t rowsPut_ = 0;
    std::uint32_t bandFill_ = 0;     // rows in the stored band
    std::uint32_t nextOut_ = 0;      // the next output row
    std::uint32_t loadedFirst_ = 0;  // the output band held: its first stored row or column
    std::uint32_t loadedCount_ = 0;  //   and how many; 0 none
    imgwork::ZeroBlock band_;        // the stored band, then the output band
    imgwork::ZeroBlock row_;
    imgwork::ZeroBlock scratch_;     // a piece of a quarter turn
    int fd_ = -1;

public:
    Turner() = default;
    Turner(const Turner&) = delete;
    Turner& operator=(const Turner&) = delete;
    ~Turner();
};

}  // namespace pixfeed
