// Sample kinds, odd depths, extra samples, deep palettes, YCbCr and CIE L*a*b* through the
// built program: each file libtiff wrote converts, in the extended reading, as the classic
// reading converts a plain 8-bit file of the reference's pixels: floats over [0, 1] (or
// SMinSampleValue..SMaxSampleValue) rounded and clamped, NaN 0; signed samples offset by
// half their range; unsigned ones v x 255 / (2^b - 1); YCbCr and L*a*b* as libtiff's RGBA
// reader renders them. The classic reading refuses them all.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_files.h"

namespace {

using front_testing::Cp932;
using front_testing::ExpectRefused;
using front_testing::ExpectSameRun;
using front_testing::Library;
using front_testing::Outcome;
using front_testing::Runner;
using front_testing::Written;
using imgwork::Msg;
using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;

// Argument lists the conversions run with. ExpectConvertsAsReference goes through both, while the
// classic refusal check, the huge reference test and the refusal test take just the first, so its
// place in the list matters.
const std::vector<std::vector<std::string>> Modes = {{"MX210KC"}, {"MX210KM", "9", "6"}};

// Samples of `bits` bits packed first bit highest, each row starting on a byte.
Bytes Pack(const std::vector<std::uint32_t>& samples, unsigned bits, std::size_t perRow) {
    Bytes out;
    // The sample count must be a multiple of perRow: the loop starts a row while one of its
    // samples remains, and the inner loop then reads perRow samples without looking at the end.
    for (std::size_t row = 0; row * perRow < samples.size(); ++row) {
        std::uint64_t held = 0;
        unsigned heldBits = 0;
        // Up to 7 bits wait in held between samples. With 3-bit samples 5, 3, 6 the bits 101 011
        // 110 give the byte 10101111 at the third sample and leave one 0 bit waiting. Bits already
        // written stay above the waiting ones, and the cast to a byte drops them.
        for (std::size_t i = row * perRow; i < (row + 1) * perRow; ++i) {
            held = held << bits | samples[i];
            heldBits += bits;
            while (heldBits >= 8) out.push_back(static_cast<std::uint8_t>(held >> (heldBits -= 8)));
        }
        // A row that ends inside a byte is filled up with zero bits, so the next row starts on a
        // byte. 21 samples of 3 bits are 63 bits: seven whole bytes, then 7 bits and one bit of
        // fill.
        if (heldBits > 0) out.push_back(static_cast<std::uint8_t>(held << (8 - heldBits)));
    }
    return out;
}

// Numbers of `bytes` bytes in the host's order, as libtiff takes scanlines.
template <class T>
void PutNative(Bytes& out, T v, unsigned bytes = sizeof(T)) {
    // With bytes below sizeof(T) the first bytes in memory are kept. On a little-endian host those
    // are the low ones, which is how the 24-bit floats and the 8- and 16-bit signed samples are
    // cut out of a 32-bit word.
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    out.insert(out.end(), raw, raw + bytes);
}

// Rounds v x 255 / top to the nearest whole number without floating point, by adding half the
// divisor with both sides doubled. For 3 bits and v = 4: (2040 + 7) / 14 = 146, where 4 x 255 / 7
// is 145.7. v must not exceed top, or the cast to a byte would wrap. The 64-bit type leaves room
// for 32-bit samples times 510.
std::uint8_t Widened(std::uint64_t v, unsigned bits) {
    const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((2 * 255 * v + top) / (2 * top));
}

// NaN has to leave first: std::clamp would hand it through, and converting it to an integer is
// undefined. Infinities pass through floor and are clamped to 0 or 255. Over the default range
// 0.25 gives 63.75 + 0.5, floored to 64.
std::uint8_t FromReal(double v, double low = 0.0, double high = 1.0) {
    if (std::isnan(v)) return 0;
    const double t = std::floor((v - low) / (high - low) * 255.0 + 0.5);
    return static_cast<std::uint8_t>(std::clamp(t, 0.0, 255.0));
}

// PatternImage supplies the remaining fields and its own pixels, which are then replaced. Nothing
// here compares the length of pixels with the size and depth, so the caller must pass bytes that
// fit them. Sample format, strips, compression and the like are set on the result.
LibtiffImage Image(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                   std::uint16_t photometric, Bytes pixels) {
    LibtiffImage image = testing_support::PatternImage(width, height, bits, samples, photometric);
    image.pixels = std::move(pixels);
    return image;
}

// Takes the image by value, so the change touches a copy and the base image can serve for further
// cases.
LibtiffImage With(LibtiffImage image, const std::function<void(LibtiffImage&)>& change) {
    change(image);
    return image;
}

// One file and the picture it must turn into. The case builders fill these, and
// ExpectConvertsAsReference writes the reference as a TIFF, converts both and compares the runs.
struct FormCase {
    std::string name;
    Bytes file;              // as libtiff wrote it
    LibtiffImage reference;  // the plain 8-bit pixels it must convert as
    // False leaves the classic check out altogether; it does not assert that the classic reading
    // succeeds.
    bool classicRefuses = true;   // else the classic reading takes it as some other class
};

// Real values with the edges, the specials and values past [0, 1].
std::vector<double> Reals(std::size_t n, std::uint32_t seed) {
    // Pattern bytes 0 to 255 become about -0.05 to 1.06, so ordinary values also fall a little
    // outside [0, 1] at both ends and exercise the clamping.
    const Bytes pattern = PatternBytes(n, seed);
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back(pattern[i] / 230.0 - 0.05);
    const double specials[] = {0.0, 1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), -3.0, 7.5, 0.5 / 255, 1.5 / 255};
    // Steps of 7 spread the specials over the picture at 0, 7, 14 and so on. With three samples
    // per pixel they land on red, green and blue in turn, since 7 leaves 1 when divided by 3.
    for (std::size_t i = 0; i < std::size(specials) && i < n; ++i) values[i * 7 % n] = specials[i];
    return values;
}

