// Writes the fuzzers' seed corpus: small files of every class and compression, written
// by libtiff through the test helpers, and their raw strips for the decoder targets.
// usage: make_fuzz_corpus FUZZ_DIR
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/libjpeg_stream.h"
#include "tests/support/old_jpeg_files.h"
#include "tests/support/tiff_files.h"

namespace {

using testing_support::Bytes;
using testing_support::LibtiffImage;

// The name becomes the file name in every corpus directory the seed is written to, so two seeds of
// one compression need different names.
struct Seed {
    const char* name;
    LibtiffImage image;
};

// Derives the pattern's last argument from width and depth, so a seed's content is the same on
// each run. Three rows a strip splits most small images: 7 rows make strips of 3, 3 and 1. JPEG
// callers have to override that value.
LibtiffImage Image(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t samples,
                   std::uint16_t photometric, std::uint16_t compression) {
    LibtiffImage image = testing_support::PatternImage(w, h, bits, samples, photometric, w * 31 + bits);
    image.compression = compression;
    image.rowsPerStrip = 3;
    image.xResolution = 72.0;
    image.yResolution = 72.0;
    if (photometric == PHOTOMETRIC_PALETTE) {
        // One entry for each possible sample value, so 10 bits need 1024. The map holds all of the
        // first colour, then the second, then the third; entry 1 of the third is 4099 + 2 * 777 =
        // 5653.
        const std::size_t n = std::size_t{1} << bits;
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < n; ++i) image.colorMap.push_back(static_cast<std::uint16_t>((i * 4099 + c * 777) & 0xFFFF));
    }
    return image;
}

// The directory must exist already, since fopen does not create it. A file that can't be opened is
// passed over without a message and leaves the exit status as it is.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// The first raw strip of a file, as libtiff stores it.
Bytes FirstRawStrip(const std::string& path) {
    // The bytes come back still compressed, which is the form the decoder targets take after their
    // parameters. A file that does not open, or a strip with a count of zero, gives an empty
    // result.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return {};
    tmsize_t size = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, 0));
    Bytes raw(static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) TIFFReadRawStrip(tif, 0, raw.data(), size);
    TIFFClose(tif);
    return raw;
}

// The JPEGTables tag of a file, empty when it has none.
Bytes JpegTables(const std::string& path) {
    // The pointer TIFFGetField hands back belongs to the open handle, so the bytes are copied out
    // before TIFFClose.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return {};
    std::uint32_t size = 0;
    void* tables = nullptr;
    Bytes out;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &size, &tables) && tables != nullptr)
        out.assign(static_cast<std::uint8_t*>(tables), static_cast<std::uint8_t*>(tables) + size);
    TIFFClose(tif);
    return out;
}

}  // namespace

