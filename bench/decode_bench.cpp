// Strip decoding speed against libtiff: the same strips of the same libtiff-written
// files, decoded by our decoders from memory and by TIFFReadEncodedStrip.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "strip/byte_io.h"
#include "strip/ccitt.h"
#include "strip/lzw.h"
#include "tiff/imgwork.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TiffCloser {
    void operator()(TIFF* tif) const {
        if (tif != nullptr) TIFFClose(tif);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct Image {
    std::uint32_t width, height, rowsPerStrip;
    std::uint16_t samples, bits, photometric, compression;
    std::uint32_t t4Options = 0;
    Bytes pixels;
    std::size_t RowBytes() const { return (std::size_t{width} * samples * bits + 7) / 8; }
};

bool WriteImage(const std::string& path, const Image& image) {
    TiffPtr tif(TIFFOpen(path.c_str(), "w"));
    if (!tif) return false;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, image.compression);
    if (image.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, image.t4Options);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, image.rowsPerStrip);
    const std::size_t rowBytes = image.RowBytes();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        Bytes row(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                  image.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
    }
    return true;
}

std::uint32_t NextRandom(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A smooth photograph-like grey picture with sensor noise.
Image PhotoGrey() {
    Image image{2048, 2048, 8, 1, 8, 1, COMPRESSION_LZW, 0, {}};
    image.pixels.resize(image.RowBytes() * image.height);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint32_t base = (x * 3 + y * 2) / 32 + ((x / 256 + y / 256) % 2) * 60;
            image.pixels[std::size_t{y} * image.width + x] = static_cast<std::uint8_t>(base + NextRandom(seed) % 4);
        }
    return image;
}

// A screenshot-like RGB picture: flat panels, a few gradients, text-like specks.
Image ScreenRgb() {
    Image image{1280, 1024, 16, 3, 8, 2, COMPRESSION_LZW, 0, {}};
    image.pixels.resize(image.RowBytes() * image.height);
    std::uint32_t seed = 777;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 3];
            const bool panel = (x / 160 + y / 128) % 3 == 0;
            const bool speck = (y % 20) < 12 && (x % 9) < 2 && NextRandom(seed) % 3 == 0;
            p[0] = speck ? 0 : panel ? 240 : static_cast<std::uint8_t>(x / 5);
            p[1] = speck ? 0 : panel ? 240 : static_cast<std::uint8_t>(y / 4);
            p[2] = speck ? 0 : panel ? 250 : 128;
        }
    return image;
}

// Noise that LZW cannot shrink: nearly every code is a one- or two-byte string and the
// table fills and is cleared again every few thousand codes.
Image NoiseRgb() {
    Image image{1024, 1024, 16, 3, 8, 2, COMPRESSION_LZW, 0, {}};
    image.pixels.resize(image.RowBytes() * image.height);
    std::uint32_t seed = 99991;
    for (std::uint8_t& byte : image.pixels) byte = static_cast<std::uint8_t>(NextRandom(seed) >> 24);
    return image;
}

// A fax page of typed text: margins, lines of words made of narrow strokes, blank
// gaps between lines and paragraphs.
Image FaxPage(std::uint32_t t4Options) {
    Image image{1728, 2200, 64, 1, 1, 0, COMPRESSION_CCITTFAX3, t4Options, {}};
    image.pixels.assign(image.RowBytes() * image.height, 0);
    std::uint32_t seed = 4242;
    const std::uint32_t left = 150, right = image.width - 150;
    for (std::uint32_t top = 150; top + 24 < image.height - 150; top += 40) {
        if (NextRandom(seed) % 9 == 0) continue;   // paragraph gap
        const std::uint32_t lineEnd = right - NextRandom(seed) % 300;
        std::uint32_t wordStart = left;
        while (wordStart < lineEnd) {
            const std::uint32_t wordEnd = std::min(lineEnd, wordStart + 30 + NextRandom(seed) % 90);
            for (std::uint32_t y = top; y < top + 24; ++y) {
                std::uint32_t seedRow = seed ^ (y - top) * 2654435761u;
                for (std::uint32_t x = wordStart; x < wordEnd;) {
                    x += 2 + NextRandom(seedRow) % 6;
                    const std::uint32_t stroke = 1 + NextRandom(seedRow) % 3;
                    for (std::uint32_t i = 0; i < stroke && x < wordEnd; ++i, ++x)
                        image.pixels[std::size_t{y} * image.RowBytes() + x / 8] |=
                            static_cast<std::uint8_t>(0x80u >> (x % 8));
                }
            }
            NextRandom(seed);
            wordStart = wordEnd + 12 + NextRandom(seed) % 10;
        }
    }
    return image;
}

struct Prepared {
    std::string path;
    Image image;
    std::vector<Bytes> rawStrips;
    std::vector<std::uint32_t> stripRows;
};

bool Prepare(Prepared& p) {
    if (!WriteImage(p.path, p.image)) return false;
    TiffPtr tif(TIFFOpen(p.path.c_str(), "r"));
    if (!tif) return false;
    const std::uint32_t n = TIFFNumberOfStrips(tif.get());
    for (std::uint32_t s = 0; s < n; ++s) {
        const tmsize_t size = TIFFRawStripSize(tif.get(), s);
        Bytes raw(static_cast<std::size_t>(size));
        if (TIFFReadRawStrip(tif.get(), s, raw.data(), size) != size) return false;
        p.rawStrips.push_back(std::move(raw));
        const std::uint32_t first = s * p.image.rowsPerStrip;
        p.stripRows.push_back(std::min(p.image.rowsPerStrip, p.image.height - first));
    }
    return true;
}

std::size_t DecodedSize(const Prepared& p) { return p.image.RowBytes() * p.image.height; }