// The same real values are encoded at four widths, then wrapped in different compressions,
// predictors and layouts. What is expected is worked out from the value as that width holds it, so
// precision lost in encoding is not mistaken for a conversion error.
std::vector<FormCase> FloatCases() {
    std::vector<FormCase> cases;
    const std::uint32_t w = 23, h = 9;
    for (const std::uint16_t samples : {1, 3}) {
        const std::uint16_t photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        const std::vector<double> values = Reals(std::size_t{w} * h * samples, 30 + samples);
        Bytes f32, f64, f16, f24;
        for (double v : values) {
            const auto f = static_cast<float>(v);
            PutNative(f32, f);
            PutNative(f64, v);
            // The half is made from the float, not from the double, so the value is rounded twice.
            // The expected values for 16 bits take the same two steps and must keep doing so, or
            // the two could differ in the last bit.
            const auto half = static_cast<_Float16>(f);
            PutNative(f16, half);
            // The 24-bit form: the exponent rebiased, the mantissa cut to 16 bits.
            const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
            // The 24-bit form has one sign bit, 7 exponent bits biased by 63 and 16 mantissa bits.
            // 1.0f has exponent 127, which becomes 63 and gives 0x3F0000. The sign moves from bit
            // 31 to bit 23. Exponents outside the 7-bit range are not handled; the values from
            // Reals stay well inside it.
            const int exponent = static_cast<int>((b >> 23) & 255);
            std::uint32_t f24bits;
            // An exponent of all ones marks the specials: a mantissa other than zero is NaN, a
            // zero one infinity. Zero needs its own branch because its stored exponent is 0, which
            // would turn negative when rebiased.
            if (std::isnan(f)) f24bits = 0x7F0001;
            else if (std::isinf(f)) f24bits = (b >> 8 & 0x800000) | 0x7F0000;
            else if (f == 0.0f) f24bits = 0;
            else f24bits = (b >> 8 & 0x800000) | static_cast<std::uint32_t>(exponent - 127 + 63) << 16 | (b >> 7 & 0xFFFF);
            PutNative(f24, f24bits, 3);
        }
        // Builds the reference from a function that gives the value the file holds at an index, so
        // one helper serves the widths with their different rounding. low and high are the values
        // that map to 0 and 255.
        auto expect = [&](const std::function<double(std::size_t)>& value, double low = 0.0, double high = 1.0) {
            Bytes out;
            for (std::size_t i = 0; i < values.size(); ++i) out.push_back(FromReal(value(i), low, high));
            return Image(w, h, 8, samples, photometric, out);
        };
        // The double goes through float first because the 32-bit files hold the rounded value.
        const auto f32Value = [&](std::size_t i) { return static_cast<double>(static_cast<float>(values[i])); };
        const std::string kind = samples == 1 ? "grey" : "RGB";
        auto floats = [&](unsigned bits, const Bytes& pixels) {
            LibtiffImage image = Image(w, h, static_cast<std::uint16_t>(bits), samples, photometric, pixels);
            image.sampleFormat = SAMPLEFORMAT_IEEEFP;
            // Nine rows in strips of two leave a last strip of a single row.
            image.rowsPerStrip = 2;
            return image;
        };
        cases.push_back({kind + " 32-bit float", Written(floats(32, f32)), expect(f32Value)});
        cases.push_back({kind + " 64-bit float, Deflate", Written(With(floats(64, f64), [](LibtiffImage& i) { i.compression = COMPRESSION_ADOBE_DEFLATE; })),
                         expect([&](std::size_t i) { return values[i]; })});
        // The horizontal predictor stores differences of the samples' bit patterns taken as
        // integers, with wraparound, so NaN and infinities must come back unchanged and the
        // expected values are those of the plain file.
        cases.push_back({kind + " 64-bit float, LZW with the horizontal predictor",
                         Written(With(floats(64, f64), [](LibtiffImage& i) {
                             i.compression = COMPRESSION_LZW;
                             i.predictor = PREDICTOR_HORIZONTAL;
                         })),
                         expect([&](std::size_t i) { return values[i]; })});
        cases.push_back({kind + " 16-bit float", Written(floats(16, f16)), expect([&](std::size_t i) {
                             return static_cast<double>(static_cast<_Float16>(static_cast<float>(values[i])));
                         })});
        cases.push_back({kind + " 24-bit float", Written(floats(24, f24)), expect([&](std::size_t i) {
                             const float f = static_cast<float>(values[i]);
                             // The same special cases as in the encoder above. For other values,
                             // clearing the low 7 of the 23 mantissa bits matches the shift by 7
                             // that dropped them there.
                             if (std::isnan(f) || std::isinf(f) || f == 0.0f) return static_cast<double>(f);
                             // The mantissa cut to 16 bits.
                             return static_cast<double>(std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) & ~0x7Fu));
                         })});
        // The floating-point predictor rearranges and differences bytes without loss, so both
        // compressions must give the picture of the uncompressed 32-bit file.
        for (const std::uint16_t compression : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
            cases.push_back({kind + " 32-bit float, floating-point predictor, " + (compression == COMPRESSION_LZW ? "LZW" : "Deflate"),
                             Written(With(floats(32, f32), [&](LibtiffImage& i) {
                                 i.compression = compression;
                                 i.predictor = PREDICTOR_FLOATINGPOINT;
                             })),
                             expect(f32Value)});
        cases.push_back({kind + " 16-bit float tiles, floating-point predictor",
                         Written(With(floats(16, f16), [&](LibtiffImage& i) {
                             i.compression = COMPRESSION_LZW;
                             i.predictor = PREDICTOR_FLOATINGPOINT;
                             // A picture of 23 x 9 in 16 x 16 tiles takes two tiles side by side.
                             // The second has 7 columns of picture, and both have 9 rows, so the
                             // padding must be left out of the result.
                             i.tileWidth = 16;
                             i.tileLength = 16;
                         })),
                         expect([&](std::size_t i) {
                             return static_cast<double>(static_cast<_Float16>(static_cast<float>(values[i])));
                         })});
        cases.push_back({kind + " 32-bit float over SMinSampleValue..SMaxSampleValue",
                         Written(With(floats(32, f32), [](LibtiffImage& i) {
                             i.moreTags = [](TIFF* t) {
                                 // These tags move the black and white points: 0.25 and below
                                 // become 0, 0.75 and above 255, and 0.5 lands on 127.5, rounded
                                 // up to 128. The same limits are passed to expect below.
                                 TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, 0.25);
                                 TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, 0.75);
                             };
                         })),
                         expect(f32Value, 0.25, 0.75)});
    }
    return cases;
}

