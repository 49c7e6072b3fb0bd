// Test files: a scratch folder per test, TIFF files written and read back by libtiff
// (the independent side), and a byte builder for files libtiff would not write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct tiff;

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temp directory, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

// What libtiff is asked to write. Pixels are the rows as libtiff's scanlines hold them
// (packed, chunky, rowBytes each, rows back to back).
struct LibtiffImage {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t bitsPerSample = 8;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t photometric = 1;
    std::uint16_t compression = 1;        // COMPRESSION_NONE
    std::uint16_t planar = 1;
    std::uint16_t fillOrder = 1;
    std::uint16_t predictor = 0;          // 0: no Predictor tag
    std::uint32_t rowsPerStrip = 0;       // 0: one strip
    std::uint32_t t4Options = 0;          // Group 3 only
    bool bigEndian = false;
    bool bigTiff = false;                 // TIFFOpen mode "w8": 8-byte offsets and counts
    std::vector<std::uint16_t> extraSamples;
    std::vector<std::uint16_t> colorMap;  // red, green, blue, 2^bits each
    std::optional<double> xResolution;
    std::optional<double> yResolution;
    std::optional<std::uint16_t> maxSampleValue;
    std::optional<std::uint64_t> exifIfd;         // an Exif directory pointer, as libtiff types it
    std::optional<std::uint16_t> sampleFormat;
    std::optional<std::uint16_t> orientation;
    Bytes iccProfile;                     // empty: no ICC profile tag
    std::uint32_t tileWidth = 0;          // 0: strips; else tiles of tileWidth x tileLength
    std::uint32_t tileLength = 0;
    std::function<void(struct tiff*)> moreTags;   // sets tags the fields above do not name
    Bytes pixels;

    std::uint32_t RowBytes() const { return (width * bitsPerSample * samplesPerPixel + 7) / 8; }
};

// An image of the given shape holding PatternBytes(seed), one strip, no other tags.
LibtiffImage PatternImage(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                          std::uint16_t photometric, std::uint32_t seed = 1);

// Writes the image with libtiff; false (with a test failure) when libtiff refused.
bool WriteWithLibtiff(const std::string& path, const LibtiffImage& image);

// The first image as libtiff decodes it, whatever its layout: chunky rows in pixels,
// with its attributes (photometric, resolutions, colour map, extra samples); written
// back it is one uncompressed chunky strip. Empty pixels when libtiff refused it.
LibtiffImage ReadWithLibtiff(const std::string& path);

// Every decoded scanline of the first image, as libtiff reads it.
std::vector<Bytes> ReadRowsWithLibtiff(const std::string& path);

// Deterministic test pixels.
Bytes PatternBytes(std::size_t count, std::uint32_t seed = 1);

// A TIFF file built byte by byte, classic or BigTIFF. Entries are written in the order
// added (the builder does not sort them); values that do not fit in the entry (4 bytes,
// or 8 in BigTIFF) go after the directory.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false, bool bigTiff = false);

    // An entry whose values are given as numbers of its type (RATIONAL: numerator,
    // denominator pairs). Count defaults to the number of values.
    TiffBuilder& Entry(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values,
                       std::optional<std::uint32_t> count = std::nullopt);
    // A BigTIFF entry of 8-byte numbers (LONG8, SLONG8, IFD8).
    TiffBuilder& Entry8(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint64_t>& values);
    // An entry whose value field is given as it stands (a raw offset, a lie): 4 bytes,
    // or in BigTIFF 8, written as a number in the file's byte order.
    TiffBuilder& RawEntry(std::uint16_t tag, std::uint16_t type, std::uint64_t count, std::uint64_t valueField);
    // Bytes placed after the header; returns their offset in the finished file.
    std::uint32_t Data(const Bytes& bytes);
    // Places the directory at this offset (default: right after the data). 
    TiffBuilder& DirectoryAt(std::uint64_t offset);
    TiffBuilder& NextDirectory(std::uint64_t offset);
    // Writes the entry count as given instead of the true one.
    TiffBuilder& ClaimEntryCount(std::uint64_t count);
    // BigTIFF: the offset size the header states (8 in a well-formed file).
    TiffBuilder& ClaimOffsetSize(std::uint16_t size);

    Bytes Build() const;
    // The file behind a 128-byte MacBinary header.
    Bytes BuildMacBinary() const;

    // Numbers in the builder's byte order, for hand-made data blocks.
    void Put16(Bytes& out, std::uint16_t v) const;
    void Put32(Bytes& out, std::uint32_t v) const;
    void Put64(Bytes& out, std::uint64_t v) const;

private:
    struct Pending {
        std::uint16_t tag, type;
        std::uint64_t count;
        Bytes valueBytes;     // already in file order
        bool raw;
        std::uint64_t rawField;
    };
    std::uint32_t HeaderSize() const { return bigTiff_ ? 16 : 8; }
    bool big_;
    bool bigTiff_;
    Bytes data_;              // everything after the header, before the directory
    std::vector<Pending> entries_;
    std::optional<std::uint64_t> dirAt_;
    std::uint64_t next_ = 0;
    std::optional<std::uint64_t> claimedCount_;
    std::uint16_t offsetSize_ = 8;
};

// A file's tags and stored strips, put back together with the strips last, so that
// cutting the file takes strip bytes and never the directory.
struct StoredImage {
    // SHORT entries in tag order; 273 and 279, or 324 and 325 (values left empty),
    // become the strips' or tiles' offsets and counts.
    std::vector<std::pair<std::uint16_t, std::vector<std::uint32_t>>> shorts;
    Bytes tables;               // JPEGTables, when not empty
    std::vector<Bytes> strips;
    bool interchange = false;   // the one strip is also at JPEGInterchangeFormat

    Bytes Build() const;
};
// Tiny files that declare huge work of the chunk reader: 200 bytes of PackBits runs of
// 128 `fill` bytes under 60,000 rows of 10-bit samples, as one strip of 8,001 samples a
// pixel (and in nine strips), the same as one tile 16 pixels wide, and three planes of
// RGB 16 pixels wide; last, 200 bytes of `fill` as the only strip of 8,001 samples a pixel,
// uncompressed and without counts.
struct NamedImage {
    const char* name;
    StoredImage image;
};
std::vector<NamedImage> WideDeclaredImages(std::uint8_t fill);

// The tags and strips (as stored, not chopped) of a grey, bilevel or JPEG file that
// libtiff wrote.
StoredImage StoredByLibtiff(const std::string& path);

// The fixtures folder of real files, or nullopt when it is absent.
std::optional<std::string> FixturesDir();

}  // namespace testing_support