void OursLzw(benchmark::State& state, const Prepared& p) {
    imgwork::ImgContext ctx;
    if (!imgwork::AllocateLzwTable(ctx)) {
        state.SkipWithError("no table");
        return;
    }
    Bytes out(p.image.RowBytes() * p.image.rowsPerStrip);
    for (auto _ : state) {
        for (std::size_t s = 0; s < p.rawStrips.size(); ++s) {
            imgwork::PlainSource source(p.rawStrips[s].data(), p.rawStrips[s].size());
            imgwork::MemorySink sink(out.data(), p.image.RowBytes() * p.stripRows[s]);
            if (imgwork::DecodeLzw(*ctx.work->lzwTable, source, sink) != imgwork::DecodeStatus::ok) {
                state.SkipWithError("decoding failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DecodedSize(p)));
}

void OursGroup3(benchmark::State& state, const Prepared& p) {
    imgwork::ImgContext ctx;
    imgwork::TIFFIMG handle;
    handle.ctx = &ctx;
    handle.imageWidth = static_cast<std::uint16_t>(p.image.width);
    handle.rowsPerStrip = p.image.rowsPerStrip;
    ctx.work->blackRunByte = 0xFF;
    if (imgwork::BuildHuffmanTables(handle) != 0) {
        state.SkipWithError("no tables");
        return;
    }
    Bytes out(p.image.RowBytes() * p.image.rowsPerStrip);
    for (auto _ : state) {
        for (std::size_t s = 0; s < p.rawStrips.size(); ++s) {
            imgwork::PlainSource source(p.rawStrips[s].data(), p.rawStrips[s].size());
            imgwork::MemorySink sink(out.data(), p.image.RowBytes() * p.stripRows[s]);
            const auto count = static_cast<std::uint32_t>(p.rawStrips[s].size());
            if (imgwork::DecodeGroup3(handle, source, sink, count) != 0 || !sink.Full()) {
                state.SkipWithError("decoding failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DecodedSize(p)));
}

void Libtiff(benchmark::State& state, const Prepared& p) {
    TiffPtr tif(TIFFOpen(p.path.c_str(), "r"));
    if (!tif) {
        state.SkipWithError("libtiff cannot open");
        return;
    }
    Bytes out(p.image.RowBytes() * p.image.rowsPerStrip);
    const auto n = static_cast<std::uint32_t>(p.rawStrips.size());
    for (auto _ : state) {
        for (std::uint32_t s = 0; s < n; ++s)
            if (TIFFReadEncodedStrip(tif.get(), s, out.data(), static_cast<tmsize_t>(out.size())) < 0) {
                state.SkipWithError("libtiff failed");
                return;
            }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DecodedSize(p)));
}

// Ours and libtiff must agree before their speeds mean anything.
bool DecodersAgree(const Prepared& p, bool fax) {
    TiffPtr tif(TIFFOpen(p.path.c_str(), "r"));
    imgwork::ImgContext ctx;
    imgwork::TIFFIMG handle;
    handle.ctx = &ctx;
    handle.imageWidth = static_cast<std::uint16_t>(p.image.width);
    handle.rowsPerStrip = p.image.rowsPerStrip;
    ctx.work->blackRunByte = 0xFF;
    if (!tif || !imgwork::AllocateLzwTable(ctx) || imgwork::BuildHuffmanTables(handle) != 0) return false;
    for (std::size_t s = 0; s < p.rawStrips.size(); ++s) {
        const std::size_t size = p.image.RowBytes() * p.stripRows[s];
        Bytes ours(size), theirs(size);
        imgwork::PlainSource source(p.rawStrips[s].data(), p.rawStrips[s].size());
        imgwork::MemorySink sink(ours.data(), size);
        if (fax) imgwork::DecodeGroup3(handle, source, sink, static_cast<std::uint32_t>(p.rawStrips[s].size()));
        else imgwork::DecodeLzw(*ctx.work->lzwTable, source, sink);
        if (TIFFReadEncodedStrip(tif.get(), static_cast<std::uint32_t>(s), theirs.data(), static_cast<tmsize_t>(size)) < 0)
            return false;
        if (ours != theirs) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixfeed-bench-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return 1;
    const std::string dir = name.data();

    std::vector<Prepared> files;
    files.push_back({dir + "/photo-grey-lzw.tif", PhotoGrey(), {}, {}});
    files.push_back({dir + "/screen-rgb-lzw.tif", ScreenRgb(), {}, {}});
    files.push_back({dir + "/noise-rgb-lzw.tif", NoiseRgb(), {}, {}});
    files.push_back({dir + "/fax-page-g3.tif", FaxPage(0), {}, {}});
    files.push_back({dir + "/fax-page-g3-fill.tif", FaxPage(4), {}, {}});
    int status = 0;
    for (Prepared& p : files) {
        const bool fax = p.image.compression == COMPRESSION_CCITTFAX3;
        if (!Prepare(p) || !DecodersAgree(p, fax)) {
            std::fprintf(stderr, "%s: set-up failed or decoders disagree\n", p.path.c_str());
            status = 1;
            continue;
        }
        std::size_t raw = 0;
        for (const Bytes& b : p.rawStrips) raw += b.size();
        const std::string label = std::filesystem::path(p.path).stem().string() + " (" +
                                  std::to_string(p.rawStrips.size()) + " strips, " + std::to_string(raw) +
                                  " bytes coded, " + std::to_string(DecodedSize(p)) + " decoded)";
        benchmark::RegisterBenchmark(("pixfeed/" + label).c_str(), fax ? OursGroup3 : OursLzw, std::cref(p));
        benchmark::RegisterBenchmark(("libtiff/" + label).c_str(), Libtiff, std::cref(p));
    }
    if (status == 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
