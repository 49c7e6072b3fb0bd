#include "tests/support/tiff_files.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixfeed-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    char* made = ::mkdtemp(buffer.data());
    if (made == nullptr) {
        ADD_FAILURE() << "cannot create a scratch folder";
        return;
    }
    path_ = made;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

namespace {
struct TiffCloser {
    void operator()(TIFF* tif) const {
        if (tif != nullptr) TIFFClose(tif);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
}  // namespace

LibtiffImage PatternImage(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                          std::uint16_t photometric, std::uint32_t seed) {
    LibtiffImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = bits;
    image.samplesPerPixel = samples;
    image.photometric = photometric;
    image.pixels = PatternBytes(std::size_t{image.RowBytes()} * height, seed);
    return image;
}

bool WriteWithLibtiff(const std::string& path, const LibtiffImage& image) {
    const char* mode = image.bigTiff ? (image.bigEndian ? "w8b" : "w8l") : (image.bigEndian ? "wb" : "wl");
    TiffPtr tif(TIFFOpen(path.c_str(), mode));
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot create " << path;
        return false;
    }
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, image.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, image.compression);
    if (image.fillOrder != 1) TIFFSetField(t, TIFFTAG_FILLORDER, image.fillOrder);
    if (image.predictor != 0) TIFFSetField(t, TIFFTAG_PREDICTOR, image.predictor);
    if (image.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, image.t4Options);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, image.rowsPerStrip != 0 ? image.rowsPerStrip : image.height);
    if (!image.extraSamples.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(image.extraSamples.size()),
                     image.extraSamples.data());
    if (!image.colorMap.empty()) {
        std::size_t n = image.colorMap.size() / 3;
        std::vector<std::uint16_t> map = image.colorMap;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (image.xResolution) TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(*image.xResolution));
    if (image.yResolution) TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(*image.yResolution));
    if (image.maxSampleValue) TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, *image.maxSampleValue);
    if (image.exifIfd) TIFFSetField(t, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(*image.exifIfd));

    if (image.sampleFormat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, *image.sampleFormat);
    if (image.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, *image.orientation);
    if (!image.iccProfile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(image.iccProfile.size()), image.iccProfile.data());
    if (image.moreTags) image.moreTags(t);

    const std::uint32_t rowBytes = image.RowBytes();
    if (image.pixels.size() < static_cast<std::size_t>(rowBytes) * image.height) {
        ADD_FAILURE() << "test image has too few pixel bytes";
        return false;
    }
    const bool planes = image.planar == PLANARCONFIG_SEPARATE && image.samplesPerPixel > 1;
    const std::uint32_t sampleBytes = image.bitsPerSample / 8;
    if (planes && image.bitsPerSample % 8 != 0) {
        ADD_FAILURE() << "separate planes of packed samples are not written";
        return false;
    }
    // Sample s of the pixels x0 .. x0 + n - 1 of row y (all samples when chunky).
    auto take = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t n, int s, std::uint8_t* out) {
        const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        if (s < 0) {
            const std::size_t bits = std::size_t{image.bitsPerSample} * image.samplesPerPixel;
            std::copy_n(row + x0 * bits / 8, (n * bits + 7) / 8, out);
            return;
        }
        const std::size_t pixelBytes = std::size_t{sampleBytes} * image.samplesPerPixel;
        for (std::uint32_t x = 0; x < n; ++x)
            std::copy_n(row + (x0 + x) * pixelBytes + s * sampleBytes, sampleBytes, out + std::size_t{x} * sampleBytes);
    };
    const int planeCount = planes ? image.samplesPerPixel : 1;
    if (image.tileWidth != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, image.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, image.tileLength);
        Bytes tile(static_cast<std::size_t>(TIFFTileSize(t)), 0);
        const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(t));
        for (int s = 0; s < planeCount; ++s)
            for (std::uint32_t y0 = 0; y0 < image.height; y0 += image.tileLength)
                for (std::uint32_t x0 = 0; x0 < image.width; x0 += image.tileWidth) {
                    std::fill(tile.begin(), tile.end(), 0);
                    const std::uint32_t n = std::min(image.tileWidth, image.width - x0);
                    for (std::uint32_t y = y0; y < std::min(y0 + image.tileLength, image.height); ++y)
                        take(y, x0, n, planes ? s : -1, tile.data() + (y - y0) * tileRow);
                    if (TIFFWriteTile(t, tile.data(), x0, y0, 0, static_cast<std::uint16_t>(s)) < 0) {
                        ADD_FAILURE() << "libtiff cannot write a tile";
                        return false;
                    }
                }
        return true;
    }
    Bytes row(planes ? std::size_t{image.width} * sampleBytes : rowBytes);
    for (int s = 0; s < planeCount; ++s)
        for (std::uint32_t y = 0; y < image.height; ++y) {
            take(y, 0, image.width, planes ? s : -1, row.data());
            if (TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(s)) < 0) {
                ADD_FAILURE() << "libtiff cannot write row " << y;
                return false;
            }
        }
    return true;
}