// Three groups built alike from pattern bytes: signed samples, unsigned samples of unusual depth
// or with extra samples, and palettes. The expected bytes are computed next to the file's samples
// from the same numbers, not read back from the file.
std::vector<FormCase> IntegerCases() {
    std::vector<FormCase> cases;
    const std::uint32_t w = 21, h = 7;
    // Signed samples, offset by half their range.
    for (const unsigned bits : {8u, 16u, 32u}) {
        const std::size_t n = std::size_t{w} * h;
        const Bytes pattern = PatternBytes(n * 4, bits);
        Bytes file, expected;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t v;
            std::memcpy(&v, &pattern[i * 4], 4);
            v >>= 32 - bits;
            // Puts the lowest value of the range into the first pixel, which the pattern might
            // miss. It must come out as 0.
            if (i == 0) v = std::uint32_t{1} << (bits - 1);   // the most negative
            PutNative(file, v, bits / 8);
            // Flipping the top bit adds half the range to a two's complement number. In 8 bits,
            // -128 (0x80) becomes 0, -1 (0xFF) becomes 127 and 0 becomes 128, which is then
            // widened as an unsigned sample.
            expected.push_back(Widened(v ^ (std::uint64_t{1} << (bits - 1)), bits));
        }
        LibtiffImage image = Image(w, h, static_cast<std::uint16_t>(bits), 1, PHOTOMETRIC_MINISBLACK, file);
        image.sampleFormat = SAMPLEFORMAT_INT;
        image.rowsPerStrip = 3;
        cases.push_back({"grey signed " + std::to_string(bits) + "-bit", Written(image),
                         Image(w, h, 8, 1, PHOTOMETRIC_MINISBLACK, expected), bits > 8});
        // Reuses the 16-bit image with the predictor added; its pixels are unchanged, so the
        // expected picture is too.
        if (bits == 16) {
            image.compression = COMPRESSION_LZW;
            image.predictor = PREDICTOR_HORIZONTAL;
            cases.push_back({"grey signed 16-bit, LZW with predictor", Written(image),
                             Image(w, h, 8, 1, PHOTOMETRIC_MINISBLACK, expected)});
        }
    }
    // Unsigned samples of the depths no classic class has.
    struct Odd {
        const char* name;
        unsigned bits;
        std::uint16_t samples, photometric;
        // Kinds of the extra samples in file order. They follow the colour samples and are counted
        // in samples.
        std::vector<std::uint16_t> extras;
        bool classicRefuses = true;
    };
    const Odd odd[] = {
        {"grey 3-bit", 3, 1, PHOTOMETRIC_MINISBLACK, {}},
        {"grey 5-bit, WhiteIsZero", 5, 1, PHOTOMETRIC_MINISWHITE, {}},
        {"grey 6-bit", 6, 1, PHOTOMETRIC_MINISBLACK, {}},
        {"grey 7-bit", 7, 1, PHOTOMETRIC_MINISBLACK, {}},
        {"RGB 2-bit", 2, 3, PHOTOMETRIC_RGB, {}, false},
        {"RGB 4-bit, three samples", 4, 3, PHOTOMETRIC_RGB, {}},
        {"RGB 5-bit", 5, 3, PHOTOMETRIC_RGB, {}},
        {"CMYK 2-bit", 2, 4, PHOTOMETRIC_SEPARATED, {}, false},
        {"grey 4-bit with a 4-bit alpha", 4, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA}, false},
        {"grey 2-bit with an associated alpha", 2, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_ASSOCALPHA}, false},
        {"RGB 8-bit, an unspecified extra sample before the alpha", 8, 5, PHOTOMETRIC_RGB,
         {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}},
        {"RGB 16-bit, associated alpha and two more", 16, 6, PHOTOMETRIC_RGB,
         {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}},
        {"grey 8-bit, two unspecified extra samples", 8, 3, PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}, false},
    };
    for (const Odd& o : odd) {
        const std::size_t n = std::size_t{w} * h * o.samples;
        const Bytes pattern = PatternBytes(n * 2, o.bits * 7 + o.samples);
        std::vector<std::uint32_t> values;
        // Two pattern bytes per sample, cut to the low bits, so values reach the full range of any
        // depth up to 16.
        for (std::size_t i = 0; i < n; ++i)
            values.push_back((std::uint32_t{pattern[2 * i]} << 8 | pattern[2 * i + 1]) & ((1u << o.bits) - 1));
        Bytes file;
        // 16-bit samples go in the host's order, as libtiff takes them, whereas Pack would put the
        // high byte first. For 8 bits Pack simply copies.
        if (o.bits == 16)
            for (std::uint32_t v : values) PutNative(file, static_cast<std::uint16_t>(v));
        else
            file = Pack(values, o.bits, std::size_t{w} * o.samples);
        // The colour samples and the first alpha, widened.
        const unsigned colour = o.samples - static_cast<unsigned>(o.extras.size());
        // Position of the first alpha within a pixel, or -1. For five samples with an unspecified
        // one before the alpha, colour is 3 and alphaAt becomes 4. The loop stops at the first
        // match, so a second alpha is ignored like an unspecified sample.
        int alphaAt = -1;
        for (std::size_t k = 0; k < o.extras.size() && alphaAt < 0; ++k)
            if (o.extras[k] == EXTRASAMPLE_ASSOCALPHA || o.extras[k] == EXTRASAMPLE_UNASSALPHA)
                alphaAt = static_cast<int>(colour + k);
        const std::uint16_t keptSamples = static_cast<std::uint16_t>(colour + (alphaAt >= 0 ? 1 : 0));
        Bytes expected;
        for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
            // Samples are widened as stored, with no inversion for WhiteIsZero and no change of
            // CMYK to RGB. The reference carries the same photometric, so the program applies
            // those steps to both files.
            for (unsigned k = 0; k < colour; ++k) expected.push_back(Widened(values[p * o.samples + k], o.bits));
            if (alphaAt >= 0) expected.push_back(Widened(values[p * o.samples + alphaAt], o.bits));
        }
        LibtiffImage image = Image(w, h, static_cast<std::uint16_t>(o.bits), o.samples, o.photometric, file);
        image.extraSamples = o.extras;
        image.rowsPerStrip = 2;
        LibtiffImage reference = Image(w, h, 8, keptSamples, o.photometric, expected);
        // The kept alpha retains its kind, since associated and unassociated alpha mean different
        // colours. Subtracting colour turns the position in the pixel back into an index into
        // extras.
        if (alphaAt >= 0) reference.extraSamples = {o.extras[alphaAt - colour]};
        cases.push_back({o.name, Written(image), reference, o.classicRefuses});
        // Also tries the five-sample file with each sample in a plane of its own. The layout must
        // not affect the picture, so the reference stays the same.
        if (o.bits == 8 && o.samples == 5) {
            image.planar = PLANARCONFIG_SEPARATE;
            cases.push_back({std::string(o.name) + ", separate planes", Written(image), reference, true});
        }
    }
    // Palettes no palette class holds: RGB through the map's upper 8 bits.
    for (const unsigned bits : {3u, 16u}) {
        const std::size_t entries = std::size_t{1} << bits;
        const Bytes mapBytes = PatternBytes(entries * 6, 40 + bits);
        // Used just to hold the colour map, which the written image copies further down.
        LibtiffImage image;
        for (std::size_t i = 0; i < entries * 3; ++i)
            image.colorMap.push_back(static_cast<std::uint16_t>(mapBytes[2 * i] << 8 | mapBytes[2 * i + 1]));
        const Bytes pattern = PatternBytes(std::size_t{w} * h * 2, 50 + bits);
        std::vector<std::uint32_t> indices;
        Bytes expected;
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
            // entries is a power of two, so the mask keeps the index inside the map.
            const std::uint32_t index = (std::uint32_t{pattern[2 * i]} << 8 | pattern[2 * i + 1]) & (entries - 1);
            indices.push_back(index);
            // A TIFF colour map holds all reds, then all greens, then all blues, so the components
            // of one entry lie entries apart. For 3 bits, index 5 reads places 5, 13 and 21.
            for (std::size_t c = 0; c < 3; ++c) expected.push_back(static_cast<std::uint8_t>(image.colorMap[c * entries + index] >> 8));
        }
        Bytes file;
        if (bits == 16)
            for (std::uint32_t v : indices) PutNative(file, static_cast<std::uint16_t>(v));
        else
            file = Pack(indices, bits, w);
        LibtiffImage written = Image(w, h, static_cast<std::uint16_t>(bits), 1, PHOTOMETRIC_PALETTE, file);
        written.colorMap = image.colorMap;
        written.compression = COMPRESSION_LZW;
        cases.push_back({"palette " + std::to_string(bits) + "-bit", Written(written),
                         Image(w, h, 8, 3, PHOTOMETRIC_RGB, expected)});
    }
    return cases;
}

