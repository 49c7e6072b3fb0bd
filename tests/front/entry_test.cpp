#include "front/entry.h"

#include <gtest/gtest.h>

#include <string>

#include "front/texts.h"
#include "tests/support/capture.h"
#include "tests/support/tiff_files.h"

namespace {

using front_testing::RunPixfeed;
using imgwork::Charset;
using pixfeed::FrontMsg;
using imgwork::Text;

const std::string BannerLine = std::string(pixfeed::Banner) + "\n";

std::string Line(FrontMsg m, Charset charset = Charset::Cp932) { return std::string(Text(m, charset)) + "\n"; }

TEST(Entry, BannerComesFirstAndShortCommandLinesStopWithStatusOne) {
    EXPECT_EQ(BannerLine.rfind("TIFF Plug-in for MRX Interface v1.20 ", 0), 0u);
    struct Case {
        std::vector<std::string> arguments;
        std::string printed;
    };
    const Case cases[] = {
        {{}, Line(FrontMsg::PluginNotice)},
        {{"v"}, "This software IMGWORK version 1.30.000 used.\n"},
        {{"V2"}, "This software IMGWORK version 1.30.000 used.\n"},
        {{"MX210KC"}, Line(FrontMsg::Usage)},
        {{"MX210KC", "in.tif"}, Line(FrontMsg::Usage)},
        {{"MX210KC", std::string(300, 'a'), "out"}, Line(FrontMsg::Usage)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        const front_testing::RunResult run = RunPixfeed(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, BannerLine + c.printed);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Entry, MissingInputEndsWithStatusTwoAndNoOutput) {
    testing_support::ScratchDir dir;
    const std::string output = dir.File("out.mx210k");
    const front_testing::RunResult run = RunPixfeed({"MX210KC", dir.File("missing.tif"), output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, BannerLine + Text(FrontMsg::InputMissing, Charset::Cp932));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(testing_support::FileExists(output));
}

TEST(Entry, SpeaksUtf8OnlyWhenTheEnvironmentSaysExactlyThat) {
    testing_support::ScratchDir dir;
    const std::vector<std::string> arguments{"MX210KM", dir.File("missing.tif"), dir.File("out")};
    front_testing::RunSettings utf8;
    utf8.environment = {{"PIXFEED_CHARSET", "UTF-8"}};
    EXPECT_EQ(RunPixfeed(arguments, utf8).out, BannerLine + "入力ﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n");
    front_testing::RunSettings other;
    other.environment = {{"PIXFEED_CHARSET", "utf8"}};
    EXPECT_EQ(RunPixfeed(arguments, other).out, BannerLine + Text(FrontMsg::InputMissing, Charset::Cp932));
}

}  // namespace
