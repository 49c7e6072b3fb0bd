#include <gtest/gtest.h>

#include <array>

#include "codec/ccitt.h"
#include "tests/tiff/tiff_test_support.h"

namespace {

using imgwork::Msg;
using testing_support::LibtiffImage;
using testing_support::TiffBuilder;
using tiff_test::Bytes;
using tiff_test::Cp932;
using tiff_test::Session;
namespace iw = imgwork;

using Rgb = std::array<std::uint16_t, 3>;

Rgb EntryOf(const iw::TIFFIMG& h, std::size_t i) { return {h.clutRed.at(i), h.clutGreen.at(i), h.clutBlue.at(i)}; }

// An opened and classified file; the test fails when either step does.
iw::TiffHandle Classified(Session& s, const Bytes& file, int imageClass) {
    iw::TiffHandle h = s.OpenBytes(file);
    if (!h) {
        ADD_FAILURE() << "does not open";
        return nullptr;
    }
    EXPECT_EQ(iw::DetectClass(*h), imageClass);
    return h;
}

TEST(LoadColorMap, CutsTheFileMapToEightBits) {
    Session s;
    LibtiffImage image;
    image.width = 4;
    image.height = 2;
    image.bitsPerSample = 4;
    image.photometric = 3;
    image.colorMap.resize(48);
    for (std::size_t i = 0; i < 48; ++i) image.colorMap[i] = static_cast<std::uint16_t>(0x0100 * i + 0x00FF);
    image.colorMap[0] = 0xFFFF;
    image.colorMap[16] = 0x8000;
    image.colorMap[32] = 0x00FF;
    image.pixels = testing_support::PatternBytes(4);
    const std::string path = s.scratch.File("palette.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
    iw::TiffHandle h = s.Open(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(iw::DetectClass(*h), 8);
    ASSERT_EQ(iw::LoadColorMap(*h, 4, 4, 4), 0);
    ASSERT_EQ(h->clutRed.size(), 16u);
    EXPECT_EQ(EntryOf(*h, 0), (Rgb{255, 128, 0}));
    for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(EntryOf(*h, i), (Rgb{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(16 + i),
                                                                      static_cast<std::uint16_t>(32 + i)}))
                                                << i;
    EXPECT_TRUE(s.messages.empty());
}

TEST(LoadColorMap, ReadsTheMapInTheFilesByteOrder) {
    // Bytes 0x12 0x34 for every value: 0x12 big-endian, 0x34 little-endian.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        TiffBuilder b(big);
        b.Entry(256, 3, {8}).Entry(257, 3, {1}).Entry(258, 3, {1}).Entry(262, 3, {3}).Entry(273, 4, {8});
        b.Entry(320, 3, std::vector<std::uint32_t>(6, big ? 0x1234 : 0x3412));
        Session s;
        iw::TiffHandle h = Classified(s, b.Build(), 6);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(iw::LoadColorMap(*h, 1, 1, 1), 0);
        const std::uint16_t want = big ? 0x12 : 0x34;
        EXPECT_EQ(EntryOf(*h, 0), (Rgb{want, want, want}));
        EXPECT_EQ(EntryOf(*h, 1), (Rgb{want, want, want}));
    }
}

TEST(LoadColorMap, FailsWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(iw::TIFFIMG&)> spoil;  // after the class is decided
        Msg message;
    };
    const std::vector<Case> cases = {
        {"map shorter than the bits need", [](iw::TIFFIMG& h) { h.bitsPerSample = 2; }, Msg::ColorMapTruncated},
        {"map at the very end", [](iw::TIFFIMG& h) { h.colorMapOffset = static_cast<std::uint32_t>(h.fileHandle.Size()); },
         Msg::ColorMapTruncated},
        {"map beyond the end", [](iw::TIFFIMG& h) { h.colorMapOffset = 0x7FFFFFFF; }, Msg::ColorMapUnreachable},
        {"no ColorMap entry", [](iw::TIFFIMG& h) { h.ifdList.clear(); }, Msg::ColorMapMissing},
        {"count beyond 16 bits", [](iw::TIFFIMG& h) { h.ifdList[0].count = 0x10000; }, Msg::ColorMapCountTooLarge},
        {"samples too deep for a map", [](iw::TIFFIMG& h) { h.bitsPerSample = 16; }, Msg::ColorMapCountTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 1-bit palette; its six values are the last bytes of the file.
        TiffBuilder b;
        b.Entry(256, 3, {8}).Entry(257, 3, {1}).Entry(258, 3, {1}).Entry(262, 3, {3}).Entry(273, 4, {8});
        b.Entry(320, 3, {0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF});
        Session s;
        iw::TiffHandle h = Classified(s, b.Build(), 6);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->ifdList.size(), 1u);
        c.spoil(*h);
        EXPECT_EQ(iw::LoadColorMap(*h, 1, 1, 1), -1);
        EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(c.message)});
        EXPECT_TRUE(h->clutRed.empty() && h->clutGreen.empty() && h->clutBlue.empty());
    }
}