// What libtiff's RGBA reader makes of the file: 8-bit RGB, top row first.
LibtiffImage RenderedByLibtiff(const Bytes& file) {
    // If the file can't be opened or rendered, the result has no pixels. Callers depend on that:
    // ExpectConvertsAsReference fails on an empty reference, and the L*a*b* cases are left out.
    testing_support::ScratchDir dir;
    const std::string path = dir.File("rgba.tif");
    testing_support::WriteFileBytes(path, file);
    LibtiffImage image;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return image;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &image.height);
    std::vector<std::uint32_t> raster(std::size_t{image.width} * image.height);
    // The raster is asked for from the top left because libtiff's plain call puts the bottom row
    // first. The final 0 tells it not to stop at the first decoding error. Alpha is dropped when
    // the pixels are copied.
    if (TIFFReadRGBAImageOriented(t, image.width, image.height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1) {
        image.samplesPerPixel = 3;
        image.photometric = PHOTOMETRIC_RGB;
        for (std::uint32_t p : raster) {
            image.pixels.push_back(static_cast<std::uint8_t>(TIFFGetR(p)));
            image.pixels.push_back(static_cast<std::uint8_t>(TIFFGetG(p)));
            image.pixels.push_back(static_cast<std::uint8_t>(TIFFGetB(p)));
        }
    }
    TIFFClose(t);
    return image;
}

