// The compressions decoded by code of our own, run through the built program: each file
// libtiff wrote (or, for the formats libtiff reads but cannot write, strips built by
// hand and written raw by libtiff) converts in the extended reading as the classic
// reading converts libtiff's decoding of it; the classic reading refuses it by name.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/strip/raw_strips.h"
#include "tests/support/program_runs.h"
#include "tests/support/tiff_files.h"
#include "tests/support/write_raw.h"

namespace {

using testing_support::Bytes;
using testing_support::PatternBytes;

using front_testing::Cp932;
using front_testing::ExpectSameRun;
using front_testing::Library;
using front_testing::Outcome;
using front_testing::Runner;
using testing_support::Shape;
using testing_support::WriteRawStrips;
using testing_support::WriteSgiLogFile;

// Rows coded one by one, a row's code chosen by rowCode, grouped into strips.
std::vector<Bytes> StripsOfRows(const Shape& shape, const std::function<Bytes(std::uint32_t)>& rowCode) {
    std::vector<Bytes> strips;
    for (std::uint32_t y = 0; y < shape.height; ++y) {
        if (y % shape.rowsPerStrip == 0) strips.emplace_back();
        const Bytes row = rowCode(y);
        strips.back().insert(strips.back().end(), row.begin(), row.end());
    }
    return strips;
}

// NeXT: literal rows, literal spans over white, and runs whose last one may pass the width.
Bytes NextRow(std::uint32_t width, std::uint32_t y) {
    const std::size_t rowBytes = (width * 2 + 7) / 8;
    const Bytes noise = PatternBytes(rowBytes + 256, y + 3);
    Bytes code;
    if (y % 3 == 0) {
        code.push_back(0x00);
        code.insert(code.end(), noise.begin(), noise.begin() + static_cast<long>(rowBytes));
    } else if (y % 3 == 1) {
        const std::size_t offset = y % (rowBytes / 2 + 1), count = rowBytes - offset - (rowBytes > offset + 1 ? 1 : 0);
        code = {0x40, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
        code.insert(code.end(), noise.begin(), noise.begin() + static_cast<long>(count));
    } else {
        // The first byte must not read as either literal kind.
        code.push_back(0xC5);
        std::uint32_t x = 5;
        for (std::size_t i = 0; x < width; ++i) {
            const std::uint8_t b = noise[i % noise.size()];
            const std::uint8_t run = b == 0x00 || b == 0x40 ? 0x81 : b;
            code.push_back(run);
            x += run & 0x3F;
        }
    }
    return code;
}

// ThunderScan: raw pixels, both kinds of deltas (skips and wraps too) and runs; a row
// never ends on a run, which libtiff leaves unwritten when it meets the width.
Bytes ThunderScanRow(std::uint32_t width, std::uint32_t y) {
    const Bytes noise = PatternBytes(256, y + 11);
    Bytes code;
    std::uint32_t x = 0;
    for (std::size_t i = 0; x < width; ++i) {
        const std::uint8_t b = noise[i % noise.size()];
        const unsigned kind = b >> 6;
        std::uint32_t adds = 1;
        if (kind == 0) {
            adds = b & 0x3F;
            if (adds >= width - x) continue;
        } else if (kind == 1) {
            adds = 0;
            for (unsigned shift : {4u, 2u, 0u}) adds += ((b >> shift) & 3) != 2;
        } else if (kind == 2) {
            adds = ((b >> 3) & 7) != 4;
            adds += (b & 7) != 4;
        }
        code.push_back(b);
        x += adds;
    }
    return code;
}

// CCITT RLEW: libtiff's Modified Huffman rows, each coded alone, padded to 16 bits. The
// reference is the Modified Huffman file of one-row strips they came from: libtiff's
// own reading of RLEW strips keeps to 16 bits of what it has fetched ahead rather than
// of the strip, and loses rows.
std::vector<Bytes> RlewStrips(const Shape& shape, const std::string& reference) {
    testing_support::LibtiffImage image = testing_support::PatternImage(shape.width, shape.height, 1, 1,
                                                                        shape.photometric, 21);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        if ((i / 5) % 3 != 0) image.pixels[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0xFF : 0x00);
    image.compression = COMPRESSION_CCITTRLE;
    image.fillOrder = shape.fillOrder;
    image.rowsPerStrip = 1;
    EXPECT_TRUE(testing_support::WriteWithLibtiff(reference, image));
    const std::vector<testing_support::RawStrip> coded = testing_support::ReadRawStripsWithLibtiff(reference);
    return StripsOfRows(shape, [&](std::uint32_t y) {
        Bytes row = coded[y].bytes;
        if (row.size() % 2 != 0) row.push_back(0);
        return row;
    });
}

// The samples libtiff reads from `from` (in the form the tags state: tiffcp would turn
// PixarLog's 16-bit samples into 8), stored plainly.
bool StoreAsLibtiffReads(const std::string& from, const std::string& to) {
    testing_support::LibtiffImage decoded = testing_support::ReadWithLibtiff(from);
    decoded.compression = COMPRESSION_NONE;
    return !decoded.pixels.empty() && testing_support::WriteWithLibtiff(to, decoded);
}

// PixarLog as libtiff writes it, from 8-bit samples or 32-bit floats; stated as 16 or 32
// bits (floats) where `bits` says so, since libtiff's writer states 8 whatever it is given
// and the codes are the same.
bool WritePixarLogFile(const std::string& path, const testing_support::LibtiffImage& image, std::uint16_t bits) {
    testing_support::LibtiffImage coded = image;
    coded.compression = COMPRESSION_PIXARLOG;
    if (!testing_support::WriteWithLibtiff(path, coded)) return false;
    if (bits == 8) return true;
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    if (tif == nullptr) return false;
    const std::uint16_t format = bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
    const bool ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) == 1 &&
                    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format) == 1 && TIFFRewriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

// PixarLog as libtiff writes it. libtiff's own reading of one or two samples to a pixel
// leaves the first code out of every sum; its reading of three and four keeps to the
// format, so a grey image is checked against the grey of the same codes in RGB.
bool WritePixarLog(const testing_support::LibtiffImage& image, std::uint16_t bits, const std::string& path,
                   const std::string& reference, const testing_support::ScratchDir& dir) {
    if (!WritePixarLogFile(path, image, bits)) return false;
    if (image.samplesPerPixel >= 3) return StoreAsLibtiffReads(path, reference);
    testing_support::LibtiffImage rgb = image;
    rgb.samplesPerPixel = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.pixels.clear();
    for (const std::uint8_t v : image.pixels) rgb.pixels.insert(rgb.pixels.end(), 3, v);
    const std::string rgbFile = dir.File("rgb.tif");
    if (!WritePixarLogFile(rgbFile, rgb, bits)) return false;
    const testing_support::LibtiffImage decoded = testing_support::ReadWithLibtiff(rgbFile);
    testing_support::LibtiffImage grey = decoded;
    grey.samplesPerPixel = 1;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.compression = COMPRESSION_NONE;
    const std::size_t sampleBytes = bits / 8;
    grey.pixels.clear();
    for (std::size_t at = 0; at < decoded.pixels.size(); at += 3 * sampleBytes)
        grey.pixels.insert(grey.pixels.end(), decoded.pixels.begin() + static_cast<long>(at),
                           decoded.pixels.begin() + static_cast<long>(at + sampleBytes));
    return testing_support::WriteWithLibtiff(reference, grey);
}

// tiff2rgba's rendering of `from`, as RGB, or as grey from its red for LogL.
bool StoreAsTiff2rgbaRenders(const std::string& from, const std::string& to, bool grey,
                             const testing_support::ScratchDir& dir) {
    const std::string rgb = grey ? dir.File("rendered.tif") : to;
    const std::string command = "tiff2rgba -n -c none '" + from + "' '" + rgb + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    if (!grey) return true;
    testing_support::LibtiffImage image = testing_support::ReadWithLibtiff(rgb);
    testing_support::LibtiffImage out = image;
    out.samplesPerPixel = 1;
    out.photometric = PHOTOMETRIC_MINISBLACK;
    out.pixels.clear();
    for (std::size_t at = 0; at < image.pixels.size(); at += 3) out.pixels.push_back(image.pixels[at]);
    return testing_support::WriteWithLibtiff(to, out);
}

struct OwnCase {
    const char* name;
    Shape shape;
    const char* classicName;
    // Writes the coded file and the reference, libtiff's decoding of it; false when it could not.
    std::function<bool(const std::string& path, const std::string& reference, const testing_support::ScratchDir& dir)>
        write;
};

std::vector<OwnCase> OwnCases() {
    std::vector<OwnCase> cases;
    const auto raw = [](const Shape& shape, std::function<Bytes(std::uint32_t, std::uint32_t)> row) {
        return [shape, row](const std::string& path, const std::string& reference, const testing_support::ScratchDir&) {
            return WriteRawStrips(path, shape,
                                  StripsOfRows(shape, [&](std::uint32_t y) { return row(shape.width, y); })) &&
                   testing_support::Tiffcp("-c none", path, reference);
        };
    };
    for (const std::uint32_t width : {1u, 37u, 300u}) {
        const Shape next{32766, 2, 1, PHOTOMETRIC_MINISBLACK, width, 23, 5};
        cases.push_back({"NeXT", next, "CCITT 1D/Word", raw(next, NextRow)});
        const Shape thunder{32809, 4, 1, PHOTOMETRIC_MINISBLACK, width, 23, 4};
        cases.push_back({"ThunderScan", thunder, "PackBits", raw(thunder, ThunderScanRow)});
    }
    for (const std::uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK})
        for (const std::uint16_t fill : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB})
            for (const std::uint32_t width : {13u, 83u}) {
                const Shape rlew{32771, 1, 1, photometric, width, 41, 16, fill};
                cases.push_back({"CCITT RLEW", rlew, "CCITT 1D/Word",
                                 [rlew](const std::string& path, const std::string& reference,
                                        const testing_support::ScratchDir&) {
                                     return WriteRawStrips(path, rlew, RlewStrips(rlew, reference));
                                 }});
            }
    struct PixarLogShape {
        std::uint32_t width, height, rowsPerStrip;
        std::uint16_t bits, samples;
        bool bigEndian;
    };
    // Floats run from below 0 to past 1, which the conversion clamps; libtiff's decoding of
    // them, stored plainly, is their reference.
    for (const PixarLogShape& p : {PixarLogShape{37, 19, 19, 8, 3, false}, PixarLogShape{300, 40, 7, 8, 3, true},
                                   PixarLogShape{1, 9, 4, 8, 3, false}, PixarLogShape{29, 17, 5, 8, 4, false},
                                   PixarLogShape{37, 19, 6, 16, 3, false}, PixarLogShape{37, 19, 6, 16, 3, true},
                                   PixarLogShape{41, 23, 8, 8, 1, false}, PixarLogShape{41, 23, 8, 16, 1, true},
                                   PixarLogShape{37, 19, 6, 32, 3, false}, PixarLogShape{29, 17, 5, 32, 4, true}}) {
        const std::uint16_t photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        testing_support::LibtiffImage image =
            testing_support::PatternImage(p.width, p.height, 8, p.samples, photometric, p.width + p.bits);
        image.rowsPerStrip = p.rowsPerStrip;
        image.bigEndian = p.bigEndian;
        image.xResolution = image.yResolution = 150.0;
        if (p.samples == 4) image.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        if (p.bits == 32) {
            image.bitsPerSample = 32;
            image.sampleFormat = SAMPLEFORMAT_IEEEFP;
            Bytes floats(image.pixels.size() * 4);
            for (std::size_t i = 0; i < image.pixels.size(); ++i) {
                const float v = static_cast<float>(image.pixels[i]) / 200.0f - 0.1f;
                std::memcpy(floats.data() + 4 * i, &v, 4);
            }
            image.pixels = floats;
        }
        const Shape shape{COMPRESSION_PIXARLOG, p.bits, p.samples, photometric, p.width, p.height, p.rowsPerStrip};
        cases.push_back({"PixarLog", shape, "PackBits",
                         [image, bits = p.bits](const std::string& path, const std::string& reference,
                                                const testing_support::ScratchDir& dir) {
                             if (bits == 32)
                                 return WritePixarLogFile(path, image, bits) &&
                                        testing_support::Tiffcp("-c none", path, reference);
                             return WritePixarLog(image, bits, path, reference, dir);
                         }});
    }
    for (const bool logL : {false, true})
        for (const std::uint32_t width : {1u, 45u, 300u}) {
            const Shape shape{COMPRESSION_SGILOG, 8, static_cast<std::uint16_t>(logL ? 1 : 3),
                              static_cast<std::uint16_t>(logL ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV), width, 21, 8};
            cases.push_back({logL ? "SGILog LogL" : "SGILog LogLuv", shape, "PackBits",
                             [shape, logL](const std::string& path, const std::string& reference,
                                           const testing_support::ScratchDir& dir) {
                                 return WriteSgiLogFile(path, shape.width, shape.height, shape.rowsPerStrip, logL) &&
                                        StoreAsTiff2rgbaRenders(path, reference, logL, dir);
                             }});
        }
    for (const std::uint32_t width : {1u, 45u, 300u}) {
        const Shape shape{COMPRESSION_SGILOG24, 8, 3, PHOTOMETRIC_LOGLUV, width, 21, 8};
        cases.push_back({"SGILog24", shape, "PackBits",
                         [shape](const std::string& path, const std::string& reference,
                                 const testing_support::ScratchDir& dir) {
                             return WriteSgiLogFile(path, shape.width, shape.height, shape.rowsPerStrip, false,
                                                    COMPRESSION_SGILOG24) &&
                                    StoreAsTiff2rgbaRenders(path, reference, false, dir);
                         }});
    }
    return cases;
}

