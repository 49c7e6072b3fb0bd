// The real files of libtiff's own test suite: every one opens and gets a class or a
// refusal, and the well-known ones get the class or the message they must.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "tests/tiff/tiff_test_support.h"

namespace {

using imgwork::Msg;
using tiff_test::Cp932;
using tiff_test::Session;

struct Expected {
    int imageClass;
    std::vector<std::string> messages;
    std::optional<int> extendedClass = std::nullopt;   // what the extended reading makes of it, where it differs
    std::optional<std::vector<std::string>> extendedMessages = std::nullopt;   // its messages, where they differ
};

std::string CompressionRefusal(const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, Cp932(Msg::CompressionUnsupported).c_str(), name);
    return text;
}

TEST(Fixtures, EveryRealFileIsClassifiedOrRefused) {
    const auto dir = testing_support::FixturesDir();
    if (!dir) GTEST_SKIP() << "the shared libtiff fixtures folder is absent";

    const std::map<std::string, Expected> known = {
        {"miniswhite-1c-1b.tiff", {1, {}}},
        {"minisblack-1c-8b.tiff", {4, {}}},     // no resolution tags: plain grey
        {"minisblack-1c-16b.tiff", {-1, {}, 4}},     // narrowed to 8 bits in the extended reading
        {"minisblack-2c-8b-alpha.tiff", {-1, {Cp932(Msg::LayoutUnsupported)}, 4}},   // separate planes
        {"palette-1c-1b.tiff", {6, {}}},
        {"palette-1c-4b.tiff", {8, {}}},
        {"palette-1c-8b.tiff", {9, {}}},
        {"rgb-3c-8b.tiff", {5, {}}},
        {"rgb-3c-16b.tiff", {-1, {}, 5}},
        {"32bpp-None.tiff", {5, {}}},
        {"32bpp-None-jpeg.tiff", {5, {}}},      // PackBits despite its name
        // The Exif directory pointer has field type 13, which only the extended reading reads.
        {"custom_dir_EXIF_GPS.tiff", {-1, {Cp932(Msg::FieldTypeRefused), "ID 8769 data type is    d\n"}, 5}},
        {"quad-lzw-compat.tiff", {5, {}}},
        {"lzw-single-strip.tiff", {1, {}}},
        {"testfax3_bug_513.tiff", {1, {}}},
        {"testfax4.tiff", {-1, {CompressionRefusal("Group 4 Fax")}, 1}},
        {"deflate-last-strip-extra-data.tiff", {-1, {CompressionRefusal("CCITT 1D/Word")}, 4}},
        // YCbCr JPEG in tiles, read as RGB in the extended reading.
        {"quad-tile.jpg.tiff", {-1, {CompressionRefusal("CCITT 1D/Word")}, 5}},
        // Old-style JPEG without a whole JPEG stream at JPEGInterchangeFormat (none at
        // all, or tables and a frame header without a scan), rebuilt from its tables and
        // strips or tile in the extended reading.
        {"ojpeg_single_strip_no_rowsperstrip.tiff", {-1, {CompressionRefusal("JPEG")}, 5}},
        {"ojpeg_chewey_subsamp21_multi_strip.tiff", {-1, {CompressionRefusal("JPEG")}, 5}},
        {"ojpeg_zackthecat_subsamp22_single_strip.tiff", {-1, {CompressionRefusal("JPEG")}, 5}},
        // LogLuv, rendered as RGB by the extended reading.
        {"logluv-3c-16b.tiff", {-1, {CompressionRefusal("PackBits")}, 5}},
        {"webp_lossless_rgba_alpha_fully_opaque.tif", {-1, {CompressionRefusal("PackBits")}, 5}},
        {"tiff_with_subifd_chain.tif", {-1, {Cp932(Msg::LayoutUnsupported)}, 4}},  // tiled
        {"test_ifd_loop_to_self.tif", {4, {}}},
        {"test_two_ifds.tif", {4, {}}},
    };

    for (const imgwork::Reading reading : {imgwork::Reading::Classic, imgwork::Reading::Extended}) {
        const bool extended = reading == imgwork::Reading::Extended;
        SCOPED_TRACE(extended ? "extended" : "classic");
        int seen = 0;
        for (const auto& item : std::filesystem::directory_iterator(*dir)) {
            const std::string name = item.path().filename().string();
            if (item.path().extension() != ".tif" && item.path().extension() != ".tiff") continue;
            SCOPED_TRACE(name);
            Session s;
            s.ctx.reading = reading;
            imgwork::TiffHandle h = s.Open(item.path().string());
            ASSERT_NE(h, nullptr);
            const int imageClass = imgwork::DetectClass(*h);
            EXPECT_TRUE(imageClass == -1 || (imageClass >= 1 && imageClass <= 15)) << imageClass;
            EXPECT_LE(s.messages.size(), 2u);
            if (auto it = known.find(name); it != known.end()) {
                ++seen;
                const Expected& e = it->second;
                if (extended && (e.extendedClass || e.extendedMessages)) {
                    EXPECT_EQ(imageClass, e.extendedClass.value_or(e.imageClass));
                    EXPECT_EQ(s.messages, e.extendedMessages.value_or(std::vector<std::string>{}));
                } else {
                    EXPECT_EQ(imageClass, e.imageClass);
                    EXPECT_EQ(s.messages, e.messages);
                }
            }
            imgwork::TiffClose(std::move(h));
        }
        EXPECT_EQ(seen, static_cast<int>(known.size()));
    }
}

}  // namespace