// A YCbCr file of blocks of h x v luma samples and their two chroma samples, in strips
// of `rows` rows, as libtiff writes raw YCbCr.
Bytes YCbCrFile(std::uint32_t width, std::uint32_t height, unsigned subH, unsigned subV, std::uint32_t rows,
                std::uint16_t compression, const std::function<void(TIFF*)>& moreTags, std::uint32_t seed) {
    testing_support::ScratchDir dir;
    const std::string path = dir.File("ycbcr.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, subH, subV);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    // Extra tags must be set before the first strip is written. A null function skips this.
    if (moreTags) moreTags(t);
    // Blocks at the right and bottom edges are stored whole even when the picture covers part of
    // them. 13 columns in 4 x 2 blocks need 4 blocks of 8 luma and 2 chroma bytes, 40 bytes for a
    // row of blocks.
    const std::uint32_t blocksAcross = (width + subH - 1) / subH;
    const std::size_t blockRowBytes = std::size_t{blocksAcross} * (subH * subV + 2);
    std::uint32_t strip = 0;
    for (std::uint32_t y = 0; y < height; y += rows, ++strip) {
        // The last strip may be shorter. With 11 rows, strips of 4 and subV = 2, it has 3 rows and
        // so 2 rows of blocks. rows should be a multiple of subV, so that no block is split
        // between strips.
        const std::uint32_t blockRows = (std::min(rows, height - y) + subV - 1) / subV;
        // The seed changes with the strip, so strips read in the wrong order would show.
        Bytes data = PatternBytes(blockRowBytes * blockRows, seed + strip);
        TIFFWriteEncodedStrip(t, strip, data.data(), static_cast<tmsize_t>(data.size()));
    }
    TIFFClose(t);
    return testing_support::ReadFileBytes(path);
}

// The file with its ReferenceBlackWhite rewritten in place as six whole numbers of
// `type` (SHORT or LONG), which libtiff reads as the rationals they stand for but will not
// write. The rationals' 48 bytes hold them.
Bytes WithWholeReference(Bytes file, std::uint16_t type, const std::array<std::uint32_t, 6>& values) {
    // Reads n bytes with the lowest first. at() throws on an offset outside the file instead of
    // reading stray memory.
    const auto get = [&](std::size_t at, unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = n; i-- > 0;) v = v << 8 | file.at(at + i);
        return v;
    };
    const auto put = [&](std::size_t at, std::uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) file.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    };
    EXPECT_EQ(file.at(0), 'I');   // libtiff writes the host's order
    // In a classic TIFF the offset of the first directory is at byte 4. The directory starts with
    // a 2-byte count, followed by entries of 12 bytes: tag, type, count, and a value or offset.
    const std::size_t ifd = get(4, 4);
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * get(ifd, 2); e += 12) {
        if (get(e, 2) != TIFFTAG_REFERENCEBLACKWHITE) continue;
        const unsigned size = type == TIFF_SHORT ? 2 : 4;
        // The entry's count stays at six. Six SHORTs take 12 bytes and six LONGs 24, both too many
        // for the entry's own 4-byte field, so it goes on being read as an offset and the numbers
        // are written where it points. Values for SHORT must fit 16 bits, as put keeps just the
        // low bytes.
        put(e + 2, type, 2);
        for (std::size_t i = 0; i < 6; ++i) put(get(e + 8, 4) + i * size, values[i], size);
        return file;
    }
    // Without the tag the test is marked as failed, and the file goes back unchanged.
    ADD_FAILURE() << "no ReferenceBlackWhite written";
    return file;
}