std::string CompressionRefusal(const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, Cp932(imgwork::Msg::CompressionUnsupported).c_str(), name);
    return Library(text);
}

const std::vector<std::vector<std::string>> Modes = {{"MX210KC"}, {"MX210KM", "5", "3"}};

TEST(OwnCodecs, ConvertAsTheClassicReadingOfLibtiffsDecoding) {
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    Runner runner;
    testing_support::ScratchDir dir;
    for (const OwnCase& c : OwnCases()) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.shape.width) + " wide, " +
                     std::to_string(c.shape.samples) + " x " + std::to_string(c.shape.bits) + " bits, photometric " +
                     std::to_string(c.shape.photometric) + ", fill order " + std::to_string(c.shape.fillOrder));
        const std::string coded = dir.File("coded.tif"), decoded = dir.File("decoded.tif");
        ASSERT_TRUE(c.write(coded, decoded, dir));
        const Bytes codedFile = testing_support::ReadFileBytes(coded);
        for (const auto& mode : Modes) {
            SCOPED_TRACE(mode[0]);
            // The classic reading takes no 16-bit samples here; the extended reading of the plain
            // file stands in there. RLEW's reference is a Modified Huffman file, whose runs the
            // extended reading writes as libtiff does, as it writes RLEW's; an alpha lies on white
            // paper in the extended reading alone.
            const bool alpha = c.shape.photometric == PHOTOMETRIC_RGB && c.shape.samples == 4;
            const bool classicReference = c.shape.bits <= 8 && c.shape.compression != 32771 && !alpha;
            const Outcome want = runner.Run(testing_support::ReadFileBytes(decoded), mode, classicReference);
            ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
            ExpectSameRun(runner.Run(codedFile, mode), want);
        }
        const Outcome refused = runner.Run(codedFile, Modes[0], true);
        EXPECT_EQ(refused.run.status, 255);
        EXPECT_EQ(refused.run.err, CompressionRefusal(c.classicName));
        EXPECT_FALSE(refused.raster.has_value());
    }
}

