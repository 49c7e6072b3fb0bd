// Strip decoding speed against libtiff: the same strips of the same libtiff-written
// files, decoded by our decoders from memory and by TIFFReadEncodedStrip; JPEG XL, which
// libtiff lacks, against libjxl's own decoder.
#include <benchmark/benchmark.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/jbig.h"
#include "codec/jxl.h"
#include "codec/lerc.h"
#include "codec/lzma.h"
#include "codec/webp.h"
#include "codec/zstd.h"
#include "strip/byte_io.h"
#include "codec/ccitt.h"
#include "codec/ccitt2d.h"
#include "strip/decoder_state.h"
#include "codec/deflate.h"
#include "codec/jpeg.h"
#include "codec/lzw.h"
#include "codec/next.h"
#include "codec/pixarlog.h"
#include "codec/sgilog.h"
#include "codec/sgilog24.h"
#include "codec/thunderscan.h"
#include "tiff/imgwork.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Deleter for TiffPtr. For a file opened for writing, TIFFClose also writes out what is still
// buffered and the directory, so the file that WriteImage builds is complete on disk only once its
// TiffPtr has gone out of scope.
struct TiffCloser {
    void operator()(TIFF* tif) const {
        if (tif != nullptr) TIFFClose(tif);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// One test picture with the tags it is to be written with. It is filled by position in braces, so
// the order of the first members matters, and a new one belongs at the end with a default. The
// picture itself sits in one of pixels, raw or xyz, and WriteImage picks its path by which of them
// applies.
struct Image {
    std::uint32_t width, height, rowsPerStrip;
    std::uint16_t samples, bits, photometric, compression;
    // Goes out as Group3Options: bit 0 (value 1) asks for two-dimensional rows, bit 2 (value 4)
    // for fill bits before the end-of-line codes. It is written just for COMPRESSION_CCITTFAX3.
    std::uint32_t t4Options = 0;
    // Rows from the top down, RowBytes() each, with no padding beyond the last byte of a row.
    Bytes pixels;
    std::uint16_t predictor = 0;   // 0: no Predictor tag
    bool lossless = false;         // WebP
    int lercWrapping = 0;          // LERC: 1 Deflate, 2 ZSTD around the blob
    std::vector<Bytes> raw = {};   // strips written as they stand (formats libtiff cannot write)
    std::vector<float> xyz = {};   // SGILog: CIE XYZ for libtiff's writer; the rows read as 8-bit RGB
    // Rounds up to whole bytes: 1728 one-bit pixels give 216 bytes, 1280 RGB pixels give 3840.
    // Starting from size_t keeps the product out of 32-bit arithmetic. For SGILog images it
    // describes the 8-bit RGB that is decoded, not the floats that are written.
    std::size_t RowBytes() const { return (std::size_t{width} * samples * bits + 7) / 8; }
};

// Sets the tags, then takes the first path that fits: ready-made strips, XYZ floats for SGILog,
// one whole strip for JBIG, or pixel rows one by one. False means that libtiff could not open the
// file or refused some of the data.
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
    // Comes before the tags below that belong to one codec (Group3Options, Predictor, the WebP,
    // LERC and JPEG settings), because libtiff knows those only after the compression has been
    // chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, image.compression);
    if (image.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, image.t4Options);
    if (image.predictor != 0) TIFFSetField(t, TIFFTAG_PREDICTOR, image.predictor);
    if (image.lossless) TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1);
    if (image.lercWrapping != 0) TIFFSetField(t, TIFFTAG_LERC_ADD_COMPRESSION, image.lercWrapping);
    // With 2 by 2 sampling a row of JPEG blocks covers 16 picture rows, so rowsPerStrip must be a
    // multiple of 16 unless a single strip holds the picture.
    if (image.photometric == PHOTOMETRIC_YCBCR) {
        // RGB rows in, YCbCr sampled 2 by 2 in the file, as tiffcp -c jpeg writes.
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, image.rowsPerStrip);
    // The strips are stored byte for byte without passing through an encoder, which lets files
    // exist in compressions that libtiff can only read or does not know. The index in raw is the
    // strip number.
    for (std::size_t s = 0; s < image.raw.size(); ++s)
        if (TIFFWriteRawStrip(t, static_cast<std::uint32_t>(s), const_cast<std::uint8_t*>(image.raw[s].data()),
                              static_cast<tmsize_t>(image.raw[s].size())) < 0)
            return false;
    // An image with raw strips is finished here. Its pixels may be empty, and the row loop further
    // down would read from them.
    if (!image.raw.empty()) return true;
    if (image.compression == COMPRESSION_SGILOG || image.compression == COMPRESSION_SGILOG24) {
        TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        // Replaces the 8 bits set above: the writer takes three 32-bit floats for a pixel, while
        // image.bits goes on describing the decoded 8-bit samples.
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        for (std::uint32_t y = 0; y < image.height; ++y)
            if (TIFFWriteScanline(t, const_cast<float*>(image.xyz.data() + std::size_t{y} * image.width * 3), y, 0) < 0)
                return false;
        return true;
    }
    const std::size_t rowBytes = image.RowBytes();
    // Tells the codec that the 32-bit samples are floats rather than integers; the PixarLog
    // encoder chooses its input format from this and the bit depth.
    if (image.bits == 32) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    // libtiff writes JBIG as one strip, whole.
    if (image.compression == COMPRESSION_JBIG)
        return TIFFWriteEncodedStrip(t, 0, const_cast<std::uint8_t*>(image.pixels.data()),
                                     static_cast<tmsize_t>(image.pixels.size())) >= 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // The row is copied because libtiff may change the buffer it is given: horizontal
        // differencing for Predictor 2 is done in place. image.pixels stays as it was made.
        Bytes row(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                  image.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
    }
    return true;
}