// A small YCbCr file libtiff wrote with this ReferenceBlackWhite as rationals.
Bytes YCbCrWithReference(unsigned sub, const std::array<float, 6>& reference, std::uint32_t seed) {
    return YCbCrFile(13, 11, sub, sub, sub * 2, COMPRESSION_NONE, [reference](TIFF* t) {
        // TIFFSetField is variadic and wants a pointer to floats for this tag, so the values are
        // copied into a plain array.
        float values[6];
        std::copy(reference.begin(), reference.end(), values);
        TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, values);
    }, seed);
}

// The expected pictures come from libtiff itself, which renders the same files. Only the ICC and
// alpha forms of L*a*b* are derived, from the rendering of the plain form.
std::vector<FormCase> ColourSpaceCases() {
    std::vector<FormCase> cases;
    const struct {
        unsigned h, v;
    } subsamplings[] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}, {4, 2}, {4, 1}, {4, 4}};
    for (const auto& s : subsamplings) {
        const std::string name = "YCbCr " + std::to_string(s.h) + "x" + std::to_string(s.v);
        // Two rows of blocks to a strip, so the 11 rows of picture make more than one strip at
        // each subsampling here, with the last one incomplete.
        const std::uint32_t rows = s.v * 2;
        const Bytes plain = YCbCrFile(13, 11, s.h, s.v, rows, COMPRESSION_NONE, nullptr, s.h * 10 + s.v);
        cases.push_back({name, plain, RenderedByLibtiff(plain)});
        const Bytes lzw = YCbCrFile(13, 11, s.h, s.v, rows, COMPRESSION_LZW, [](TIFF* t) {
            static float reference[6] = {16, 235, 128, 240, 128, 240};
            static float luma[3] = {0.2126f, 0.7152f, 0.0722f};
            TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
            TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, luma);
            TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
        }, s.h * 10 + s.v + 100);
        cases.push_back({name + ", LZW, studio range and other coefficients", lzw, RenderedByLibtiff(lzw)});
    }
    // ReferenceBlackWhite of whole numbers.
    for (const std::uint16_t type : {TIFF_SHORT, TIFF_LONG})
        for (const unsigned sub : {1u, 2u}) {
            // The rationals written first just make room for the tag; WithWholeReference
            // overwrites them with the studio range.
            const Bytes whole = WithWholeReference(YCbCrWithReference(sub, {0, 255, 128, 255, 128, 255}, 40 + sub), type,
                                                   {16, 235, 128, 240, 128, 240});
            cases.push_back({"YCbCr " + std::to_string(sub) + "x" + std::to_string(sub) + ", studio range as " +
                                 (type == TIFF_SHORT ? "SHORT" : "LONG"),
                             whole, RenderedByLibtiff(whole)});
        }
    // L*a*b*, 8 and 16 bits; the ICC form is the same colours with a and b offset.
    const std::uint32_t w = 19, h = 8;
    for (const unsigned bits : {8u, 16u}) {
        const Bytes samples = PatternBytes(std::size_t{w} * h * 3 * bits / 8, 60 + bits);
        LibtiffImage lab = Image(w, h, static_cast<std::uint16_t>(bits), 3, PHOTOMETRIC_CIELAB, samples);
        lab.rowsPerStrip = 3;
        const Bytes labFile = Written(lab);
        const LibtiffImage rendered = RenderedByLibtiff(labFile);
        // Skips the ICC and alpha forms as well, since both take their expected colours from this
        // rendering.
        if (rendered.pixels.empty()) continue;   // this libtiff renders no such L*a*b*
        const std::string name = "CIE L*a*b* " + std::to_string(bits) + "-bit";
        cases.push_back({name, labFile, rendered});
        // Offset by half the range: the ICC form of the same colours.
        LibtiffImage icc = lab;
        icc.photometric = PHOTOMETRIC_ICCLAB;
        for (std::size_t p = 0; p < std::size_t{w} * h; ++p)
            for (int c = 1; c < 3; ++c) {
                // c starts at 1, so L keeps its value and just a and b are changed. In the CIE
                // form these are signed, in the ICC form offset; flipping the top bit turns one
                // into the other, so that -1 (0xFF) becomes 127 (0x7F).
                std::uint8_t* at = &icc.pixels[(p * 3 + c) * bits / 8];
                if (bits == 8) *at ^= 0x80;
                else at[1] ^= 0x80;   // host order, high byte second
            }
        cases.push_back({"ICC L*a*b* " + std::to_string(bits) + "-bit", Written(icc), rendered});
        // With an alpha sample: the colours, then the alpha as RGB with alpha has it.
        const Bytes alphas = PatternBytes(std::size_t{w} * h * bits / 8, 70 + bits);
        LibtiffImage withAlpha = Image(w, h, static_cast<std::uint16_t>(bits), 4, PHOTOMETRIC_CIELAB, {});
        LibtiffImage reference = Image(w, h, 8, 4, PHOTOMETRIC_RGB, {});
        reference.extraSamples = withAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        // Interleaves three colour samples and one alpha for each pixel, in the file at its own
        // depth and in the reference at 8 bits.
        for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
            const std::size_t size = bits / 8;
            withAlpha.pixels.insert(withAlpha.pixels.end(), samples.begin() + p * 3 * size, samples.begin() + (p + 1) * 3 * size);
            withAlpha.pixels.insert(withAlpha.pixels.end(), alphas.begin() + p * size, alphas.begin() + (p + 1) * size);
            reference.pixels.insert(reference.pixels.end(), rendered.pixels.begin() + p * 3, rendered.pixels.begin() + p * 3 + 3);
            std::uint32_t a = alphas[p * size];
            // The 16-bit alpha is put together low byte first, as it lies in the file, then
            // brought to 8 bits like other unsigned samples.
            if (bits == 16) a = Widened(std::uint32_t{alphas[p * 2 + 1]} << 8 | alphas[p * 2], 16);
            reference.pixels.push_back(static_cast<std::uint8_t>(a));
        }
        cases.push_back({name + " with alpha", Written(withAlpha), reference});
    }
    return cases;
}