LibtiffImage ReadWithLibtiff(const std::string& path) {
    LibtiffImage image;
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return image;
    }
    TIFF* t = tif.get();
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &image.bitsPerSample);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &image.samplesPerPixel);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &image.photometric);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // JPEG's YCbCr as libtiff delivers it when asked, in RGB.
    if (compression == COMPRESSION_JPEG && image.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        image.photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount != 0)
        image.extraSamples.assign(extra, extra + extraCount);
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (image.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        const std::size_t n = std::size_t{1} << image.bitsPerSample;
        image.colorMap.insert(image.colorMap.end(), red, red + n);
        image.colorMap.insert(image.colorMap.end(), green, green + n);
        image.colorMap.insert(image.colorMap.end(), blue, blue + n);
    }
    float resolution = 0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &resolution)) image.xResolution = resolution;
    if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &resolution)) image.yResolution = resolution;

    const std::uint32_t rowBytes = image.RowBytes();
    Bytes pixels(static_cast<std::size_t>(rowBytes) * image.height, 0);
    const bool planes = planar == PLANARCONFIG_SEPARATE && image.samplesPerPixel > 1;
    const int planeCount = planes ? image.samplesPerPixel : 1;
    const std::size_t sampleBytes = image.bitsPerSample / 8;
    // Piece rows of plane s (or all samples) back into the chunky rows.
    auto put = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t n, int s, const std::uint8_t* in) {
        std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        if (s < 0) {
            const std::size_t bits = std::size_t{image.bitsPerSample} * image.samplesPerPixel;
            std::copy_n(in, (n * bits + 7) / 8, row + x0 * bits / 8);
            return;
        }
        const std::size_t pixelBytes = sampleBytes * image.samplesPerPixel;
        for (std::uint32_t x = 0; x < n; ++x)
            std::copy_n(in + x * sampleBytes, sampleBytes, row + (x0 + x) * pixelBytes + s * sampleBytes);
    };
    if (TIFFIsTiled(t)) {
        std::uint32_t tw = 0, tl = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        Bytes tile(static_cast<std::size_t>(TIFFTileSize(t)));
        const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(t));
        for (int s = 0; s < planeCount; ++s)
            for (std::uint32_t y0 = 0; y0 < image.height; y0 += tl)
                for (std::uint32_t x0 = 0; x0 < image.width; x0 += tw) {
                    if (TIFFReadTile(t, tile.data(), x0, y0, 0, static_cast<std::uint16_t>(s)) < 0) {
                        ADD_FAILURE() << "libtiff cannot read a tile of " << path;
                        return {};
                    }
                    for (std::uint32_t y = y0; y < std::min(y0 + tl, image.height); ++y)
                        put(y, x0, std::min(tw, image.width - x0), planes ? s : -1, tile.data() + (y - y0) * tileRow);
                }
    } else {
        Bytes row(static_cast<std::size_t>(TIFFScanlineSize(t)));
        for (int s = 0; s < planeCount; ++s)
            for (std::uint32_t y = 0; y < image.height; ++y) {
                if (TIFFReadScanline(t, row.data(), y, static_cast<std::uint16_t>(s)) < 0) {
                    ADD_FAILURE() << "libtiff cannot read row " << y << " of " << path;
                    return {};
                }
                put(y, 0, image.width, planes ? s : -1, row.data());
            }
    }
    image.pixels = std::move(pixels);
    return image;
}

