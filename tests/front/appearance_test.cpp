// The extended reading prints what the file says it looks like: the picture upright as
// its Orientation says, its ICC profile applied, its alpha laid on white paper. Each is
// checked against a viewer's tool (ImageMagick's -auto-orient and -flatten, lcms2's
// tificc): the tool's picture, stored plainly, must convert as the file does, in every
// mode, with boxes, L, pages and threads. The classic reading ignores all three.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "front/texts.h"
#include "tests/support/capture.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_files.h"

namespace {

using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::PatternBytes;
using testing_support::PatternImage;
using testing_support::SavedProfile;
using testing_support::ScratchDir;

bool HaveMagick() { return testing_support::Shell("convert -version 2>/dev/null | grep -q ImageMagick").status == 0; }
bool HaveTificc() { return testing_support::Shell("command -v tificc >/dev/null 2>&1").status == 0; }

struct Converted {
    int status = -1;
    std::string out;
    std::optional<Bytes> raster;
};

// pixfeed on the file, in the extended reading unless classic, on the threads given.
Converted Convert(const std::string& input, const std::vector<std::string>& modeAndExtras, bool classic = false,
                  const std::string& threads = "", const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string output = input + ".mx210k";
    std::vector<std::string> arguments{modeAndExtras.front(), input, output};
    arguments.insert(arguments.end(), modeAndExtras.begin() + 1, modeAndExtras.end());
    front_testing::RunSettings settings;
    settings.environment = env;
    if (classic) settings.environment.push_back({"PIXFEED_FORMATS", "classic"});
    if (!threads.empty()) settings.environment.push_back({"PIXFEED_THREADS", threads});
    const front_testing::RunResult run = front_testing::RunPixfeed(arguments, settings);
    Converted c{run.status, run.out, std::nullopt};
    if (testing_support::FileExists(output)) {
        c.raster = testing_support::ReadFileBytes(output);
        std::remove(output.c_str());
    }
    return c;
}

// Same header, and every byte after it within the tolerance.
void ExpectRasterNear(const Converted& got, const Converted& want, int tolerance) {
    ASSERT_EQ(got.status, 0) << got.out;
    ASSERT_EQ(want.status, 0) << want.out;
    ASSERT_TRUE(got.raster && want.raster);
    const Bytes& a = *got.raster;
    const Bytes& b = *want.raster;
    ASSERT_EQ(a.size(), b.size());
    ASSERT_TRUE(std::equal(a.begin(), a.begin() + 12, b.begin()));
    int worst = 0;
    for (std::size_t i = 12; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    EXPECT_LE(worst, tolerance);
}

// The image a tool wrote, decoded by libtiff and stored plainly with the resolutions given;
// as grey, its first sample, when the tool made RGB of a grey picture.
std::string Plainly(const ScratchDir& dir, const std::string& toolOutput, const std::string& name,
                    std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt,
                    bool grey = false) {
    LibtiffImage image = testing_support::ReadWithLibtiff(toolOutput);
    EXPECT_FALSE(image.pixels.empty()) << toolOutput;
    if (grey && image.samplesPerPixel > 1) {
        Bytes first;
        for (std::size_t i = 0; i < image.pixels.size(); i += image.samplesPerPixel) first.push_back(image.pixels[i]);
        image.pixels = std::move(first);
        image.samplesPerPixel = 1;
        image.photometric = PHOTOMETRIC_MINISBLACK;
        image.extraSamples.clear();
    }
    image.iccProfile.clear();
    image.orientation.reset();
    image.xResolution = x;
    image.yResolution = y;
    const std::string path = dir.File(name);
    EXPECT_TRUE(testing_support::WriteWithLibtiff(path, image));
    return path;
}

std::string Write(const ScratchDir& dir, const std::string& name, const LibtiffImage& image) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(testing_support::WriteWithLibtiff(path, image));
    return path;
}

const std::vector<std::vector<std::string>> Modes = {
    {"MX210KC"}, {"MX210KM"}, {"MX210KC", "L"}, {"MX210KC", "7", "5"}, {"MX210KM", "9", "4"}};

// ---- Orientation ----

bool SwapsAxes(int orientation) { return orientation >= 5; }

// The picture ImageMagick shows, stored upright with the resolutions along its own axes.
std::string Upright(const ScratchDir& dir, const std::string& file, int orientation, double x, double y) {
    const std::string turned = dir.File("magick.tif");
    EXPECT_EQ(testing_support::Shell("convert '" + file + "' -auto-orient +repage -compress none '" + turned + "'").status, 0);
    return SwapsAxes(orientation) ? Plainly(dir, turned, "upright.tif", y, x) : Plainly(dir, turned, "upright.tif", x, y);
}

TEST(Orientation, TurnsThePictureAsImageMagickDoesBeforeTheBoxAndTheStretch) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchDir dir;
    // Pixels of 2:1 make every mode stretch, along the axis that ends up across.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("Orientation " + std::to_string(orientation));
        LibtiffImage image = PatternImage(11, 6, 8, 3, 2, 40 + orientation);
        image.orientation = static_cast<std::uint16_t>(orientation);
        image.xResolution = 200.0;
        image.yResolution = 100.0;
        image.rowsPerStrip = 2;
        const std::string file = Write(dir, "turned.tif", image);
        const std::string upright = Upright(dir, file, orientation, 200.0, 100.0);
        for (const auto& mode : Modes) {
            SCOPED_TRACE(mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
            const Converted want = Convert(upright, mode);
            for (const char* threads : {"1", "3"}) ExpectRasterNear(Convert(file, mode, false, threads), want, 0);
        }
    }
}