void ExpectConvertsAsReference(const Runner& runner, const FormCase& c) {
    SCOPED_TRACE(c.name);
    // An empty reference means libtiff could not render the file. Stopping here keeps the case
    // from running with nothing to compare against.
    ASSERT_FALSE(c.reference.pixels.empty());
    const Bytes plain = Written(c.reference);
    for (const auto& mode : Modes) {
        SCOPED_TRACE(mode[0]);
        // The third argument selects the classic reading. A reference with alpha is converted in
        // the extended reading instead, like the file under test.
        const Outcome want = runner.Run(plain, mode, !front_testing::HasAlpha(c.reference));
        // The reference run must succeed, or two runs failing alike would count as a match.
        ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
        // One thread and four must give the same result as the reference run, so output that
        // depends on how work is divided shows up.
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            ExpectSameRun(runner.Run(c.file, mode, false, {{"PIXFEED_THREADS", threads}}), want);
        }
    }
    // The classic reading keeps refusing them.
    if (!c.classicRefuses) return;
    const Outcome classic = runner.Run(c.file, Modes[0], true);
    EXPECT_EQ(classic.run.status, 255);
    EXPECT_FALSE(classic.raster.has_value());
}

TEST(SampleForms, FloatingPointSamplesConvertAsTheirRoundedClampedValues) {
    Runner runner;
    for (const FormCase& c : FloatCases()) ExpectConvertsAsReference(runner, c);
}

TEST(SampleForms, SignedOddDepthAndExtraSamplesConvertAsTheirWidenedValues) {
    Runner runner;
    for (const FormCase& c : IntegerCases()) ExpectConvertsAsReference(runner, c);
}

TEST(SampleForms, YCbCrAndLabConvertAsLibtiffRendersThem) {
    Runner runner;
    for (const FormCase& c : ColourSpaceCases()) ExpectConvertsAsReference(runner, c);
}

// Images whose chunks are larger than memory holds: uncompressed ones are read straight
// from the file, compressed ones go through the temporary file (subsampled YCbCr a row of
// blocks at a time).
std::vector<FormCase> LargeCases() {
    // The builders' pictures again at sizes of several megabytes: the float strip alone is 1100 x
    // 700 x 3 x 4 = 9,240,000 bytes before compression.
    std::vector<FormCase> cases;
    {
        const std::uint32_t w = 1100, h = 700;
        const std::vector<double> values = Reals(std::size_t{w} * h * 3, 90);
        Bytes floats, expected;
        for (double v : values) {
            PutNative(floats, static_cast<float>(v));
            // Goes through float, as the file does, before rounding to a byte.
            expected.push_back(FromReal(static_cast<float>(v)));
        }
        LibtiffImage image = Image(w, h, 32, 3, PHOTOMETRIC_RGB, floats);
        image.sampleFormat = SAMPLEFORMAT_IEEEFP;
        const LibtiffImage reference = Image(w, h, 8, 3, PHOTOMETRIC_RGB, expected);
        cases.push_back({"RGB 32-bit float, one uncompressed strip", Written(image), reference});
        image.compression = COMPRESSION_LZW;
        image.predictor = PREDICTOR_FLOATINGPOINT;
        cases.push_back({"RGB 32-bit float, one LZW strip with the floating-point predictor", Written(image), reference});
    }
    // 1202 rows per strip is the first even number past the height of 1201, so the picture is one
    // strip and the strip length still suits blocks two rows high.
    const Bytes ycbcr = YCbCrFile(1601, 1201, 2, 2, 1202, COMPRESSION_LZW, nullptr, 91);
    cases.push_back({"YCbCr 2x2, one LZW strip", ycbcr, RenderedByLibtiff(ycbcr)});
    {
        const std::uint32_t w = 1500, h = 800;
        LibtiffImage image = Image(w, h, 16, 1, PHOTOMETRIC_PALETTE, PatternBytes(std::size_t{w} * h * 2, 92));
        const Bytes map = PatternBytes(65536 * 6, 93);
        for (std::size_t i = 0; i < 65536 * 3; ++i) image.colorMap.push_back(static_cast<std::uint16_t>(map[2 * i] << 8 | map[2 * i + 1]));
        Bytes expected;
        for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
            // The pattern bytes serve directly as 16-bit samples in the host's order, so the index
            // is put together low byte first.
            const std::uint32_t index = image.pixels[2 * p] | std::uint32_t{image.pixels[2 * p + 1]} << 8;
            for (std::size_t c = 0; c < 3; ++c) expected.push_back(static_cast<std::uint8_t>(image.colorMap[c * 65536 + index] >> 8));
        }
        cases.push_back({"palette 16-bit, one uncompressed strip", Written(image), Image(w, h, 8, 3, PHOTOMETRIC_RGB, expected)});
    }
    {
        const std::uint32_t w = 2000, h = 1200;
        LibtiffImage image = Image(w, h, 4, 2, PHOTOMETRIC_MINISBLACK, PatternBytes(std::size_t{w} * h, 94));
        image.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        image.compression = COMPRESSION_LZW;
        Bytes expected;
        for (std::uint8_t b : image.pixels) {
            // Two 4-bit samples share a byte, grey in the high half and alpha in the low. 255 / 15
            // is 17, so multiplying by 17 widens exactly: 0x8F gives grey 136 and alpha 255.
            expected.push_back(static_cast<std::uint8_t>((b >> 4) * 17));
            expected.push_back(static_cast<std::uint8_t>((b & 15) * 17));
        }
        LibtiffImage reference = Image(w, h, 8, 2, PHOTOMETRIC_MINISBLACK, expected);
        reference.extraSamples = image.extraSamples;
        cases.push_back({"grey 4-bit with alpha, one LZW strip", Written(image), reference, false});
    }
    return cases;
}