std::vector<Bytes> ReadRowsWithLibtiff(const std::string& path) {
    std::vector<Bytes> rows;
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return rows;
    }
    std::uint32_t height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t size = TIFFScanlineSize(tif.get());
    for (std::uint32_t y = 0; y < height; ++y) {
        Bytes row(static_cast<std::size_t>(size));
        if (TIFFReadScanline(tif.get(), row.data(), y, 0) < 0) {
            ADD_FAILURE() << "libtiff cannot read row " << y;
            break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Bytes PatternBytes(std::size_t count, std::uint32_t seed) {
    Bytes out(count);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 7);
    }
    return out;
}

TiffBuilder::TiffBuilder(bool bigEndian, bool bigTiff) : big_(bigEndian), bigTiff_(bigTiff) {}

void TiffBuilder::Put16(Bytes& out, std::uint16_t v) const {
    if (big_) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    } else {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

void TiffBuilder::Put32(Bytes& out, std::uint32_t v) const {
    if (big_) {
        Put16(out, static_cast<std::uint16_t>(v >> 16));
        Put16(out, static_cast<std::uint16_t>(v));
    } else {
        Put16(out, static_cast<std::uint16_t>(v));
        Put16(out, static_cast<std::uint16_t>(v >> 16));
    }
}

void TiffBuilder::Put64(Bytes& out, std::uint64_t v) const {
    if (big_) {
        Put32(out, static_cast<std::uint32_t>(v >> 32));
        Put32(out, static_cast<std::uint32_t>(v));
    } else {
        Put32(out, static_cast<std::uint32_t>(v));
        Put32(out, static_cast<std::uint32_t>(v >> 32));
    }
}

static std::size_t TypeSize(std::uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 1;
    }
}

TiffBuilder& TiffBuilder::Entry(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values,
                                std::optional<std::uint32_t> count) {
    Pending p{tag, type, 0, {}, false, 0};
    const std::size_t size = TypeSize(type);
    const bool pairs = type == 5 || type == 10;
    p.count = count.value_or(static_cast<std::uint32_t>(pairs ? values.size() / 2 : values.size()));
    for (std::uint32_t v : values) {
        if (size == 1) p.valueBytes.push_back(static_cast<std::uint8_t>(v));
        else if (size == 2) Put16(p.valueBytes, static_cast<std::uint16_t>(v));
        else Put32(p.valueBytes, v);  // 4-byte values and each half of a pair
    }
    entries_.push_back(std::move(p));
    return *this;
}

TiffBuilder& TiffBuilder::Entry8(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint64_t>& values) {
    Pending p{tag, type, values.size(), {}, false, 0};
    for (std::uint64_t v : values) Put64(p.valueBytes, v);
    entries_.push_back(std::move(p));
    return *this;
}

TiffBuilder& TiffBuilder::RawEntry(std::uint16_t tag, std::uint16_t type, std::uint64_t count,
                                   std::uint64_t valueField) {
    entries_.push_back(Pending{tag, type, count, {}, true, valueField});
    return *this;
}

