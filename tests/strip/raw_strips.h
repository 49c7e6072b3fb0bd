// Raw strips of a libtiff-written file, a driver that feeds one strip to a decoder
// whole and through stream blocks of 1, 7 and full size, and libtiff's rows in the
// form this library hands them out.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "strip/byte_io.h"
#include "tests/strip/strip_fixture.h"
#include "tests/support/tiff_files.h"
#include "tiff/imgwork.h"
#include "os/platform.h"

namespace testing_support {

struct RawStrip {
    std::uint32_t offset = 0;
    Bytes bytes;
    std::uint32_t rows = 0;   // rows this strip holds
};

inline std::vector<RawStrip> ReadRawStripsWithLibtiff(const std::string& path) {
    std::vector<RawStrip> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return strips;
    }
    std::uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    const std::uint32_t n = TIFFNumberOfStrips(tif);
    for (std::uint32_t s = 0; s < n; ++s) {
        RawStrip strip;
        strip.offset = static_cast<std::uint32_t>(offsets[s]);
        strip.bytes.resize(static_cast<std::size_t>(counts[s]));
        if (TIFFReadRawStrip(tif, s, strip.bytes.data(), static_cast<tmsize_t>(counts[s])) < 0)
            ADD_FAILURE() << "libtiff cannot read raw strip " << s;
        const std::uint32_t first = s * rowsPerStrip;
        strip.rows = height - first < rowsPerStrip ? height - first : rowsPerStrip;
        strips.push_back(std::move(strip));
    }
    TIFFClose(tif);
    return strips;
}

// The rows of one strip as libtiff decodes them, back to back.
inline Bytes StripRows(const std::vector<Bytes>& rows, std::uint32_t firstRow, std::uint32_t count) {
    Bytes out;
    for (std::uint32_t y = firstRow; y < firstRow + count && y < rows.size(); ++y)
        out.insert(out.end(), rows[y].begin(), rows[y].end());
    return out;
}

// Gradients with noisy rows in between: long repeats and short ones, and for LZW enough
// codes to fill the table so libtiff puts Clear codes inside strips.
inline Bytes TestPixels(std::size_t rowBytes, std::uint32_t height) {
    Bytes pixels(rowBytes * height);
    const Bytes noise = PatternBytes(pixels.size(), 7);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const std::size_t at = y * rowBytes + i;
            pixels[at] = y % 5 == 3 ? noise[at] : static_cast<std::uint8_t>(i / 6 + y * 3);
        }
    return pixels;
}

// libtiff's rows as this library hands them out with Predictor 2, which the converters
// undo later: each sample adds the one a pixel to its left.
inline void UndoHorizontalDifferencing(Bytes& rows, std::size_t rowBytes, std::size_t samples) {
    for (std::size_t row = 0; row + rowBytes <= rows.size(); row += rowBytes)
        for (std::size_t i = samples; i < rowBytes; ++i)
            rows[row + i] = static_cast<std::uint8_t>(rows[row + i] + rows[row + i - samples]);
}

// libtiff codes 0-bits with the white code whatever the photometric; with BlackIsZero
// white runs come out here as 1-bits, so its bilevel rows read inverted (unused bits
// stay 0).
inline Bytes InvertPixels(Bytes rows, std::uint32_t width) {
    const std::size_t rowBytes = (width + 7) / 8;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t used = static_cast<std::uint32_t>(i % rowBytes) * 8;
        const unsigned bits = width - used >= 8 ? 8 : width - used;
        rows[i] = static_cast<std::uint8_t>(rows[i] ^ (0xFF00u >> bits));
    }
    return rows;
}

// True when libtiff's tiffcp is there to write test files.
inline bool HaveTiffcp() { return std::system("command -v tiffcp >/dev/null 2>&1") == 0; }

// Copies from into to with tiffcp and the given options; false when tiffcp failed.
inline bool Tiffcp(const std::string& options, const std::string& from, const std::string& to) {
    const std::string command = "tiffcp " + options + " '" + from + "' '" + to + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Calls decode(source, label) with the strip read whole, and with the strip read from
// the file in blocks of 1, 7, 64 (a decoder reading several bytes at once crosses
// blocks mid-word) and all of its bytes.
template <class Decode>
void ForEachSource(const std::string& path, const RawStrip& strip, Decode&& decode) {
    {
        imgwork::PlainSource source(strip.bytes.data(), strip.bytes.size());
        decode(source, std::string("whole"));
    }
    const auto size = static_cast<std::uint32_t>(strip.bytes.size());
    for (std::size_t blockSize : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{size > 0 ? size : 1}}) {
        imgwork::FileHandle file;
        ASSERT_TRUE(file.OpenRead(path.c_str()));
        ASSERT_EQ(file.Seek(strip.offset), static_cast<std::int64_t>(strip.offset));
        std::vector<std::uint8_t> block(blockSize);
        imgwork::StreamSource source(file, block.data(), blockSize, size);
        decode(source, "blocks of " + std::to_string(blockSize));
    }
}

// Counts what a decoder takes from a source.
template <class Source>
class CountingSource {
public:
    explicit CountingSource(Source& source) : source_(source) {}
    int NextByte() {
        const int byte = source_.NextByte();
        if (byte != imgwork::EndOfData) ++fetched_;
        else ++askedPastEnd_;
        return byte;
    }
    std::size_t fetched() const { return fetched_; }
    std::size_t askedPastEnd() const { return askedPastEnd_; }

private:
    Source& source_;
    std::size_t fetched_ = 0;
    std::size_t askedPastEnd_ = 0;
};

}  // namespace testing_support