// One step of a 32-bit xorshift generator, with the state held by the caller. From a seed other
// than zero it does not reach zero, and from zero it would never leave it. Fixed seeds make the
// pictures, and so the coded sizes, the same in each run.
std::uint32_t NextRandom(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A smooth photograph-like grey picture with sensor noise.
Image PhotoGrey() {
    // Strips of 8 rows hold 8 * 2048 = 16,384 decoded bytes, 256 strips in all.
    Image image{2048, 2048, 8, 1, 8, 1, COMPRESSION_LZW, 0, {}};
    image.pixels.resize(image.RowBytes() * image.height);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // A slow slope plus a checkerboard of 256-pixel squares that differ by 60. The sum may
            // pass 255 and then wraps in the cast: at x = y = 2047 it is 10235 / 32 = 319, stored
            // as 63 before the noise of 0 to 3 is added.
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
            // The random number is drawn last, and only for pixels inside the text pattern (12
            // rows of 20, 2 columns of 9). Reordering these tests would change the sequence and
            // with it the picture. One in three of those pixels or so turns black.
            const bool speck = (y % 20) < 12 && (x % 9) < 2 && NextRandom(seed) % 3 == 0;
            // The divisors spread each gradient over the full byte range: 1279 / 5 and 1023 / 4
            // both come to 255.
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
    // Takes the top byte of each step, so that all 256 values occur and neighbouring bytes have no
    // pattern to code.
    for (std::uint8_t& byte : image.pixels) byte = static_cast<std::uint8_t>(NextRandom(seed) >> 24);
    return image;
}

// The grey photograph as 2-bit NeXT rows: runs where four pixels agree, literal rows
// elsewhere.
Image NextPhoto() {
    const Image grey = PhotoGrey();
    // Compression 32766 is NeXT's. Four pixels share a byte, so a row decodes to 512 bytes and a
    // strip of 64 rows to 32,768.
    Image image{grey.width, grey.height, 64, 1, 2, 1, 32766, 0, {}};
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Row 0 passes this test too, so raw.back() below has a strip to refer to. The coded rows
        // of a strip simply follow one another.
        if (y % image.rowsPerStrip == 0) image.raw.emplace_back();
        Bytes& strip = image.raw.back();
        const std::uint8_t* row = grey.pixels.data() + std::size_t{y} * grey.width;
        // Every fourth row is stored literally whatever it contains, so that the decoder's copying
        // path is measured along with its runs. The code 0x00 announces the row, and 512 packed
        // bytes follow, first pixel in the highest bits. Reading row[x + 3] stays in bounds
        // because the width is a multiple of 4.
        if (y % 4 == 3) {
            strip.push_back(0x00);
            for (std::uint32_t x = 0; x < image.width; x += 4)
                strip.push_back(static_cast<std::uint8_t>((row[x] >> 6) << 6 | (row[x + 1] >> 6) << 4 |
                                                          (row[x + 2] >> 6) << 2 | row[x + 3] >> 6));
            continue;
        }
        for (std::uint32_t x = 0; x < image.width;) {
            const unsigned grey2 = row[x] >> 6;
            std::uint32_t n = 1;
            while (x + n < image.width && n < 63 && row[x + n] >> 6 == grey2) ++n;
            // The grey value goes in the top two bits and the run length, 1 to 63, in the lower
            // six. A run of 100 pixels of grey 2 becomes 0xBF (63 pixels) and 0xA5 (37). As n is
            // at least 1, no run byte equals 0x00 or 0x40, which open literal data in this format.
            // Runs stop at the end of the row.
            strip.push_back(static_cast<std::uint8_t>(grey2 << 6 | n));
            x += n;
        }
    }
    return image;
}

// The grey photograph as 4-bit ThunderScan rows: deltas where they reach, raw pixels
// and runs elsewhere.
Image ThunderScanPhoto() {
    const Image grey = PhotoGrey();
    // Compression 32809 is ThunderScan's. Its codes carry their kind in the top two bits: 00 for a
    // run, 10 for 3-bit deltas, 11 for a raw pixel.
    Image image{grey.width, grey.height, 64, 1, 4, 1, 32809, 0, {}};
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (y % image.rowsPerStrip == 0) image.raw.emplace_back();
        Bytes& strip = image.raw.back();
        const std::uint8_t* row = grey.pixels.data() + std::size_t{y} * grey.width;
        // The decoder starts each row from a last pixel of 0, so the writer must do the same or
        // the first delta or run would be off.
        int last = 0;
        for (std::uint32_t x = 0; x < image.width;) {
            const int v = row[x] >> 4;
            std::uint32_t n = 1;
            while (x + n < image.width && n < 63 && row[x + n] >> 4 == v) ++n;
            // A run repeats the previous pixel, so it can be used only if the value is unchanged.
            // It must also stop short of the row's end: a run that would reach it is written as
            // raw pixels one at a time, each turn of the loop coming back here and failing the
            // test again. The last pixel of a row is therefore raw in every case.
            if (v == last && n > 1 && x + n < image.width) {
                strip.push_back(static_cast<std::uint8_t>(n));
            } else if (v - last >= -3 && v - last <= 3 && v != last + 0 && x + 1 < image.width) {
                const int d = v - last;
                // Two 3-bit deltas fit in this byte. The first is the step, with -3 to -1 stored
                // as 5 to 7, and the second is 4, the code for no pixel. A step of -2 gives 0x80 |
                // 6 << 3 | 4 = 0xB4.
                strip.push_back(static_cast<std::uint8_t>(0x80 | (d < 0 ? d + 8 : d) << 3 | 4));
                n = 1;
            } else {
                // Covers steps larger than 3, the last pixel of a row, and repeated pixels that no
                // run may take. One pixel is coded, so n goes back to 1 whatever was counted
                // above.
                strip.push_back(static_cast<std::uint8_t>(0xC0 | v));
                n = 1;
            }
            last = v;
            x += n;
        }
    }
    return image;
}

// The grey photograph as LogLuv, tinted across the picture, luminance up to 4.
Image LogLuvPhoto() {
    const Image grey = PhotoGrey();
    // Three samples of 8 bits describe what both decoders are to return. Only the top left quarter
    // of the 2048 by 2048 grey picture is used.
    Image image{1024, 1024, 16, 3, 8, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 0, {}};
    image.xyz.resize(std::size_t{image.width} * image.height * 3);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Greys of 0 to 255 become luminances from 0 to just under 4.
            const float lum = static_cast<float>(grey.pixels[std::size_t{y} * grey.width + x]) / 64.0f;
            // Chromaticities run from 0.25 to just under 0.45 in both directions. So cy is not
            // zero when divided by, and 1 - cx - cy stays above 0.1, which keeps Z from going
            // negative.
            const float cx = 0.25f + 0.2f * static_cast<float>(x) / static_cast<float>(image.width);
            const float cy = 0.25f + 0.2f * static_cast<float>(y) / static_cast<float>(image.height);
            float* p = &image.xyz[(std::size_t{y} * image.width + x) * 3];
            // The usual way from chromaticity and luminance to XYZ: X = x / y * Y and Z = (1 - x -
            // y) / y * Y. In the top left corner, where both are 0.25, X equals Y and Z is twice
            // Y.
            p[0] = cx / cy * lum;
            p[1] = lum;
            p[2] = (1.0f - cx - cy) / cy * lum;
        }
    return image;
}

// The image's 8-bit samples as floats from 0 to 1, 32 bits each.
Image FloatsOf(Image image) {
    // The image was passed by value, so the caller's copy keeps its bytes. The floats are stored
    // in the machine's own byte order, which is what libtiff's writer expects.
    Bytes floats(image.pixels.size() * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const float v = static_cast<float>(image.pixels[i]) / 255.0f;
        std::memcpy(floats.data() + 4 * i, &v, 4);
    }
    image.pixels = std::move(floats);
    // Has to change together with the pixels: RowBytes() follows it and grows fourfold, from 3840
    // to 15,360 bytes for a row of 1280 RGB pixels.
    image.bits = 32;
    return image;
}