TEST(LoadColorMap, BuildsARampWithoutAMapAndNothingWhenUnreadable) {
    struct Case {
        std::uint16_t photometric;
        int bits;
        std::vector<std::uint16_t> ramp;
    };
    const std::vector<Case> cases = {
        {1, 1, {0, 255}},
        {0, 1, {255, 0}},
        {1, 2, {0, 85, 170, 255}},
        {0, 2, {255, 170, 85, 0}},
        {1, 4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "photometric " << c.photometric << " bits " << c.bits);
        iw::ImgContext ctx;
        iw::TIFFIMG h;
        h.ctx = &ctx;
        h.openMode = 1;
        h.photometric = c.photometric;
        // The smallest of the three bit counts decides.
        ASSERT_EQ(iw::LoadColorMap(h, 8, c.bits, 8), 0);
        EXPECT_EQ(h.clutRed, c.ramp);
        EXPECT_EQ(h.clutGreen, c.ramp);
        EXPECT_EQ(h.clutBlue, c.ramp);
    }
    iw::ImgContext ctx;
    iw::TIFFIMG h;
    h.ctx = &ctx;
    h.openMode = 2;
    h.clutRed = {7};
    EXPECT_EQ(iw::LoadColorMap(h, 8, 8, 8), 0);
    EXPECT_EQ(h.clutRed, std::vector<std::uint16_t>{7});
    h.openMode = 1;
    h.photometric = 1;
    ASSERT_EQ(iw::BuildGreyClut(h, 8), 0);
    for (std::uint16_t i = 0; i < 256; ++i) EXPECT_EQ(h.clutRed[i], i);
}

// The classic reading's runs come out white whatever the photometric; the extended
// reading's as libtiff writes them, white as 0-bits.
TEST(BuildBilevelClut, FollowsThePhotometricAndSetsTheRunBytes) {
    struct Case {
        iw::Reading reading;
        std::uint16_t photometric;
        Rgb entry0, entry1;
        std::uint8_t white, black;
    };
    const iw::Reading classic = iw::Reading::Classic, extended = iw::Reading::Extended;
    for (const Case& c : {Case{classic, 0, {255, 255, 255}, {0, 0, 0}, 0x00, 0xFF},
                          Case{classic, 1, {0, 0, 0}, {255, 255, 255}, 0xFF, 0x00},
                          Case{extended, 0, {255, 255, 255}, {0, 0, 0}, 0x00, 0xFF},
                          Case{extended, 1, {0, 0, 0}, {255, 255, 255}, 0x00, 0xFF}}) {
        SCOPED_TRACE(testing::Message() << "photometric " << c.photometric
                                        << (c.reading == classic ? ", classic" : ""));
        iw::ImgContext ctx;
        ctx.reading = c.reading;
        iw::TIFFIMG h;
        h.ctx = &ctx;
        h.photometric = c.photometric;
        ASSERT_EQ(iw::BuildBilevelClut(h), 0);
        ASSERT_EQ(h.clutRed.size(), 2u);
        EXPECT_EQ(EntryOf(h, 0), c.entry0);
        EXPECT_EQ(EntryOf(h, 1), c.entry1);
        EXPECT_EQ(iw::FaxParamsOf(h).whiteRunByte, c.white);
        EXPECT_EQ(iw::FaxParamsOf(h).blackRunByte, c.black);
    }
}