// Bands and groups of columns that do not divide the picture, in RGB entries and in the
// index bytes of a grey image handed out as stored; the raster's size is told.
// Pictures larger than a band; and one so short and wide that a turn reads each band's
// piece of a row in parts.
TEST(Orientation, TurnsLargePicturesThroughTheTemporaryFile) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchDir dir;
    struct Size {
        std::uint32_t width, height;
    };
    for (const Size size : {Size{1000, 701}, Size{16000, 3}}) {
        for (const int samples : {3, 1}) {
            for (const int orientation : {3, 4, 5, 6, 7, 8}) {
                SCOPED_TRACE(std::to_string(size.width) + " wide, " + std::to_string(samples) + " samples, Orientation " +
                             std::to_string(orientation));
                LibtiffImage image = PatternImage(size.width, size.height, 8, static_cast<std::uint16_t>(samples),
                                                  samples == 3 ? 2 : 1, orientation);
                image.orientation = static_cast<std::uint16_t>(orientation);
                image.compression = COMPRESSION_LZW;
                image.rowsPerStrip = 16;
                const std::string file = Write(dir, "turned.tif", image);
                const std::string turned = dir.File("magick.tif");
                ASSERT_EQ(testing_support::Shell("convert '" + file + "' -auto-orient +repage -compress none '" + turned + "'").status, 0);
                const Converted want = Convert(Plainly(dir, turned, "upright.tif"), {"MX210KC"});
                const Converted got = Convert(file, {"MX210KC"});
                ExpectRasterNear(got, want, 0);
                const std::string turnedSize = "Output Image size: " + std::to_string(size.height) + " x " +
                                               std::to_string(size.width) + "\n";
                const bool told = got.out.find(SwapsAxes(orientation) ? turnedSize : "Output Image size:") != std::string::npos;
                EXPECT_EQ(told, SwapsAxes(orientation)) << got.out;
            }
        }
    }
}