// Forms the tags may state that no reader shows (libtiff's 11- and 12-bit forms fill only
// part of their rows) or that the format has not: refused by name, not read as others.
TEST(OwnCodecs, PixarLogFormsNoReaderShowsAreRefused) {
    Runner runner;
    testing_support::ScratchDir dir;
    const std::string path = dir.File("pixarlog.tif");
    const testing_support::LibtiffImage image = testing_support::PatternImage(37, 19, 8, 3, PHOTOMETRIC_RGB, 5);
    ASSERT_TRUE(WritePixarLogFile(path, image, 8));
    const std::pair<std::uint16_t, std::uint16_t> forms[] = {{11, SAMPLEFORMAT_UINT},
                                                             {12, SAMPLEFORMAT_INT},
                                                             {32, SAMPLEFORMAT_UINT},
                                                             {16, SAMPLEFORMAT_IEEEFP}};
    for (const auto& [bits, format] : forms) {
        SCOPED_TRACE(std::to_string(bits) + " bits, format " + std::to_string(format));
        TIFF* tif = TIFFOpen(path.c_str(), "r+");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
        TIFFRewriteDirectory(tif);
        TIFFClose(tif);
        const Outcome refused = runner.Run(testing_support::ReadFileBytes(path), Modes[0]);
        EXPECT_EQ(refused.run.status, 255);
        EXPECT_EQ(refused.run.err, CompressionRefusal("PixarLog"));
        EXPECT_FALSE(refused.raster.has_value());
    }
}