TEST(TownsPalettes, HoldTheFixedColours) {
    iw::ImgContext ctx;
    iw::TIFFIMG h;
    h.ctx = &ctx;
    ASSERT_EQ(iw::BuildTowns256Clut(h), 0);
    ASSERT_EQ(h.clutRed.size(), 256u);
    EXPECT_EQ(EntryOf(h, 0x00), (Rgb{0, 0, 0}));
    EXPECT_EQ(EntryOf(h, 0xB5), (Rgb{191, 191, 127}));  // green 5, red 5, blue 1
    EXPECT_EQ(EntryOf(h, 0xFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(EntryOf(h, 0x20), (Rgb{0, 63, 0}));
    EXPECT_EQ(EntryOf(h, 0x04), (Rgb{63, 0, 0}));
    EXPECT_EQ(EntryOf(h, 0x02), (Rgb{0, 0, 191}));

    ASSERT_EQ(iw::BuildTowns16Clut(h), 0);
    const Rgb towns16[16] = {
        {0, 0, 0},     {0, 0, 127},   {127, 0, 0},   {127, 0, 127}, {0, 127, 0},     {0, 127, 127},
        {127, 127, 0}, {127, 127, 127}, {175, 175, 175}, {79, 79, 79}, {255, 0, 0},   {255, 0, 255},
        {0, 255, 0},   {0, 255, 255}, {255, 255, 0}, {255, 255, 255},
    };
    ASSERT_EQ(h.clutRed.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(EntryOf(h, i), towns16[i]) << i;
}

TEST(BuildInvertTable, FillsAndKeepsItsTable) {
    iw::ImgContext ctx;
    iw::TIFFIMG h;
    h.ctx = &ctx;
    h.clutRed = {1, 2};
    ASSERT_EQ(iw::BuildInvertTable(h), 0);
    ASSERT_NE(h.invertTable, nullptr);
    const auto* table = h.invertTable.get();
    (*h.invertTable)[3] = 0;
    ASSERT_EQ(iw::BuildInvertTable(h), 0);
    EXPECT_EQ(h.invertTable.get(), table);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ((*h.invertTable)[i], 255 - i);
    EXPECT_EQ(h.clutRed, (std::vector<std::uint16_t>{1, 2}));
}

TEST(BuildGammaClut, OnlyTheUnknownAndRgbClassesGetIt) {
    iw::ImgContext ctx;
    iw::TIFFIMG h;
    h.ctx = &ctx;
    h.imageClass = 5;
    ASSERT_EQ(iw::BuildGammaClut(h, 1.0), 0);
    ASSERT_EQ(h.clutRed.size(), 256u);
    EXPECT_EQ(EntryOf(h, 200), (Rgb{200, 200, 200}));
    for (std::uint16_t v = 0; v < 256; ++v) EXPECT_EQ(EntryOf(h, v), (Rgb{v, v, v}));
    // Another gamma bends the curve but keeps both ends.
    ASSERT_EQ(iw::BuildGammaClut(h, 2.2), 0);
    EXPECT_EQ(h.clutRed[0], 0);
    EXPECT_EQ(h.clutRed[255], 255);
    h.imageClass = 4;
    h.clutRed = {9};
    EXPECT_EQ(iw::BuildGammaClut(h, 1.0), 0);
    EXPECT_EQ(h.clutRed, std::vector<std::uint16_t>{9});
}

TEST(BuildGammaClut, RgbFileKeepsTheIdentityTables) {
    Session s;
    LibtiffImage image;
    image.width = 2;
    image.height = 1;
    image.samplesPerPixel = 3;
    image.photometric = 2;
    image.pixels = {200, 10, 20, 30, 40, 50};
    const std::string path = s.scratch.File("rgb.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
    iw::TiffHandle h = s.Open(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(iw::DetectClass(*h), 5);
    EXPECT_EQ(EntryOf(*h, 200), (Rgb{200, 200, 200}));
}

}  // namespace