// A palette image goes out as its indices, turned; the second page carries the tag.
TEST(Orientation, TurnsPaletteIndicesAndTheChosenPage) {
    ScratchDir dir;
    LibtiffImage palette = PatternImage(5, 3, 8, 1, 3, 9);
    for (int i = 0; i < 3 * 256; ++i) palette.colorMap.push_back(static_cast<std::uint16_t>(i * 85 % 65536));
    LibtiffImage upright = palette;
    upright.width = 3;
    upright.height = 5;
    upright.pixels.assign(15, 0);
    // Orientation 8: output row r is stored column W-1-r, read downwards.
    for (std::uint32_t r = 0; r < 5; ++r)
        for (std::uint32_t x = 0; x < 3; ++x) upright.pixels[r * 3 + x] = palette.pixels[x * 5 + (4 - r)];
    palette.orientation = 8;
    const std::string first = Write(dir, "first.tif", PatternImage(4, 4, 8, 1, 1, 2));
    const std::string second = Write(dir, "second.tif", palette);
    const std::string pages = dir.File("pages.tif");
    ASSERT_EQ(testing_support::Shell("tiffcp '" + first + "' '" + second + "' '" + pages + "' 2>&1").status, 0);
    const Converted want = Convert(Write(dir, "upright.tif", upright), {"MX210KC"});
    ExpectRasterNear(Convert(second, {"MX210KC"}), want, 0);
    ExpectRasterNear(Convert(pages, {"MX210KC", "P2"}), want, 0);
}

// Values outside 1 to 8 are 1; the classic reading reads no Orientation at all; a
// temporary file that cannot be made ends the run with no raster.
TEST(Orientation, UprightOutsideItsValuesInTheClassicReadingAndFailsCleanly) {
    ScratchDir dir;
    const LibtiffImage image = PatternImage(6, 4, 8, 3, 2, 5);
    const std::string plain = Write(dir, "plain.tif", image);
    const Converted want = Convert(plain, {"MX210KC"});
    for (const std::uint32_t value : {0u, 9u, 300u}) {
        testing_support::TiffBuilder b;
        const std::uint32_t at = b.Data(image.pixels);
        b.Entry(256, 3, {6}).Entry(257, 3, {4}).Entry(258, 3, {8, 8, 8}).Entry(259, 3, {1}).Entry(262, 3, {2});
        b.Entry(273, 4, {at}).Entry(274, 3, {value}).Entry(277, 3, {3}).Entry(278, 3, {4}).Entry(279, 4, {72});
        const std::string odd = dir.File("odd.tif");
        testing_support::WriteFileBytes(odd, b.Build());
        SCOPED_TRACE(value);
        ExpectRasterNear(Convert(odd, {"MX210KC"}), want, 0);
    }
    LibtiffImage turned = image;
    turned.orientation = 6;
    const std::string file = Write(dir, "turned.tif", turned);
    ExpectRasterNear(Convert(file, {"MX210KC"}, true), Convert(plain, {"MX210KC"}, true), 0);

    const Converted failed = Convert(file, {"MX210KC"}, false, "", {{"TIFF_TEMP", dir.File("none/")}});
    EXPECT_EQ(failed.status, 255);
    EXPECT_FALSE(failed.raster.has_value());
    EXPECT_NE(failed.out.find(pixfeed::Text(pixfeed::FrontMsg::WorkAreaInitFailed, imgwork::Charset::Cp932)),
              std::string::npos);
}

// ---- Alpha on white paper ----

struct AlphaCase {
    const char* name;
    std::uint16_t samples;
    std::uint16_t photometric;
    std::uint16_t meaning;      // ExtraSamples
    std::uint16_t compression;
    std::uint16_t predictor;
    std::uint16_t bits = 8;
};