TEST(SampleForms, LargeImagesConvertAsSmallOnesDo) {
    Runner runner;
    for (const FormCase& c : LargeCases()) ExpectConvertsAsReference(runner, c);
}

// A ReferenceBlackWhite far past any sample's range converts, as a picture held to its
// edges, with nothing out of range on the way (the sanitizers' builds see to that).
TEST(SampleForms, HugeReferenceBlackWhiteConverts) {
    Runner runner;
    // 4,294,967,295 fits neither a signed 32-bit integer nor, exactly, a float, so it tests the
    // arithmetic on the reference values at its limit.
    const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"rationals", YCbCrWithReference(1, {4.0e9f, 1.0f, 128.0f, 4.0e9f, 3.0e9f, 255.0f}, 51)},
        {"LONG, black highest", WithWholeReference(YCbCrWithReference(2, {}, 52), TIFF_LONG, {most, 0, most, most - 1, 0, most})},
        {"LONG, white highest", WithWholeReference(YCbCrWithReference(1, {}, 53), TIFF_LONG, {0, most, 128, most, most, 255})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* threads : {"1", "4"}) {
            const Outcome run = runner.Run(c.file, Modes[0], false, {{"PIXFEED_THREADS", threads}});
            // Just the exit status and the presence of a raster are checked; the pixels are not
            // compared with anything.
            EXPECT_EQ(run.run.status, 0) << run.run.err;
            EXPECT_TRUE(run.raster.has_value());
        }
    }
}

// What no reader here renders is refused with the layout message and the reason.
TEST(SampleForms, RefusesWhatNoReaderRendersSayingWhy) {
    Runner runner;
    LibtiffImage planar = Image(8, 4, 8, 3, PHOTOMETRIC_YCBCR, PatternBytes(8 * 4 * 3, 95));
    planar.planar = PLANARCONFIG_SEPARATE;
    LibtiffImage integerPredicted = Image(8, 4, 16, 1, PHOTOMETRIC_MINISBLACK, PatternBytes(8 * 4 * 2, 96));
    // The Predictor tag belongs to compressions such as LZW, so the file is first written with a
    // valid predictor, which tiffset then changes to 3, the floating-point one.
    integerPredicted.compression = COMPRESSION_LZW;
    integerPredicted.predictor = PREDICTOR_HORIZONTAL;
    LibtiffImage narrowFloat = Image(8, 4, 8, 1, PHOTOMETRIC_MINISBLACK, PatternBytes(8 * 4, 97));
    narrowFloat.sampleFormat = SAMPLEFORMAT_IEEEFP;
    // tiffset gives the tags libtiff will not write.
    const struct {
        LibtiffImage image;
        // Used for both directions; 0 leaves the tag unset.
        std::uint16_t subsampling;
        const char* tiffset;
        const char* why;
    } cases[] = {
        {planar, 2, "", "planar YCbCr with subsampling is not read"},
        {planar, 1, "", "planar YCbCr is not read"},
        {Image(8, 4, 8, 3, PHOTOMETRIC_YCBCR, PatternBytes(8 * 4 * 3, 98)), 1, "-s 530 3 3", "this YCbCr subsampling is not read"},
        {integerPredicted, 0, "-s 317 3", "the floating-point predictor is read only with floating-point samples"},
        {narrowFloat, 0, "", "floating-point samples of this depth are not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LibtiffImage image = c.image;
        const std::uint16_t subsampling = c.subsampling;
        if (subsampling != 0)
            image.moreTags = [subsampling](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling); };
        testing_support::ScratchDir dir;
        const std::string path = dir.File("refused.tif");
        testing_support::WriteFileBytes(path, Written(image));
        // tiffset edits the file in place, so it has to run before the bytes are read back for the
        // conversion. If it fails, the test stops here rather than converting a file without the
        // intended tag.
        if (*c.tiffset != '\0') {
            ASSERT_EQ(testing_support::Shell(std::string("tiffset ") + c.tiffset + " " + path).status, 0);
        }
        const Outcome run = runner.Run(testing_support::ReadFileBytes(path), Modes[0]);
        ExpectRefused(run, 255, Cp932(Msg::LayoutUnsupported));
        // Checks the reason as well as the general message, so that a file refused on other
        // grounds does not pass.
        EXPECT_NE(run.run.err.find(Library(c.why)), std::string::npos) << run.run.err;
    }
}

}  // namespace