std::uint32_t TiffBuilder::Data(const Bytes& bytes) {
    std::uint32_t at = HeaderSize() + static_cast<std::uint32_t>(data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return at;
}

TiffBuilder& TiffBuilder::DirectoryAt(std::uint64_t offset) {
    dirAt_ = offset;
    return *this;
}

TiffBuilder& TiffBuilder::NextDirectory(std::uint64_t offset) {
    next_ = offset;
    return *this;
}

TiffBuilder& TiffBuilder::ClaimEntryCount(std::uint64_t count) {
    claimedCount_ = count;
    return *this;
}

TiffBuilder& TiffBuilder::ClaimOffsetSize(std::uint16_t size) {
    offsetSize_ = size;
    return *this;
}

Bytes TiffBuilder::Build() const {
    Bytes out;
    out.push_back(big_ ? 'M' : 'I');
    out.push_back(big_ ? 'M' : 'I');
    Put16(out, bigTiff_ ? 43 : 42);
    std::uint64_t dir = dirAt_.value_or(HeaderSize() + data_.size());
    if (dir % 2 != 0 && !dirAt_) ++dir;
    if (bigTiff_) {
        Put16(out, offsetSize_);
        Put16(out, 0);
        Put64(out, dir);
    } else {
        Put32(out, static_cast<std::uint32_t>(dir));
    }
    out.insert(out.end(), data_.begin(), data_.end());
    // A directory placed past the data (or beyond 32 bits) is left out, as a lie.
    if (dir < out.size()) ADD_FAILURE() << "TiffBuilder: the directory would overwrite the data";
    if (dir > UINT32_MAX) dir = out.size();
    out.resize(dir, 0);

    const std::size_t countSize = bigTiff_ ? 8 : 2;
    const std::size_t entrySize = bigTiff_ ? 20 : 12;
    const std::size_t fieldSize = bigTiff_ ? 8 : 4;
    // Out-of-line values go right after the directory.
    const std::uint64_t valuesAt = dir + countSize + entrySize * entries_.size() + fieldSize;
    Bytes tail;
    Bytes directory;
    const std::uint64_t count = claimedCount_.value_or(entries_.size());
    if (bigTiff_) Put64(directory, count);
    else Put16(directory, static_cast<std::uint16_t>(count));
    for (const Pending& p : entries_) {
        Put16(directory, p.tag);
        Put16(directory, p.type);
        if (bigTiff_) Put64(directory, p.count);
        else Put32(directory, static_cast<std::uint32_t>(p.count));
        const bool neverInline = !bigTiff_ && (p.type == 5 || p.type == 10 || p.type == 12);
        if (p.raw) {
            if (bigTiff_) Put64(directory, p.rawField);
            else Put32(directory, static_cast<std::uint32_t>(p.rawField));
        } else if (p.valueBytes.size() <= fieldSize && !neverInline) {
            Bytes field = p.valueBytes;
            field.resize(fieldSize, 0);
            directory.insert(directory.end(), field.begin(), field.end());
        } else {
            const std::uint64_t at = valuesAt + tail.size();
            if (bigTiff_) Put64(directory, at);
            else Put32(directory, static_cast<std::uint32_t>(at));
            tail.insert(tail.end(), p.valueBytes.begin(), p.valueBytes.end());
            if (tail.size() % 2 != 0) tail.push_back(0);
        }
    }
    if (bigTiff_) Put64(directory, next_);
    else Put32(directory, static_cast<std::uint32_t>(next_));
    out.insert(out.end(), directory.begin(), directory.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes TiffBuilder::BuildMacBinary() const {
    Bytes out(128, 0);
    out[0] = 0;  // a MacBinary header starts with a zero byte
    out[1] = 9;
    const char name[] = "IMAGE.TIF";
    std::copy(name, name + 9, out.begin() + 2);
    Bytes file = Build();
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

Bytes StoredImage::Build() const {
    auto build = [&](std::uint32_t at) {
        TiffBuilder b;
        std::vector<std::uint32_t> offsets, counts;
        for (const Bytes& strip : strips) {
            offsets.push_back(at);
            counts.push_back(static_cast<std::uint32_t>(strip.size()));
            at += counts.back();
        }
        for (const auto& [tag, values] : shorts) {
            if (tag == 273 || tag == 324) b.Entry(tag, 4, offsets);
            else if (tag == 279 || tag == 325) b.Entry(tag, 4, counts);
            else b.Entry(tag, 3, values);
        }
        if (!tables.empty()) b.Entry(347, 7, std::vector<std::uint32_t>(tables.begin(), tables.end()));
        if (interchange && !strips.empty()) b.Entry(513, 4, {offsets[0]}).Entry(514, 4, {counts[0]});
        return b.Build();
    };
    // The offsets take as many bytes whatever their values.
    Bytes file = build(static_cast<std::uint32_t>(build(0).size()));
    for (const Bytes& strip : strips) file.insert(file.end(), strip.begin(), strip.end());
    return file;
}

std::vector<NamedImage> WideDeclaredImages(std::uint8_t fill) {
    Bytes runs;
    for (int i = 0; i < 100; ++i) runs.insert(runs.end(), {0x81, fill});
    StoredImage wide;
    wide.shorts = {{256, {1}}, {257, {60000}}, {258, {10}},   {259, {32773}}, {262, {1}},
                   {273, {}},  {277, {8001}},  {278, {60000}}, {279, {}}};
    wide.strips = {runs};
    // Nine strips of 7,000 rows on the same runs, which workers may decode ahead.
    StoredImage strips = wide;
    strips.shorts[7].second = {7000};
    strips.strips.assign(9, runs);
    // Uncompressed, with no counts: each strip is taken as its rows, and the file ends
    // 200 bytes into them.
    StoredImage plain;
    plain.shorts = {{256, {1}}, {257, {60000}}, {258, {10}}, {259, {1}}, {262, {1}}, {273, {}}, {277, {8001}}, {278, {60000}}};
    plain.strips = {Bytes(200, fill)};
    StoredImage tiled;
    tiled.shorts = {{256, {1}},    {257, {60000}}, {258, {10}}, {259, {32773}}, {262, {1}},
                    {277, {8001}}, {322, {16}},    {323, {60000}}, {324, {}},   {325, {}}};
    tiled.strips = {runs};
    StoredImage planes;
    planes.shorts = {{256, {16}}, {257, {60000}}, {258, {10}},   {259, {32773}}, {262, {2}},
                     {273, {}},   {277, {3}},     {278, {60000}}, {279, {}},      {284, {2}}};
    planes.strips = {runs, runs, runs};
    return {{"wide samples", wide},   {"wide samples in strips of 7,000 rows", strips},
            {"a wide tile", tiled},   {"planes", planes},
            {"uncompressed wide samples without counts", plain}};
}

StoredImage StoredByLibtiff(const std::string& path) {
    StoredImage image;
    // "c": the strips as stored, not chopped into smaller ones.
    TIFF* tif = TIFFOpen(path.c_str(), "rc");
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff cannot read " << path;
        return image;
    }
    std::uint32_t width = 0, height = 0, rows = 0;
    std::uint16_t bits = 0, samples = 0, photometric = 0, compression = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    image.shorts = {{256, {width}}, {257, {height}}, {258, {bits}}, {259, {compression}}, {262, {photometric}},
                    {273, {}},      {277, {samples}}, {278, {rows}}, {279, {}}};
    std::uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && count > 0) {
        const auto* t = static_cast<const std::uint8_t*>(tables);
        image.tables.assign(t, t + count);
    }
    for (std::uint32_t k = 0; k < TIFFNumberOfStrips(tif); ++k) {
        Bytes strip(static_cast<std::size_t>(TIFFRawStripSize(tif, k)));
        TIFFReadRawStrip(tif, k, strip.data(), static_cast<tmsize_t>(strip.size()));
        image.strips.push_back(strip);
    }
    TIFFClose(tif);
    return image;
}

std::optional<std::string> FixturesDir() {
    std::string dir = PIXFEED_FIXTURES_DIR;
    std::error_code ignored;
    if (std::filesystem::is_directory(dir, ignored)) return dir;
    return std::nullopt;
}

}  // namespace testing_support