TEST(WhitePaper, LaysAlphaOnWhiteAsImageMagickFlattens) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchDir dir;
    const AlphaCase cases[] = {
        {"RGBA unassociated", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0},
        {"RGBA associated", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, 0},
        {"RGBA unassociated, LZW with the predictor", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 2},
        {"grey and alpha unassociated", 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0},
        {"grey and alpha associated", 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_PACKBITS, 0},
        {"RGBA of 4 bits unassociated", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0, 4},
    };
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(c.name);
        LibtiffImage image = PatternImage(9, 7, c.bits, c.samples, c.photometric, 17);
        image.extraSamples = {c.meaning};
        image.compression = c.compression;
        image.predictor = c.predictor;
        image.rowsPerStrip = 3;
        // Associated colour is at most its alpha; the corners are clear and opaque.
        const std::size_t colours = c.samples - 1u;
        for (std::size_t p = 0; p < 63 && c.bits == 8; ++p) {
            std::uint8_t* pixel = &image.pixels[p * c.samples];
            pixel[colours] = p == 0 ? 0 : p == 62 ? 255 : pixel[colours];
            if (c.meaning == EXTRASAMPLE_ASSOCALPHA)
                for (std::size_t k = 0; k < colours; ++k) pixel[k] = static_cast<std::uint8_t>(pixel[k] * pixel[colours] / 255);
        }
        const std::string file = Write(dir, "alpha.tif", image);
        const std::string flat = dir.File("flat.tif");
        ASSERT_EQ(testing_support::Shell("convert '" + file + "' -background white -flatten -alpha off -depth 16 -compress none '" +
                                         flat + "'").status, 0);
        const std::string want = Plainly(dir, flat, "plain.tif", std::nullopt, std::nullopt, c.samples == 2);
        for (const auto& mode : Modes) {
            SCOPED_TRACE(mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
            ExpectRasterNear(Convert(file, mode), Convert(want, mode), 1);
        }
    }
}

// Palette colours laid on white go out as RGB; the classic reading keeps its blend
// towards black, c x a / 256.
TEST(WhitePaper, PaletteWithAlphaGoesOutAsRgbAndTheClassicReadingKeepsBlack) {
    ScratchDir dir;
    LibtiffImage palette = PatternImage(6, 4, 8, 2, 3, 23);
    palette.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    for (int i = 0; i < 3 * 256; ++i) palette.colorMap.push_back(static_cast<std::uint16_t>((i * 37 % 256) * 257));
    LibtiffImage white = PatternImage(6, 4, 8, 3, 2, 1);
    LibtiffImage rgba = PatternImage(6, 4, 8, 4, 2, 23);
    rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    LibtiffImage black = white;
    for (std::size_t p = 0; p < 24; ++p) {
        const unsigned index = palette.pixels[2 * p], a = palette.pixels[2 * p + 1];
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned c = palette.colorMap[k * 256 + index] >> 8;
            white.pixels[3 * p + k] = static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
            const unsigned s = rgba.pixels[4 * p + k];
            black.pixels[3 * p + k] = static_cast<std::uint8_t>(s * rgba.pixels[4 * p + 3] / 256);
        }
    }
    ExpectRasterNear(Convert(Write(dir, "palette.tif", palette), {"MX210KC"}),
                     Convert(Write(dir, "white.tif", white), {"MX210KC"}), 0);
    ExpectRasterNear(Convert(Write(dir, "rgba.tif", rgba), {"MX210KC"}, true),
                     Convert(Write(dir, "black.tif", black), {"MX210KC"}, true), 0);
}

// ---- ICC profiles ----

Bytes AdobeLikeProfile() {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    const Bytes bytes = SavedProfile(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(gamma);
    return bytes;
}

Bytes GreyProfile(double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    const Bytes bytes = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

// The perceptual table, three outputs sampled on a grid of points a side, with the curves
// on both sides that the table's form asks for, which leave the values.
void WritePerceptualTable(cmsHPROFILE profile, int inputs, int points, cmsSAMPLER16 sample, void* cargo) {
    cmsPipeline* table = cmsPipelineAlloc(nullptr, inputs, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, points, inputs, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sample, cargo, 0);
    cmsPipelineInsertStage(table, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, inputs, nullptr));
    cmsPipelineInsertStage(table, cmsAT_END, clut);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
}

// A printer's CMYK: inks that gain dots and a black that is not quite black, sampled
// into the profile's table from sRGB.
Bytes CmykOutputProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    WritePerceptualTable(
        profile, 4, 9,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            double rgb[3];
            const double k = in[3] / 65535.0;
            for (int c = 0; c < 3; ++c) {
                const double ink = in[c] / 65535.0;
                const double gained = ink + 0.15 * ink * (1 - ink);
                rgb[c] = (1 - gained) * (1 - 0.9 * k) * 0.97;
            }
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, out, 1);
            return TRUE;
        },
        toLab);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return SavedProfile(profile);
}