// A fax page of typed text: margins, lines of words made of narrow strokes, blank
// gaps between lines and paragraphs.
Image FaxPage(std::uint32_t t4Options) {
    // Photometric 0 means that 0 is white, so the zero-filled page is blank and strokes are set
    // bits. 2200 rows in strips of 64 make 35 strips, the last with 24 rows.
    Image image{1728, 2200, 64, 1, 1, 0, COMPRESSION_CCITTFAX3, t4Options, {}};
    image.pixels.assign(image.RowBytes() * image.height, 0);
    std::uint32_t seed = 4242;
    const std::uint32_t left = 150, right = image.width - 150;
    // Each line of text takes 40 rows, 24 of them inked and 16 left blank.
    for (std::uint32_t top = 150; top + 24 < image.height - 150; top += 40) {
        if (NextRandom(seed) % 9 == 0) continue;   // paragraph gap
        // A ragged right margin: the line ends up to 299 pixels before column 1578.
        const std::uint32_t lineEnd = right - NextRandom(seed) % 300;
        std::uint32_t wordStart = left;
        while (wordStart < lineEnd) {
            // Words are 30 to 119 pixels wide, and the last one is cut off at the line's end.
            const std::uint32_t wordEnd = std::min(lineEnd, wordStart + 30 + NextRandom(seed) % 90);
            for (std::uint32_t y = top; y < top + 24; ++y) {
                // Each row of a word has its own generator, derived from the page's and the row
                // number; the product may wrap. The page's own sequence is thus not moved on by
                // the number of strokes drawn.
                std::uint32_t seedRow = seed ^ (y - top) * 2654435761u;
                for (std::uint32_t x = wordStart; x < wordEnd;) {
                    // 2 to 7 white pixels, then 1 to 3 black ones. x moves by at least 2 in each
                    // turn, so the loop ends, and the tests on wordEnd keep strokes inside the
                    // word.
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

// The fax page as CCITT RLEW: libtiff's Modified Huffman rows, each coded alone (in a
// file of one-row strips at `rows`) and padded to 16 bits, a strip each: libtiff's own
// reading of longer RLEW strips keeps to 16 bits of what it fetched ahead, not of the
// strip, and loses rows.
Image RlewPage(const std::string& rows) {
    // Two images come from one page: `page` is coded by libtiff as byte-aligned Modified Huffman,
    // and `image` takes over the coded rows under compression 32771, whose rows end on 16-bit
    // boundaries.
    Image page = FaxPage(0);
    page.compression = COMPRESSION_CCITTRLE;
    page.rowsPerStrip = 1;
    Image image = page;
    image.compression = 32771;
    image.rowsPerStrip = 1;
    // The picture now lives in raw alone; the size fields still describe the decoded page.
    image.pixels.clear();
    if (!WriteImage(rows, page)) return image;
    TiffPtr tif(TIFFOpen(rows.c_str(), "r"));
    if (!tif) return image;
    for (std::uint32_t y = 0; y < page.height; ++y) {
        // Strips of one row make y the strip number as well.
        Bytes row(static_cast<std::size_t>(TIFFRawStripSize(tif.get(), y)));
        if (TIFFReadRawStrip(tif.get(), y, row.data(), static_cast<tmsize_t>(row.size())) < 0) break;
        // Libtiff has already padded the row to a whole byte, so at most one zero byte is needed:
        // 37 bytes become 38, and 38 stay as they are.
        if (row.size() % 2 != 0) row.push_back(0);
        image.raw.push_back(std::move(row));
    }
    return image;
}

// How our side decodes a file's strips.
enum class Kind {
    lzw,
    group3,
    group3TwoD,
    group4,
    deflate,           // whole strips in memory, as ReadStrip holds strips up to 21,503 bytes
    deflateStreamed,   // read from the file in 20,480-byte blocks into the temporary file's window
    jpeg,
    zstd,
    lzma,
    webp,
    lerc,
    jbig,
    next,
    thunderScan,
    pixarLog,
    // The same codec as pixarLog, but decoded to 32-bit floats; Prepare has to correct the file's
    // tags for it.
    pixarLogFloats,
    sgiLog,
    sgiLog24,
    rlew,
    // Measured and checked against libjxl, where all the other kinds go against libtiff.
    jxl,
};

// One file of the benchmark. main gives the path, image and kind; Prepare fills the rest from the
// written file. rawStrips, stripRows and offsets run in parallel, indexed by strip number. The
// benchmarks keep references to these objects, so they must stay where they are until the runs are
// over.
struct Prepared {
    std::string path;
    Image image;
    Kind kind;
    std::vector<Bytes> rawStrips;
    // Rows held by each strip, which is fewer than rowsPerStrip when the last strip is short.
    std::vector<std::uint32_t> stripRows;
    // Where each strip's coded bytes begin in the file. Only the streamed Deflate kind reads from
    // there; the others decode from rawStrips.
    std::vector<std::uint32_t> offsets;
    Bytes tables;   // JPEGTables
};

// Opens the file so that libtiff returns the same pixel format as our decoders, which both the
// comparison and the timing rely on. Returns null if the file cannot be opened.
TiffPtr OpenForDecoding(const Prepared& p) {
    TiffPtr tif(TIFFOpen(p.path.c_str(), "r"));
    if (tif && p.image.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // 8-bit RGB, as libtiff renders LogLuv for display.
    if (tif && (p.kind == Kind::sgiLog || p.kind == Kind::sgiLog24))
        TIFFSetField(tif.get(), TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
    return tif;
}

// Writes the file, then reads its coded strips back, so that our decoders get exactly the bytes
// libtiff will read. Call it once on an entry, before DecodersAgree or any benchmark, since it
// appends to the vectors.
bool Prepare(Prepared& p) {
    if (!WriteImage(p.path, p.image)) return false;
    // libtiff's PixarLog writer states 8 bits whatever it is given; the floats are stated after.
    if (p.kind == Kind::pixarLogFloats) {
        // This handle lives in its own block and is closed before the file is opened again below,
        // so the reading handle sees the new directory. The coded strips themselves are not
        // touched.
        TiffPtr tif(TIFFOpen(p.path.c_str(), "r+"));
        if (!tif || TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 32) != 1 ||
            TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) != 1 || TIFFRewriteDirectory(tif.get()) != 1)
            return false;
    }
    TiffPtr tif(TIFFOpen(p.path.c_str(), "r"));
    if (!tif) return false;
    const std::uint32_t n = TIFFNumberOfStrips(tif.get());
    for (std::uint32_t s = 0; s < n; ++s) {
        const tmsize_t size = TIFFRawStripSize(tif.get(), s);
        Bytes raw(static_cast<std::size_t>(size));
        if (TIFFReadRawStrip(tif.get(), s, raw.data(), size) != size) return false;
        p.rawStrips.push_back(std::move(raw));
        p.offsets.push_back(static_cast<std::uint32_t>(TIFFGetStrileOffset(tif.get(), s)));
        // For the fax page in strips of 64 rows, strip 34 begins at row 2176 and gets min(64, 2200
        // - 2176) = 24 rows.
        const std::uint32_t first = s * p.image.rowsPerStrip;
        p.stripRows.push_back(std::min(p.image.rowsPerStrip, p.image.height - first));
    }
    std::uint32_t tablesSize = 0;
    void* tables = nullptr;
    // Present only in JPEG files whose strips share their tables; otherwise p.tables stays empty.
    // The bytes are copied because the pointer belongs to the TIFF handle, which closes on return.
    if (TIFFGetField(tif.get(), TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables != nullptr)
        p.tables.assign(static_cast<std::uint8_t*>(tables), static_cast<std::uint8_t*>(tables) + tablesSize);
    return true;
}

std::size_t DecodedSize(const Prepared& p) { return p.image.RowBytes() * p.image.height; }

// The temporary file's window without the disk: the decoder writes in place into a
// window of TempWindowSize, which goes out (here: nowhere) whenever it is full.
class WindowSink {
public:
    // Keeps a reference to the caller's window, which must outlive the sink and must not be
    // resized meanwhile. The capacity is the decoded size of the strip, which may be far larger
    // than the window.
    WindowSink(std::vector<std::uint8_t>& window, std::size_t capacity) : window_(window), capacity_(capacity) {}
    // Writes the run in pieces, breaking it where the window ends. In a window of 100 bytes with
    // 90 used, a run of 25 goes in as 10 and then 15 from the start. Whatever exceeds the strip's
    // capacity is dropped, because Room() is then 0 and ends the loop.
    void PutRun(std::uint8_t byte, std::size_t n) {
        for (std::size_t k; n > 0 && (k = std::min(n, Room())) > 0; n -= k) {
            std::fill_n(Next(), k, byte);
            Advance(k);
        }
    }
    void PutBytes(const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t k; n > 0 && (k = std::min(n, Room())) > 0; n -= k, bytes += k) {
            std::copy(bytes, bytes + k, Next());
            Advance(k);
        }
    }
    bool Full() const { return written_ == capacity_; }
    std::size_t Written() const { return written_; }
    // As the temporary file's window: what the strip may still take, and a new start.
    std::uint64_t Left() const { return capacity_ - written_; }
    void Restart() { at_ = written_ = 0; }
    std::uint8_t* Next() const { return window_.data() + at_; }
    // The bytes that can be written at Next() in one piece: up to the window's end or the strip's,
    // whichever is nearer. With a window that is not empty it is 0 only when the strip is full,
    // since at_ stays below the window's size.
    std::size_t Room() const { return std::min(window_.size() - at_, capacity_ - written_); }
    void Advance(std::size_t n) {
        // Keeps at_ and written_ within bounds even if a caller reports more than it had room for.
        n = std::min(n, Room());
        at_ += n;
        written_ += n;
        // Starts the window over, so later output overwrites the earlier bytes. Only written_
        // still tells how much the strip has produced.
        if (at_ == window_.size()) at_ = 0;
    }

private:
    std::vector<std::uint8_t>& window_;
    std::size_t capacity_;
    std::size_t at_ = 0;
    std::size_t written_ = 0;
};

// Our decoding of strip s into out (room for the strip); false when it failed.
class Ours {
public:
    // Readies the decoders' tables and buffers whatever the kind, so that none of this falls into
    // the timed loop. The file is opened as well, so Prepare must have written it. The chain stops
    // at the first failure, and Ready() then reports false.
    explicit Ours(const Prepared& p) : p_(p) {
        // handle_ points into this same object, so a copied or moved Ours would hold a pointer to
        // the old one's context.
        handle_.ctx = &ctx_;
        handle_.imageWidth = static_cast<std::uint16_t>(p.image.width);
        handle_.rowsPerStrip = p.image.rowsPerStrip;
        ready_ = imgwork::AllocateLzwTable(ctx_) && imgwork::BuildHuffmanTables(handle_) == 0 &&
                 lines_.Prepare(static_cast<std::uint16_t>(p.image.width)) && deflate_.Prepare() && jpeg_.Prepare() &&
                 zstd_.Prepare() && lzma_.Prepare() && pixarLog_.Prepare(std::size_t{p.image.width} * p.image.samples, p.kind == Kind::pixarLogFloats) &&
                 sgiLog_.Prepare(static_cast<std::uint16_t>(p.image.width)) &&
                 sgiLog24_.Prepare(static_cast<std::uint16_t>(p.image.width)) && file_.OpenRead(p.path.c_str());
    }
    bool Ready() const { return ready_; }
    // Sets to 0 the limit up to which coded strips are taken whole, so that each Deflate strip
    // goes to the streaming back end. OursBench calls it before the first Decode.
    void StreamEveryDeflateStrip() { deflate_.limits.wholeCoded = 0; }

    bool Decode(std::size_t s, std::uint8_t* out) {
        const Bytes& raw = p_.rawStrips[s];
        // The size of this strip, not of a full one; `out` must have room for it. It also bounds
        // the sink and the tests for a complete strip.
        const std::size_t size = p_.image.RowBytes() * p_.stripRows[s];
        imgwork::PlainSource source(raw.data(), raw.size());
        imgwork::MemorySink sink(out, size);
        switch (p_.kind) {
            case Kind::lzw:
                return imgwork::DecodeLzw(*imgwork::LzwTableOf(ctx_), source, sink) == imgwork::DecodeStatus::ok;
            case Kind::group3:
                // Full() is asked for besides the status, so that a strip which ends without an
                // error but gives too few rows still counts as failed.
                return imgwork::DecodeGroup3(handle_, source, sink, static_cast<std::uint32_t>(raw.size())) == imgwork::DecodeStatus::ok &&
                       sink.Full();
            case Kind::group3TwoD:
            case Kind::group4: {
                imgwork::FaxParams params;
                params.width = static_cast<std::uint16_t>(p_.image.width);
                params.rows = p_.stripRows[s];
                // In these files a black pixel is a set bit, so eight black pixels make the byte
                // 0xFF.
                params.blackRunByte = 0xFF;
                params.t4Options = p_.image.t4Options;
                const auto byteCount = static_cast<std::uint32_t>(raw.size());
                const imgwork::DecodeStatus status =
                    p_.kind == Kind::group4
                        ? imgwork::DecodeGroup4(ctx_, *imgwork::HuffmanTablesOf(ctx_), params, lines_, source, sink, byteCount)
                        : imgwork::DecodeGroup3TwoD(ctx_, *imgwork::HuffmanTablesOf(ctx_), params, lines_, source, sink,
                                                    byteCount);
                return status == imgwork::DecodeStatus::ok && sink.Full();
            }
            case Kind::deflate:
                if (imgwork::DecodeDeflate(deflate_, source, sink) != imgwork::DecodeStatus::ok || !sink.Full())
                    return false;
                // libtiff undoes the predictor too; ours leaves it to the converters,
                // which do it like this.
                if (p_.image.predictor == 2) UndoPredictor(out, size);
                return true;
            case Kind::deflateStreamed: {
                // Seek returns the position reached; anything other than the strip's offset means
                // that the read could not start there.
                if (file_.Seek(p_.offsets[s]) != p_.offsets[s]) return false;
                imgwork::StreamSource stream(file_, block_.data(), block_.size(), static_cast<std::uint32_t>(raw.size()));
                // `out` is not used here: the pixels pass through window_, and for a strip larger
                // than the window only the last part remains. The check is therefore on the number
                // of bytes written.
                WindowSink window(window_, size);
                if (imgwork::DecodeDeflate(deflate_, stream, window) != imgwork::DecodeStatus::ok ||
                    window.Written() != size)
                    return false;
                // Nothing reads window_ afterwards, so this keeps the compiler from treating the
                // decoded bytes as unneeded.
                benchmark::DoNotOptimize(window_.data());
                return true;
            }
            case Kind::zstd:
            case Kind::lzma: {
                const imgwork::DecodeStatus status =
                    p_.kind == Kind::zstd ? imgwork::DecodeStreamedStrip(zstd_, source, sink, size)
                                          : imgwork::DecodeStreamedStrip(lzma_, source, sink, size);
                if (status != imgwork::DecodeStatus::ok || !sink.Full()) return false;
                if (p_.image.predictor == 2) UndoPredictor(out, size);
                return true;
            }
            case Kind::webp: {
                const imgwork::WebpShape shape{p_.image.width, p_.stripRows[s], p_.image.samples};
                return imgwork::DecodeWhole(webp_, source, sink, static_cast<std::uint32_t>(raw.size()), shape) ==
                       imgwork::DecodeStatus::ok;
            }
            case Kind::lerc: {
                imgwork::LercShape shape;
                shape.width = p_.image.width;
                shape.rows = p_.stripRows[s];
                shape.samples = p_.image.samples;
                // A plain cast, so the values of LercWrapping must agree with the numbers in
                // Image: 0 for none, 1 for Deflate, 2 for ZSTD.
                shape.wrapping = static_cast<imgwork::LercWrapping>(p_.image.lercWrapping);
                return imgwork::DecodeWhole(lerc_, source, sink, static_cast<std::uint32_t>(raw.size()), shape) ==
                       imgwork::DecodeStatus::ok;
            }
            case Kind::jbig:
                return imgwork::DecodeWhole(jbig_, source, sink, static_cast<std::uint32_t>(raw.size()),
                                            imgwork::JbigShape{p_.image.width, p_.stripRows[s]}) ==
                           imgwork::DecodeStatus::ok &&
                       sink.Full();
            case Kind::jxl:
                return imgwork::DecodeWhole(jxl_, source, sink, static_cast<std::uint32_t>(raw.size()),
                                            imgwork::JxlShape{p_.image.width, p_.stripRows[s], p_.image.samples, 8,
                                                              false}) == imgwork::DecodeStatus::ok;
            case Kind::jpeg: {
                // Three samples are taken as YCbCr and turned into RGB, to match the RGB mode that
                // OpenForDecoding sets in libtiff.
                const imgwork::JpegShape shape{p_.image.width, p_.stripRows[s],
                                               p_.image.samples == 1 ? imgwork::JpegColour::grey
                                                                     : imgwork::JpegColour::ycbcrToRgb,
                                               false};
                // The shared tables are passed with each strip; the size is 0 if the file has
                // none.
                return imgwork::DecodeJpegStrip(jpeg_, p_.tables.data(), p_.tables.size(), source, sink, shape).status ==
                       imgwork::JpegStatus::ok;
            }
            case Kind::next:
                return imgwork::DecodeNext(source, sink, Width(), p_.stripRows[s]) == imgwork::DecodeStatus::ok &&
                       sink.Full();
            case Kind::thunderScan:
                return imgwork::DecodeThunderScan(source, sink, Width(), p_.stripRows[s]) == imgwork::DecodeStatus::ok &&
                       sink.Full();
            case Kind::pixarLog:
            case Kind::pixarLogFloats: {
                const imgwork::PixarLogShape shape{Width(), p_.stripRows[s], p_.image.samples, false, false,
                                                   p_.kind == Kind::pixarLogFloats};
                return imgwork::DecodePixarLog(pixarLog_, shape, source, sink) == imgwork::DecodeStatus::ok && sink.Full();
            }
            case Kind::sgiLog24:
                return imgwork::DecodeSgiLog24(sgiLog24_, source, sink, Width(), p_.stripRows[s]) ==
                           imgwork::DecodeStatus::ok &&
                       sink.Full();
            case Kind::rlew: {
                imgwork::FaxParams params;
                params.width = Width();
                params.rows = p_.stripRows[s];
                params.blackRunByte = 0xFF;
                // Matches the padding in RlewPage: each row begins on a 16-bit boundary of the
                // strip.
                params.wordAligned = true;
                return imgwork::DecodeModifiedHuffman(ctx_, *imgwork::HuffmanTablesOf(ctx_), params, source, sink,
                                                      static_cast<std::uint32_t>(raw.size())) ==
                           imgwork::DecodeStatus::ok &&
                       sink.Full();
            }
            case Kind::sgiLog:
                return imgwork::DecodeSgiLog(sgiLog_, source, sink, Width(), p_.stripRows[s], false) ==
                           imgwork::DecodeStatus::ok &&
                       sink.Full();
        }
        // Every Kind returns from its own case, so only a value outside the enum gets here.
        return false;
    }

private:
    std::uint16_t Width() const { return static_cast<std::uint16_t>(p_.image.width); }

    // Running values in registers, as the converters keep them while they walk a row.
    void UndoPredictor(std::uint8_t* strip, std::size_t size) const {
        // Predictor 2 stores each sample as the difference from the same sample one pixel to the
        // left, and the sums start afresh in each row.
        const std::size_t rowBytes = p_.image.RowBytes(), samples = p_.image.samples;
        for (std::uint8_t *row = strip, *last = strip + size; row + rowBytes <= last; row += rowBytes) {
            if (samples == 3) {
                unsigned r = 0, g = 0, b = 0;
                for (std::uint8_t *p = row, *end = row + rowBytes; p + 3 <= end; p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    // Only the low 8 bits are kept, as the differences were taken modulo 256: 250
                    // followed by a difference of 10 gives 260, stored as 4. The wider running sum
                    // does no harm, since its low byte stays right.
                    p[0] = static_cast<std::uint8_t>(r);
                    p[1] = static_cast<std::uint8_t>(g);
                    p[2] = static_cast<std::uint8_t>(b);
                }
            } else {
                // Starts after the first pixel, which is stored as it is. The additions must run
                // from left to right, because each uses the sample just restored.
                for (std::size_t i = samples; i < rowBytes; ++i)
                    row[i] = static_cast<std::uint8_t>(row[i] + row[i - samples]);
            }
        }
    }

    // A reference, so the Prepared must outlive this object.
    const Prepared& p_;
    imgwork::ImgContext ctx_;
    imgwork::TIFFIMG handle_;
    imgwork::FaxLines lines_;
    imgwork::DeflateState deflate_;
    imgwork::JpegState jpeg_;
    imgwork::ZstdState zstd_;
    imgwork::LzmaState lzma_;
    imgwork::WebpState webp_;
    imgwork::LercState lerc_;
    imgwork::JbigState jbig_;
    imgwork::JxlState jxl_;
    imgwork::PixarLogState pixarLog_;
    imgwork::SgiLogState sgiLog_;
    imgwork::SgiLog24State sgiLog24_;
    // Read by the streamed Deflate case alone, through block_.
    imgwork::FileHandle file_;
    std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(imgwork::BlockSize);
    std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(imgwork::TempWindowSize);
    bool ready_ = false;
};

// Deflate's back ends side by side: whole strips through libdeflate (the decoder's
// choice), or every strip streamed through ISA-L, which streamed strips take.
void OursBench(benchmark::State& state, const Prepared& p, bool deflateStreamsAll) {
    Ours ours(p);
    if (deflateStreamsAll) ours.StreamEveryDeflateStrip();
    if (!ours.Ready()) {
        state.SkipWithError("no tables");
        return;
    }
    // Room for a full strip; a shorter last strip uses only the front of it. All strips decode
    // into this one buffer.
    Bytes out(p.image.RowBytes() * p.image.rowsPerStrip);
    for (auto _ : state) {
        // One iteration decodes the whole picture, which is why the byte count below is iterations
        // times DecodedSize.
        for (std::size_t s = 0; s < p.rawStrips.size(); ++s)
            if (!ours.Decode(s, out.data())) {
                state.SkipWithError("decoding failed");
                return;
            }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts decoded bytes, not coded ones, so the speeds of different compressions can be
    // compared, as can ours with the reference decoder's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DecodedSize(p)));
}

void Libtiff(benchmark::State& state, const Prepared& p) {
    // The file is opened once, outside the timed loop, so opening and reading the directory are
    // not measured, but libtiff's reading of the coded strips is.
    TiffPtr tif = OpenForDecoding(p);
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

// JPEG XL's strips through libjxl's decoder directly, as a program of its own decodes them.
class Libjxl {
public:
    // The decoder is created once and reused for every strip of a run; Decode resets it each time.
    Libjxl() : d_(JxlDecoderCreate(nullptr)) {}
    ~Libjxl() { JxlDecoderDestroy(d_); }
    // The object owns the decoder, and a copy would destroy it a second time.
    Libjxl(const Libjxl&) = delete;
    Libjxl& operator=(const Libjxl&) = delete;

    bool Decode(const Bytes& raw, std::uint16_t samples, std::uint8_t* out, std::size_t size) {
        // Returns the decoder to its initial state, which also drops the subscription and the
        // input, so both have to be set again for each strip.
        JxlDecoderReset(d_);
        if (JxlDecoderSubscribeEvents(d_, JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(d_, raw.data(), raw.size()) != JXL_DEC_SUCCESS)
            return false;
        // Says that the strip is the entire input, so a truncated one cannot leave the decoder
        // waiting for more.
        JxlDecoderCloseInput(d_);
        // The final 0 asks for no row alignment: rows are packed tightly, as in our own output.
        const JxlPixelFormat format{samples, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
        for (;;) {
            switch (JxlDecoderProcessInput(d_)) {
                // The decoder stops here until it is told where the pixels go. The break leaves
                // only the switch, and the loop then resumes decoding into `out`.
                case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                    if (JxlDecoderSetImageOutBuffer(d_, &format, out, size) != JXL_DEC_SUCCESS) return false;
                    break;
                case JXL_DEC_FULL_IMAGE: return true;
                // Errors, requests for more input and events nobody subscribed to all end in
                // failure, so the loop cannot spin.
                default: return false;
            }
        }
    }

private:
    JxlDecoder* d_;
};

void LibjxlBench(benchmark::State& state, const Prepared& p) {
    Libjxl libjxl;
    Bytes out(p.image.RowBytes() * p.image.rowsPerStrip);
    for (auto _ : state) {
        // Takes the coded strips from memory, as our side does for this kind, so no file access is
        // timed on either side.
        for (std::size_t s = 0; s < p.rawStrips.size(); ++s)
            if (!libjxl.Decode(p.rawStrips[s], p.image.samples, out.data(), p.image.RowBytes() * p.stripRows[s])) {
                state.SkipWithError("libjxl failed");
                return;
            }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DecodedSize(p)));
}

// The image's strips, each coded by libjxl's encoder: lossless, or at a distance of 1.
bool CodeJxlStrips(Image& image, bool lossless) {
    const std::size_t rowBytes = image.RowBytes();
    for (std::uint32_t top = 0; top < image.height; top += image.rowsPerStrip) {
        // Each strip becomes a complete JPEG XL image of its own, this many rows high, with its
        // own header.
        const std::uint32_t rows = std::min(image.rowsPerStrip, image.height - top);
        JxlEncoder* e = JxlEncoderCreate(nullptr);
        JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(e, nullptr);
        JxlBasicInfo info;
        JxlEncoderInitBasicInfo(&info);
        info.xsize = image.width;
        info.ysize = rows;
        info.bits_per_sample = 8;
        info.num_color_channels = image.samples;
        // Libjxl requires the original profile for lossless coding; the lossy path lets it use its
        // internal colour space.
        info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
        JxlColorEncoding colour;
        JxlColorEncodingSetToSRGB(&colour, image.samples == 1 ? JXL_TRUE : JXL_FALSE);
        const JxlPixelFormat format{image.samples, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
        bool ok = JxlEncoderSetBasicInfo(e, &info) == JXL_ENC_SUCCESS &&
                  JxlEncoderSetColorEncoding(e, &colour) == JXL_ENC_SUCCESS &&
                  (lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                            : JxlEncoderSetFrameDistance(settings, 1.0f)) == JXL_ENC_SUCCESS &&
                  JxlEncoderAddImageFrame(settings, &format, image.pixels.data() + top * rowBytes, rows * rowBytes) ==
                      JXL_ENC_SUCCESS;
        // Tells the encoder that no more frames are coming, without which it could not finish the
        // stream.
        JxlEncoderCloseInput(e);
        // Output is fetched in a single call, so it has to fit: the raw size plus 4096, which is
        // 12,288 bytes for a strip of 2048 by 4 greys. A strip that needed more would make the
        // call return another status and count as failed.
        Bytes coded(rows * rowBytes + 4096);
        std::uint8_t* next = coded.data();
        std::size_t left = coded.size();
        ok = ok && JxlEncoderProcessOutput(e, &next, &left) == JXL_ENC_SUCCESS;
        // Comes before the test of ok, so the encoder and the settings it owns are released on
        // failure as well.
        JxlEncoderDestroy(e);
        if (!ok) return false;
        // `left` is the unused rest of the buffer, so this cuts the strip to its coded length.
        coded.resize(coded.size() - left);
        image.raw.push_back(std::move(coded));
    }
    image.compression = 50002;
    return true;
}

// Ours and libtiff must agree before their speeds mean anything. A streamed strip keeps
// only its last window, so it is compared in memory and must stream to the right size.
bool DecodersAgree(const Prepared& p) {
    TiffPtr tif = OpenForDecoding(p);
    Ours ours(p);
    if (!tif || !ours.Ready()) return false;
    for (std::size_t s = 0; s < p.rawStrips.size(); ++s) {
        const std::size_t size = p.image.RowBytes() * p.stripRows[s];
        // Fresh, zero-filled buffers for each strip, so nothing from an earlier strip can make two
        // results look alike.
        Bytes mine(size), theirs(size);
        if (p.kind == Kind::jxl) {
            Libjxl libjxl;
            if (!libjxl.Decode(p.rawStrips[s], p.image.samples, theirs.data(), size)) return false;
        } else if (TIFFReadEncodedStrip(tif.get(), static_cast<std::uint32_t>(s), theirs.data(),
                                        static_cast<tmsize_t>(size)) < 0) {
            return false;
        }
        if (p.kind == Kind::deflateStreamed) {
            // The copy must be declared before the decoder, which holds a reference to it. The
            // streaming Decode does not write to `mine`, so what is compared below comes from the
            // in-memory decoder, and the streamed one is judged by its return value.
            Prepared whole = p;
            whole.kind = Kind::deflate;
            Ours inMemory(whole);
            if (!inMemory.Ready() || !inMemory.Decode(s, mine.data()) || !ours.Decode(s, mine.data())) return false;
        } else if (!ours.Decode(s, mine.data())) {
            return false;
        }
        // An exact comparison with no tolerance, for the lossy compressions too.
        if (mine != theirs) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixfeed-bench-XXXXXX").string();
    // mkdtemp writes the directory's final name over the six X characters, so it needs a writable
    // buffer that ends in a zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return 1;
    const std::string dir = name.data();

    // Takes the image by value and returns the changed copy. The predictor is set each time, so
    // leaving the argument out means no Predictor tag.
    auto with = [](Image image, std::uint16_t compression, std::uint32_t rowsPerStrip, std::uint16_t predictor = 0) {
        image.compression = compression;
        image.rowsPerStrip = rowsPerStrip;
        image.predictor = predictor;
        return image;
    };
    // A photograph-like colour picture for JPEG: the grey photo in three tints.
    Image photoYcbcr{1024, 1024, 16, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0, {}};
    {
        const Image grey = PhotoGrey();
        photoYcbcr.pixels.resize(photoYcbcr.RowBytes() * photoYcbcr.height);
        for (std::uint32_t y = 0; y < photoYcbcr.height; ++y)
            for (std::uint32_t x = 0; x < photoYcbcr.width; ++x) {
                const std::uint8_t v = grey.pixels[std::size_t{y} * grey.width + x];
                std::uint8_t* px = &photoYcbcr.pixels[(std::size_t{y} * photoYcbcr.width + x) * 3];
                px[0] = v;
                // Stays within a byte: at most 255 * 3 / 4 + 1023 / 16 = 191 + 63 = 254. The blue
                // below runs from 255 down to 128.
                px[1] = static_cast<std::uint8_t>(v * 3 / 4 + x / 16);
                px[2] = static_cast<std::uint8_t>(255 - v / 2);
            }
    }
    std::vector<Prepared> files;
    // The four empty braces stand for rawStrips, stripRows, offsets and tables, which Prepare
    // fills.
    files.push_back({dir + "/photo-grey-lzw.tif", PhotoGrey(), Kind::lzw, {}, {}, {}, {}});
    files.push_back({dir + "/screen-rgb-lzw.tif", ScreenRgb(), Kind::lzw, {}, {}, {}, {}});
    files.push_back({dir + "/noise-rgb-lzw.tif", NoiseRgb(), Kind::lzw, {}, {}, {}, {}});
    files.push_back({dir + "/fax-page-g3.tif", FaxPage(0), Kind::group3, {}, {}, {}, {}});
    files.push_back({dir + "/fax-page-g3-fill.tif", FaxPage(4), Kind::group3, {}, {}, {}, {}});
    files.push_back({dir + "/fax-page-g3-2d.tif", FaxPage(1), Kind::group3TwoD, {}, {}, {}, {}});
    files.push_back({dir + "/fax-page-g4.tif", with(FaxPage(0), COMPRESSION_CCITTFAX4, 64),
                     Kind::group4, {}, {}, {}, {}});
    files.push_back({dir + "/photo-grey-zip.tif", with(PhotoGrey(), COMPRESSION_ADOBE_DEFLATE, 8), Kind::deflate,
                     {}, {}, {}, {}});
    files.push_back({dir + "/screen-rgb-zip-predictor.tif", with(ScreenRgb(), COMPRESSION_ADOBE_DEFLATE, 16, 2),
                     Kind::deflate, {}, {}, {}, {}});
    // 512 rows of 2048 bytes make strips of 1 MiB, four in the file; the next entry puts all 4 MiB
    // into one.
    files.push_back({dir + "/photo-grey-zip-1MiB-strips-streamed.tif",
                     with(PhotoGrey(), COMPRESSION_ADOBE_DEFLATE, 512), Kind::deflateStreamed, {}, {}, {}, {}});
    files.push_back({dir + "/photo-grey-zip-one-strip-streamed.tif",
                     with(PhotoGrey(), COMPRESSION_ADOBE_DEFLATE, 2048), Kind::deflateStreamed, {}, {}, {}, {}});
    files.push_back({dir + "/photo-rgb-jpeg-ycbcr.tif", photoYcbcr, Kind::jpeg, {}, {}, {}, {}});
    files.push_back({dir + "/photo-grey-jpeg.tif", with(PhotoGrey(), COMPRESSION_JPEG, 16), Kind::jpeg, {}, {}, {},
                     {}});
    // The compressions decoded through their own libraries, as libtiff decodes them.
    files.push_back({dir + "/photo-grey-zstd.tif", with(PhotoGrey(), COMPRESSION_ZSTD, 8), Kind::zstd, {}, {}, {}, {}});
    files.push_back({dir + "/screen-rgb-zstd-predictor.tif", with(ScreenRgb(), COMPRESSION_ZSTD, 16, 2), Kind::zstd,
                     {}, {}, {}, {}});
    files.push_back({dir + "/photo-grey-lzma.tif", with(PhotoGrey(), COMPRESSION_LZMA, 8), Kind::lzma, {}, {}, {}, {}});
    files.push_back({dir + "/screen-rgb-webp.tif", with(ScreenRgb(), COMPRESSION_WEBP, 16), Kind::webp, {}, {}, {}, {}});
    {
        Image lossless = with(ScreenRgb(), COMPRESSION_WEBP, 16);
        lossless.lossless = true;
        files.push_back({dir + "/screen-rgb-webp-lossless.tif", lossless, Kind::webp, {}, {}, {}, {}});
        Image lercDeflate = with(PhotoGrey(), COMPRESSION_LERC, 8);
        lercDeflate.lercWrapping = 1;
        files.push_back({dir + "/photo-grey-lerc-deflate.tif", lercDeflate, Kind::lerc, {}, {}, {}, {}});
    }
    files.push_back({dir + "/photo-grey-lerc.tif", with(PhotoGrey(), COMPRESSION_LERC, 8), Kind::lerc, {}, {}, {}, {}});
    files.push_back({dir + "/fax-page-jbig.tif", with(FaxPage(0), COMPRESSION_JBIG, 2200), Kind::jbig, {}, {}, {}, {}});
    {
        // Four fax pages side by side in one strip: beyond libjbig's decoder of whole
        // images, so line by line.
        const Image page = FaxPage(0);
        // 6912 pixels across, 864 bytes a row. The pages can be joined by appending bytes because
        // 1728 is a multiple of 8, so each page's row ends on a byte boundary.
        Image wide{page.width * 4, page.height, page.height, 1, 1, 0, COMPRESSION_JBIG, 0, {}};
        for (std::uint32_t y = 0; y < page.height; ++y)
            for (int k = 0; k < 4; ++k)
                wide.pixels.insert(wide.pixels.end(), page.pixels.begin() + y * page.RowBytes(),
                                   page.pixels.begin() + (y + 1) * page.RowBytes());
        files.push_back({dir + "/fax-4-pages-jbig-line-by-line.tif", wide, Kind::jbig, {}, {}, {}, {}});
        // JPEG XL pieces as large as its decoder takes: 2048 x 4 grey.
        for (const bool lossless : {true, false}) {
            Image jxl = with(PhotoGrey(), 50002, 4);
            // Only the top half of the picture is kept, in 256 strips of 4 rows. The height must
            // change before the resize, which uses it to cut the pixels to match.
            jxl.height = 1024;
            jxl.pixels.resize(jxl.RowBytes() * jxl.height);
            if (!CodeJxlStrips(jxl, lossless)) return 1;
            files.push_back({dir + (lossless ? "/photo-grey-jxl-lossless.tif" : "/photo-grey-jxl.tif"), jxl, Kind::jxl,
                             {}, {}, {}, {}});
        }
    }
    files.push_back({dir + "/photo-grey-next.tif", NextPhoto(), Kind::next, {}, {}, {}, {}});
    files.push_back({dir + "/photo-grey-thunderscan.tif", ThunderScanPhoto(), Kind::thunderScan, {}, {}, {}, {}});
    files.push_back({dir + "/screen-rgb-pixarlog.tif", with(ScreenRgb(), COMPRESSION_PIXARLOG, 16), Kind::pixarLog, {},
                     {}, {}, {}});
    files.push_back({dir + "/photo-logluv-sgilog.tif", LogLuvPhoto(), Kind::sgiLog, {}, {}, {}, {}});
    files.push_back({dir + "/photo-logluv-sgilog24.tif", with(LogLuvPhoto(), COMPRESSION_SGILOG24, 16), Kind::sgiLog24,
                     {}, {}, {}, {}});
    files.push_back({dir + "/screen-rgb-pixarlog-floats.tif", FloatsOf(with(ScreenRgb(), COMPRESSION_PIXARLOG, 16)),
                     Kind::pixarLogFloats, {}, {}, {}, {}});
    // The intermediate file of one-row strips goes into the same temporary directory and is
    // removed along with it.
    files.push_back({dir + "/fax-page-rlew.tif", RlewPage(dir + "/fax-page-mh-rows.tif"), Kind::rlew, {}, {}, {}, {}});
    int status = 0;
    for (Prepared& p : files) {
        // The order matters: DecodersAgree reads the file and the strips that Prepare has just
        // produced. A failure is reported and the remaining files are still checked, but status
        // then keeps all benchmarks from running.
        if (!Prepare(p) || !DecodersAgree(p)) {
            std::fprintf(stderr, "%s: set-up failed or decoders disagree\n", p.path.c_str());
            status = 1;
            continue;
        }
        std::size_t raw = 0;
        for (const Bytes& b : p.rawStrips) raw += b.size();
        const std::string label = std::filesystem::path(p.path).stem().string() + " (" +
                                  std::to_string(p.rawStrips.size()) + " strips, " + std::to_string(raw) +
                                  " bytes coded, " + std::to_string(DecodedSize(p)) + " decoded)";
        // std::cref hands over a reference to the entry in `files`, which is no longer added to
        // and lives until the runs below have finished.
        benchmark::RegisterBenchmark(("pixfeed/" + label).c_str(), OursBench, std::cref(p), false);
        if (p.kind == Kind::deflate)
            benchmark::RegisterBenchmark(("pixfeed-isal/" + label).c_str(), OursBench, std::cref(p), true);
        if (p.kind == Kind::jxl)
            benchmark::RegisterBenchmark(("libjxl/" + label).c_str(), LibjxlBench, std::cref(p));
        else
            benchmark::RegisterBenchmark(("libtiff/" + label).c_str(), Libtiff, std::cref(p));
    }
    if (status == 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up leaves the exit status
    // unchanged.
    std::filesystem::remove_all(dir, ignored);
    return status;
}