// Writes everything through one scratch file, which is read back before the next image replaces
// it. Returns 2 for wrong usage and 1 as soon as libtiff fails to write an image, in which case
// the seeds written so far stay.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FUZZ_DIR\n");
        return 2;
    }
    const std::filesystem::path root = std::filesystem::path(argv[1]) / "corpus";
    // WriteFile relies on these directories, so a new target's name has to be added here before
    // its seeds can be stored.
    for (const char* t : {"run", "packbits", "lzw", "ccitt", "deflate", "jpeg", "zstd", "lzma", "webp", "lerc"})
        std::filesystem::create_directories(root / t);

    // Widths are mostly odd so that packed rows end inside a byte: 19 pixels of 1 bit fill 2 bytes
    // and 3 bits of a third.
    std::vector<Seed> seeds = {
        {"bilevel-none", Image(19, 7, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE)},
        {"bilevel-packbits", Image(19, 7, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS)},
        {"bilevel-rle", Image(40, 6, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE)},
        {"bilevel-g3", Image(40, 6, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3)},
        {"grey2-lzw", Image(13, 5, 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)},
        {"grey4-packbits", Image(13, 5, 4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS)},
        {"grey8-lzw", Image(13, 5, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)},
        {"rgb8-none", Image(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE)},
        {"rgb8-lzw", Image(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW)},
        {"palette1-none", Image(21, 4, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE)},
        {"palette2-packbits", Image(11, 4, 2, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS)},
        {"palette4-lzw", Image(11, 4, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW)},
        {"palette8-none", Image(11, 4, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE)},
        {"cmyk-packbits", Image(7, 4, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_PACKBITS)},
    };
    {
        // Four samples under RGB leave one beyond the colours, which ExtraSamples has to describe.
        // Predictor 2 stores differences between neighbouring pixels; the run seed carries the tag
        // that says so, while the lzw target sees just the differenced bytes.
        LibtiffImage rgba = Image(9, 5, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        rgba.predictor = 2;
        seeds.push_back({"rgba-lzw-predictor", rgba});
        LibtiffImage unequal = Image(9, 5, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
        unequal.xResolution = 200.0;
        unequal.yResolution = 100.0;
        unequal.bigEndian = true;
        seeds.push_back({"grey8-unequal-big-endian", unequal});
        // FillOrder 2 puts the first pixel in the low bits of each byte, the reverse of the usual
        // order.
        LibtiffImage towns16 = Image(10, 4, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
        towns16.fillOrder = FILLORDER_LSB2MSB;
        seeds.push_back({"towns16", towns16});
        // A maximum of 32767 declares that 15 of the 16 bits are in use.
        LibtiffImage towns32k = Image(6, 3, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
        towns32k.maxSampleValue = 32767;
        seeds.push_back({"towns32k", towns32k});
        // BigTIFF has 8-byte offsets and a header of its own, so this follows another parsing path
        // than the same image in classic form.
        LibtiffImage bigRgb = Image(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        bigRgb.bigTiff = true;
        seeds.push_back({"rgb8-lzw-bigtiff", bigRgb});
        LibtiffImage bigPalette = Image(11, 4, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS);
        bigPalette.bigTiff = true;
        bigPalette.bigEndian = true;
        bigPalette.exifIfd = 8;
        seeds.push_back({"palette4-packbits-bigtiff-big-endian", bigPalette});
        seeds.push_back({"grey8-deflate", Image(13, 5, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE)});
        LibtiffImage rgbDeflate = Image(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
        rgbDeflate.predictor = 2;
        seeds.push_back({"rgb8-deflate-predictor", rgbDeflate});
        seeds.push_back({"grey8-zstd", Image(13, 5, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ZSTD)});
        seeds.push_back({"rgb8-lzma", Image(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZMA)});
        seeds.push_back({"rgb8-webp", Image(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_WEBP)});
        LibtiffImage rgbaWebp = Image(9, 5, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_WEBP);
        rgbaWebp.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        seeds.push_back({"rgba8-webp", rgbaWebp});
        seeds.push_back({"rgb8-lerc", Image(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LERC)});
        // libtiff wants JPEG strips in multiples of 8 rows unless one strip holds the whole image,
        // so the 3 set by Image can't stay.
        LibtiffImage greyJpeg = Image(16, 8, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG);
        greyJpeg.rowsPerStrip = 8;
        seeds.push_back({"grey8-jpeg", greyJpeg});
        // One pixel and one row past the 8 by 8 blocks: the last block column is partly filled,
        // and 9 rows leave a second strip of a single row.
        LibtiffImage rgbJpeg = Image(17, 9, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG);
        rgbJpeg.rowsPerStrip = 8;
        seeds.push_back({"rgb8-jpeg", rgbJpeg});
        // Sample kinds and forms that the extended reading reshapes.
        LibtiffImage floatGrey = Image(9, 5, 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
        floatGrey.sampleFormat = SAMPLEFORMAT_IEEEFP;
        floatGrey.predictor = PREDICTOR_FLOATINGPOINT;
        seeds.push_back({"float32-lzw-predictor", floatGrey});
        LibtiffImage halfRgb = Image(7, 4, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE);
        halfRgb.sampleFormat = SAMPLEFORMAT_IEEEFP;
        seeds.push_back({"float16-rgb", halfRgb});
        LibtiffImage signedGrey = Image(9, 5, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
        signedGrey.sampleFormat = SAMPLEFORMAT_INT;
        seeds.push_back({"signed16-packbits", signedGrey});
        // Depths that don't divide a byte let samples straddle byte borders: 13 samples of 3 bits
        // take 39 bits, hence 5 bytes a row.
        seeds.push_back({"grey3-none", Image(13, 5, 3, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)});
        seeds.push_back({"rgb2-lzw", Image(13, 5, 2, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW)});
        seeds.push_back({"palette10-none", Image(7, 4, 10, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE)});
        LibtiffImage greyAlpha4 = Image(9, 5, 4, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
        greyAlpha4.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        seeds.push_back({"grey4-alpha", greyAlpha4});
        // Five samples less the three of RGB leave two, and the list names one kind for each, in
        // order: first unspecified, then associated alpha.
        LibtiffImage extras = Image(7, 4, 8, 5, PHOTOMETRIC_RGB, COMPRESSION_NONE);
        extras.extraSamples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_ASSOCALPHA};
        seeds.push_back({"rgb8-two-extra-samples", extras});
        // The TIFF default for YCbCr subsampling is 2 by 2, which would change the layout of the
        // rows; 1, 1 declares full samples for each pixel.
        LibtiffImage ycbcr = Image(9, 5, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_LZW);
        ycbcr.moreTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
        seeds.push_back({"ycbcr-lzw", ycbcr});
        LibtiffImage lab = Image(9, 5, 8, 4, PHOTOMETRIC_CIELAB, COMPRESSION_NONE);
        lab.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        seeds.push_back({"cielab8-alpha", lab});
        seeds.push_back({"cielab16", Image(7, 4, 16, 3, PHOTOMETRIC_CIELAB, COMPRESSION_NONE)});
    }

    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "pixfeed-corpus.tif";
    // The file, its first strip and its tables are all taken from scratch within one pass, as the
    // next pass overwrites it.
    for (const Seed& seed : seeds) {
        if (!testing_support::WriteWithLibtiff(scratch.string(), seed.image)) return 1;
        Bytes file = testing_support::ReadFileBytes(scratch.string());
        // Run inputs: one mode byte (colour, plain), then the file.
        Bytes run = {0};
        run.insert(run.end(), file.begin(), file.end());
        WriteFile(root / "run" / seed.name, run);

        const LibtiffImage& im = seed.image;
        // Uncompressed seeds match no branch below and so end up in the run directory alone.
        Bytes raw = FirstRawStrip(scratch.string());
        const std::uint32_t rowBytes = im.RowBytes();
        // Rows the first strip really holds: 3 for an image of 5 rows, but the height itself when
        // the image is shorter than a strip.
        const std::uint32_t rows = im.rowsPerStrip < im.height ? im.rowsPerStrip : im.height;
        if (im.compression == COMPRESSION_PACKBITS || im.compression == COMPRESSION_LZW) {
            // The inverse of TakeShape, which adds one to both values: a rowBytes of 27 and 3 rows
            // are written as 26, 0, 2. The target then sizes its output to exactly this strip.
            Bytes in = {static_cast<std::uint8_t>((rowBytes - 1) & 0xFF), static_cast<std::uint8_t>((rowBytes - 1) >> 8),
                        static_cast<std::uint8_t>(rows - 1)};
            in.insert(in.end(), raw.begin(), raw.end());
            WriteFile(root / (im.compression == COMPRESSION_LZW ? "lzw" : "packbits") / seed.name, in);
        } else if (im.compression == COMPRESSION_ADOBE_DEFLATE) {
            Bytes in = {static_cast<std::uint8_t>((rowBytes - 1) & 0xFF), static_cast<std::uint8_t>((rowBytes - 1) >> 8),
                        static_cast<std::uint8_t>(rows - 1)};
            in.insert(in.end(), raw.begin(), raw.end());
            WriteFile(root / "deflate" / seed.name, in);
        } else if (im.compression == COMPRESSION_ZSTD || im.compression == COMPRESSION_LZMA) {
            // FuzzStream reads the top bit of the third byte as 16 times the rows. These strips
            // have few rows, so rows - 1 leaves that bit clear and the room matches the strip.
            Bytes in = {static_cast<std::uint8_t>((rowBytes - 1) & 0xFF), static_cast<std::uint8_t>((rowBytes - 1) >> 8),
                        static_cast<std::uint8_t>(rows - 1)};
            in.insert(in.end(), raw.begin(), raw.end());
            WriteFile(root / (im.compression == COMPRESSION_ZSTD ? "zstd" : "lzma") / seed.name, in);
        } else if (im.compression == COMPRESSION_WEBP || im.compression == COMPRESSION_LERC) {
            // Width less one, rows less one, flags: WebP's four samples, LERC's samples
            // less one. (JBIG's and JPEG XL's seeds come from tiffcp and cjxl.)
            const std::uint32_t across = im.width;
            // For LERC the sample count less one sits in bits 0-1, so RGB gives 2. The higher bits
            // stay clear, which the target reads as 8-bit unsigned samples without alpha.
            const std::uint8_t flags = static_cast<std::uint8_t>(
                im.compression == COMPRESSION_WEBP ? (im.samplesPerPixel == 4 ? 1 : 0) : im.samplesPerPixel - 1);
            // FuzzWhole adds one to width and rows, so a width of 9 is stored as 8, 0.
            Bytes in = {static_cast<std::uint8_t>((across - 1) & 0xFF), static_cast<std::uint8_t>((across - 1) >> 8),
                        static_cast<std::uint8_t>(rows - 1), flags};
            in.insert(in.end(), raw.begin(), raw.end());
            WriteFile(root / (im.compression == COMPRESSION_WEBP ? "webp" : "lerc") / seed.name, in);
        } else if (im.compression == COMPRESSION_JPEG) {
            // Width, rows, colour (0 grey, 1 RGB as stored), tables length, tables, strip.
            const Bytes tables = JpegTables(scratch.string());
            // Unlike the branches above, width and rows go in as they are: 17 by 8 gives 17, 0, 8.
            // The tables length, low byte first, marks where the tables end and the strip starts.
            Bytes in = {static_cast<std::uint8_t>(im.width & 0xFF), static_cast<std::uint8_t>(im.width >> 8),
                        static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(im.samplesPerPixel == 3 ? 1 : 0),
                        static_cast<std::uint8_t>(tables.size() & 0xFF), static_cast<std::uint8_t>(tables.size() >> 8)};
            in.insert(in.end(), tables.begin(), tables.end());
            in.insert(in.end(), raw.begin(), raw.end());
            WriteFile(root / "jpeg" / seed.name, in);
        } else if (im.compression == COMPRESSION_CCITTRLE || im.compression == COMPRESSION_CCITTFAX3) {
            // Uses the bits FuzzCcitt tests: 1 for Group 3 and 4 for WhiteIsZero, so bilevel-g3
            // gets 5 and bilevel-rle gets 4. Bit 2, for FillOrder 2, is left clear.
            const std::uint8_t flags = static_cast<std::uint8_t>((im.compression == COMPRESSION_CCITTFAX3 ? 1 : 0) |
                                                                 (im.photometric == PHOTOMETRIC_MINISWHITE ? 4 : 0));
            // FuzzCcitt adds one to the rows but not to the width, so 40 pixels and 3 rows are
            // stored as 40, 0, 2.
            Bytes in = {static_cast<std::uint8_t>(im.width & 0xFF), static_cast<std::uint8_t>(im.width >> 8),
                        static_cast<std::uint8_t>(rows - 1), flags};
            in.insert(in.end(), raw.begin(), raw.end());
            WriteFile(root / "ccitt" / seed.name, in);
        }
    }

    // Shapes that once went wrong: a last strip the file ends inside, by compression;
    // tiny files that declare huge strips; JPEG streams libjpeg refuses.
    for (const auto& [name, compression] : {std::pair{"jpeg", COMPRESSION_JPEG}, std::pair{"deflate", COMPRESSION_ADOBE_DEFLATE},
                                            std::pair{"lzw", COMPRESSION_LZW}, std::pair{"packbits", COMPRESSION_PACKBITS},
                                            std::pair{"g4", COMPRESSION_CCITTFAX4}}) {
        // Group 4 codes bilevel images, so this one case needs 1 bit a sample; the others use
        // 8-bit grey.
        const bool bilevel = compression == COMPRESSION_CCITTFAX4;
        LibtiffImage image = Image(32, 16, bilevel ? 1 : 8, 1, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK,
                                   static_cast<std::uint16_t>(compression));
        // Sixteen rows make two strips, so there is a whole strip ahead of the one that is cut.
        // Eight rows also suit JPEG.
        image.rowsPerStrip = 8;
        if (!testing_support::WriteWithLibtiff(scratch.string(), image)) return 1;
        const testing_support::StoredImage stored = testing_support::StoredByLibtiff(scratch.string());
        Bytes file = stored.Build();
        // Drops half of the last strip, rounded down: of 21 bytes, 10 go and 11 stay. The strip's
        // data has to end the file for this to work, and the declared byte count is not lowered to
        // match.
        file.resize(file.size() - stored.strips.back().size() / 2);
        Bytes run = {0};
        run.insert(run.end(), file.begin(), file.end());
        WriteFile(root / "run" / (std::string(name) + "-last-strip-cut"), run);
    }
    {
        testing_support::StoredImage samples;
        // One pixel of 32769 samples makes a row of 32769 bytes, and 60000 such rows in a single
        // strip declare 1,966,140,000 bytes.
        samples.shorts = {{256, {1}}, {257, {60000}}, {258, {8}}, {259, {32773}}, {262, {1}},
                          {273, {}},  {277, {32769}}, {278, {60000}}, {279, {}}};
        Bytes runs;
        // In PackBits 0x81 repeats the next byte 128 times, so 100 pairs unpack to 12800 bytes,
        // less than half of one declared row.
        for (int i = 0; i < 100; ++i) runs.insert(runs.end(), {0x81, 0x00});
        samples.strips = {runs};
        Bytes stream = testing_support::GreyJpegByLibjpeg(Bytes(64 * 64, 0x80), 64, 64, false);
        const std::size_t sof = testing_support::JpegMarkerAt(stream, 0xC0);
        // After the two marker bytes, the length and the precision, the frame header holds height
        // at offset 5 and width at offset 7, high byte first. 65500 becomes 255, 220 in both
        // places, while the scan still holds 64 by 64 samples.
        for (std::size_t at : {sof + 5, sof + 7}) {
            stream[at] = 65500 >> 8;
            stream[at + 1] = 65500 & 0xFF;
        }
        testing_support::StoredImage jpeg;
        // Width, height and rows per strip repeat the 65500 patched into the frame header, so tags
        // and stream agree on the size. One grey strip then declares 65500 * 65500 = 4,290,250,000
        // bytes, just below 2 to the power of 32.
        jpeg.shorts = {{256, {65500}}, {257, {65500}}, {258, {8}}, {259, {7}}, {262, {1}},
                       {273, {}},      {277, {1}},     {278, {65500}}, {279, {}}};
        jpeg.strips = {stream};
        testing_support::StoredImage oldStyle = jpeg;
        // Entry 3 is tag 259, the compression, and changes from 7 to 6. The index depends on the
        // order of the list above, so an entry inserted before it would make this line alter
        // another tag.
        oldStyle.shorts[3].second = {6};
        oldStyle.interchange = true;
        for (const auto& [name, image] : {std::pair{"packbits-many-samples", &samples}, std::pair{"jpeg-huge-declared", &jpeg},
                                          std::pair{"old-jpeg-huge-declared", &oldStyle}}) {
            Bytes run = {0x80};   // to /dev/null
            const Bytes file = image->Build();
            run.insert(run.end(), file.begin(), file.end());
            WriteFile(root / "run" / name, run);
        }
        // The same through the chunk reader: wide samples, a wide tile, planes.
        for (const testing_support::NamedImage& shape : testing_support::WideDeclaredImages(0xFF)) {
            Bytes run = {0x80};
            const Bytes file = shape.image.Build();
            run.insert(run.end(), file.begin(), file.end());
            std::string name = std::string("declared-") + shape.name;
            // Shape names are written as phrases, and this turns them into plain file names: "a b,
            // c" would become "a-b--c".
            std::replace(name.begin(), name.end(), ' ', '-');
            std::replace(name.begin(), name.end(), ',', '-');
            WriteFile(root / "run" / name, run);
        }
    }
    {
        // The jpeg target's grey seed, spoilt: a precision of 12, a DQT id of 7, a DHT of
        // more than 256 codes, the strip cut in its scan.
        LibtiffImage image = Image(16, 8, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG);
        image.rowsPerStrip = 8;
        if (!testing_support::WriteWithLibtiff(scratch.string(), image)) return 1;
        const Bytes tables = JpegTables(scratch.string()), raw = FirstRawStrip(scratch.string());
        // Builds an input for the jpeg target: width 16, 8 rows, 0 for grey, the length of the
        // given tables, then tables and strip. The length is taken from t, so it fits whichever
        // tables are passed.
        auto seed = [&](const char* name, const Bytes& t, const Bytes& strip) {
            Bytes in = {16, 0, 8, 0, static_cast<std::uint8_t>(t.size() & 0xFF), static_cast<std::uint8_t>(t.size() >> 8)};
            in.insert(in.end(), t.begin(), t.end());
            in.insert(in.end(), strip.begin(), strip.end());
            WriteFile(root / "jpeg" / name, in);
        };
        // libtiff keeps the shared quantization and Huffman tables in the JPEGTables tag, so those
        // markers are looked up there and the frame header in the strip.
        const std::size_t sof = testing_support::JpegMarkerAt(raw, 0xC0), dqt = testing_support::JpegMarkerAt(tables, 0xDB),
                          dht = testing_support::JpegMarkerAt(tables, 0xC4);
        // Covers the furthest byte each change touches; the counts filled below end at dht + 20.
        // If one marker is missing or too close to the end, none of the four files is written.
        if (sof + 4 < raw.size() && dqt + 4 < tables.size() && dht + 21 < tables.size()) {
            // Separate copies, so that each file has a single fault and the other part of its
            // input stays whole.
            Bytes precision = raw, dqtId = tables, dhtCodes = tables;
            // Skips two marker bytes and two length bytes to reach the sample precision, which was
            // 8.
            precision[sof + 4] = 12;
            // This byte holds the table's precision in its high half and its id in the low half;
            // baseline ids run from 0 to 3.
            dqtId[dqt + 4] = 7;
            // The 16 counts, one for each code length, follow the class and id byte at dht + 4.
            // With 32 in each they add up to 512 codes.
            std::fill_n(dhtCodes.begin() + static_cast<std::ptrdiff_t>(dht + 5), 16, 0x20);
            seed("grey8-jpeg-12-bit", tables, precision);
            seed("grey8-jpeg-dqt-id-7", dqtId, raw);
            seed("grey8-jpeg-dht-over-256-codes", dhtCodes, raw);
            // Keeps the first three quarters of the strip: 200 bytes would become 150.
            seed("grey8-jpeg-cut-in-scan", tables, Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() * 3 / 4)));
        }
    }
    {
        // Old-style JPEG rebuilt from its tables and strips, whole files; and for the jpeg
        // target, one such strip's stream with YCbCr turned into RGB as the tags say.
        using testing_support::OldJpegShape;
        using testing_support::OldJpegStorage;
        // Each entry pairs the shape of an image with the way its JPEG parts are stored in the
        // file; the last one takes the default storage.
        const std::pair<const char*, std::pair<OldJpegShape, OldJpegStorage>> files[] = {
            {"old-jpeg-rebuilt-ycbcr22-strips", {{20, 24, 3, 2, 2, 20, 16, false, 0}, {testing_support::ScanHeaderAt::none, false, true, 4}}},
            {"old-jpeg-rebuilt-interchange-tables", {{18, 16, 3, 2, 1, 18, 8, false, 0}, {testing_support::ScanHeaderAt::firstPiece, true, false, 0}}},
            {"old-jpeg-rebuilt-grey-tiles", {{20, 20, 1, 1, 1, 16, 16, true, 1}, {}}},
        };
        for (const auto& [name, shape] : files) {
            Bytes run = {0};
            const Bytes file = testing_support::OldStyleJpegFile(shape.first, shape.second);
            run.insert(run.end(), file.begin(), file.end());
            WriteFile(root / "run" / name, run);
        }
        const OldJpegShape strip{20, 16, 3, 2, 2, 20, 16, false, 0};
        const Bytes stream = testing_support::OldJpegPieceStream(strip, testing_support::OldJpegPieceSamples(strip, 0, 16, 1), 16);
        // Width 20, low byte first, 16 rows, the flags 2 and 8 together, and a tables length of 0,
        // so the stream begins right after these six bytes.
        Bytes in = {20, 0, 16, 2 | 8, 0, 0};
        in.insert(in.end(), stream.begin(), stream.end());
        WriteFile(root / "jpeg" / "ycbcr22-as-the-tags-say", in);
    }
    // Comes after the last use of the scratch file; the earlier exits with status 1 do not reach
    // it.
    std::filesystem::remove(scratch);
    return 0;
}