Bytes SrgbProfile() { return SavedProfile(cmsCreate_sRGBProfile()); }

// The Adobe RGB-like matrix and curves, and beside them a table for the perceptual intent
// that swaps the channels round: lcms2 takes the table.
Bytes MatrixBesideTableProfile() {
    const Bytes adobe = AdobeLikeProfile();
    cmsHPROFILE profile = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM toXyz = cmsCreateTransform(srgb, TYPE_RGB_16, xyz, TYPE_XYZ_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    WritePerceptualTable(
        profile, 3, 17,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            const cmsUInt16Number swapped[3] = {in[2], in[0], in[1]};
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), swapped, out, 1);
            return TRUE;
        },
        toXyz);
    cmsDeleteTransform(toXyz);
    cmsCloseProfile(xyz);
    cmsCloseProfile(srgb);
    return SavedProfile(profile);
}

struct ProfileCase {
    const char* name;
    LibtiffImage image;
};

std::vector<ProfileCase> ProfileCases() {
    std::vector<ProfileCase> cases;
    const auto with = [](LibtiffImage image, Bytes profile) {
        image.iccProfile = std::move(profile);
        image.rowsPerStrip = 5;
        return image;
    };
    cases.push_back({"RGB, Adobe RGB-like", with(PatternImage(33, 17, 8, 3, 2, 3), AdobeLikeProfile())});
    cases.push_back({"RGB, sRGB", with(PatternImage(33, 17, 8, 3, 2, 4), SrgbProfile())});
    cases.push_back({"RGB, a table beside the matrix", with(PatternImage(33, 17, 8, 3, 2, 10), MatrixBesideTableProfile())});
    LibtiffImage lzw = with(PatternImage(33, 17, 8, 3, 2, 5), AdobeLikeProfile());
    lzw.compression = COMPRESSION_LZW;
    lzw.predictor = PREDICTOR_HORIZONTAL;
    cases.push_back({"RGB LZW with the predictor, Adobe RGB-like", lzw});
    // A wide picture: each row goes to the transform in one call.
    cases.push_back({"RGB, 2100 wide, Adobe RGB-like", with(PatternImage(2100, 4, 8, 3, 2, 9), AdobeLikeProfile())});
    // Rows enough for the helper threads' bands to go round several times: the wide
    // picture's rows again and again, each shifted along, so that no two rows are alike
    // and the colours stay the wide picture's.
    LibtiffImage tall = PatternImage(2100, 400, 8, 3, 2, 9);
    const LibtiffImage wide = PatternImage(2100, 4, 8, 3, 2, 9);
    const std::size_t rowBytes = 3 * 2100;
    for (std::size_t y = 0; y < 400; ++y) {
        const auto row = wide.pixels.begin() + static_cast<std::ptrdiff_t>(y % 4 * rowBytes);
        std::rotate_copy(row, row + static_cast<std::ptrdiff_t>(3 * y), row + static_cast<std::ptrdiff_t>(rowBytes),
                         tall.pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes));
    }
    cases.push_back({"RGB, 2100 x 400, Adobe RGB-like", with(tall, AdobeLikeProfile())});
    cases.push_back({"grey, gamma 1.8", with(PatternImage(33, 17, 8, 1, 1, 6), GreyProfile(1.8))});
    cases.push_back({"grey WhiteIsZero, gamma 1.0", with(PatternImage(33, 17, 8, 1, 0, 7), GreyProfile(1.0))});
    cases.push_back({"CMYK, a printer's profile", with(PatternImage(33, 17, 8, 4, 5, 8), CmykOutputProfile())});
    return cases;
}