// libtiff writes LogL under SGILog24 as SGILog's runs, which no reader renders: refused by name.
TEST(OwnCodecs, LogLUnderSgiLog24IsRefused) {
    Runner runner;
    testing_support::ScratchDir dir;
    const std::string path = dir.File("logl24.tif");
    ASSERT_TRUE(WriteSgiLogFile(path, 45, 21, 8, true, COMPRESSION_SGILOG24));
    const Outcome refused = runner.Run(testing_support::ReadFileBytes(path), Modes[0]);
    EXPECT_EQ(refused.run.status, 255);
    EXPECT_EQ(refused.run.err, CompressionRefusal("SGILog24"));
    EXPECT_FALSE(refused.raster.has_value());
}

// libtiff's own LogLuv file converts as tiff2rgba renders it.
TEST(OwnCodecs, RealLogLuvFileConvertsAsTiff2rgbaRendersIt) {
    const auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "the shared libtiff fixtures folder is absent";
    Runner runner;
    testing_support::ScratchDir dir;
    const std::string file = *fixtures + "/logluv-3c-16b.tiff", rendered = dir.File("rendered.tif");
    ASSERT_TRUE(StoreAsTiff2rgbaRenders(file, rendered, false, dir));
    for (const auto& mode : Modes) {
        const Outcome want = runner.Run(testing_support::ReadFileBytes(rendered), mode, true);
        ASSERT_EQ(want.run.status, 0) << want.run.out << want.run.err;
        const Outcome got = runner.Run(testing_support::ReadFileBytes(file), mode);
        EXPECT_EQ(got.run.status, 0);
        ASSERT_TRUE(got.raster.has_value());
        EXPECT_EQ(*got.raster, *want.raster);
    }
}

}  // namespace