TEST(ColourProfile, AppliedAsTificcAppliesItToSrgb) {
    if (!HaveTificc()) GTEST_SKIP() << "tificc (liblcms2-utils) is not installed";
    ScratchDir dir;
    const std::string srgb = dir.File("srgb.icc");
    testing_support::WriteFileBytes(srgb, SrgbProfile());
    for (const ProfileCase& c : ProfileCases()) {
        SCOPED_TRACE(c.name);
        const std::string file = Write(dir, "profiled.tif", c.image);
        const std::string applied = dir.File("applied.tif");
        ASSERT_EQ(testing_support::Shell("tificc -t 0 -o '" + srgb + "' '" + file + "' '" + applied + "' 2>&1").status, 0);
        const bool grey = c.image.photometric <= PHOTOMETRIC_MINISBLACK;
        const std::string want = Plainly(dir, applied, "plain.tif", std::nullopt, std::nullopt, grey);
        for (const auto& mode : Modes) {
            SCOPED_TRACE(mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
            const Converted expected = Convert(want, mode);
            for (const char* threads : {"1", "3"}) ExpectRasterNear(Convert(file, mode, false, threads), expected, 1);
        }
    }
}

// A profile that cannot be read, or is of another colour space than the image, changes
// nothing; nor does any profile in the classic reading.
TEST(ColourProfile, IgnoredWhenUnusableAndInTheClassicReading) {
    ScratchDir dir;
    const LibtiffImage plain = PatternImage(10, 6, 8, 3, 2, 12);
    const std::string plainFile = Write(dir, "plain.tif", plain);
    Bytes garbage = PatternBytes(300, 13);
    Bytes cut = AdobeLikeProfile();
    cut.resize(cut.size() / 2);
    for (const Bytes& profile : {garbage, cut, GreyProfile(2.2)}) {
        LibtiffImage image = plain;
        image.iccProfile = profile;
        const std::string file = Write(dir, "profiled.tif", image);
        for (const auto& mode : Modes) ExpectRasterNear(Convert(file, mode), Convert(plainFile, mode), 0);
    }
    LibtiffImage image = plain;
    image.iccProfile = AdobeLikeProfile();
    ExpectRasterNear(Convert(Write(dir, "adobe.tif", image), {"MX210KC"}, true),
                     Convert(plainFile, {"MX210KC"}, true), 0);
}

// The second page's Orientation, profile and alpha, none of the first page's: P2
// converts as the page does alone.
TEST(LookOfAPage, TheChosenPageBringsItsOwnTags) {
    ScratchDir dir;
    LibtiffImage first = PatternImage(8, 8, 8, 3, 2, 30);
    first.orientation = 3;
    first.iccProfile = GreyProfile(2.2);
    LibtiffImage second = PatternImage(7, 5, 8, 4, 2, 31);
    second.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    second.orientation = 6;
    second.iccProfile = AdobeLikeProfile();
    const std::string alone = Write(dir, "second.tif", second);
    const std::string pages = dir.File("pages.tif");
    ASSERT_EQ(testing_support::Shell("tiffcp '" + Write(dir, "first.tif", first) + "' '" + alone + "' '" + pages +
                                     "' 2>&1").status, 0);
    for (const auto& mode : Modes) {
        SCOPED_TRACE(mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
        std::vector<std::string> paged = mode;
        paged.push_back("P2");
        const Converted want = Convert(alone, mode);
        ExpectRasterNear(Convert(pages, paged), want, 0);
        ExpectRasterNear(Convert(pages, paged, false, "1"), want, 0);
        // The page alone differs from its pixels taken plainly: all three tags were used.
        LibtiffImage plain = second;
        plain.orientation.reset();
        plain.iccProfile.clear();
        plain.extraSamples.clear();
        plain.samplesPerPixel = 4;
        const Converted bare = Convert(Write(dir, "bare.tif", plain), mode);
        EXPECT_NE(bare.raster, want.raster);
    }
}

}  // namespace
