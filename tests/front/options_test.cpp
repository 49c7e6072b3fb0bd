#include "front/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/texts.h"
#include "tests/support/capture.h"
#include "tiff/messages.h"

namespace {

using imgwork::Charset;
using pixfeed::FrontMsg;
using imgwork::Text;

const std::string Usage = std::string(Text(FrontMsg::Usage, Charset::Cp932)) + "\n";
const std::string Notice = std::string(Text(FrontMsg::PluginNotice, Charset::Cp932)) + "\n";
const std::string Version = "This software IMGWORK version 1.30.000 used.\n";

struct ArgumentCase {
    std::vector<std::string> arguments;   // after the program name
    int result;
    std::string printed;
    bool colourMode = true;
    bool forceRgb = false;
    int requestWidth = 0;
    int requestHeight = 0;
};

TEST(ParseArguments, FollowsTheArgumentTable) {
    const std::string longPath(pixfeed::MaxPathLength + 1, 'p');
    const std::string fullPath(pixfeed::MaxPathLength, 'p');
    const ArgumentCase cases[] = {
        {{}, -1, Notice},
        {{"v"}, -1, Version},
        {{"Verbose"}, -1, Version},
        {{"MX210KC"}, -1, Usage},
        {{"MX210KC", "in.tif"}, -1, Usage},
        {{"v", "in.tif", "out"}, 0, "", false},
        {{"MX210KC", "in.tif", "out"}, 0, "", true},
        {{"MX210KCX", "in.tif", "out"}, 0, "", true},
        {{"mx210kc", "in.tif", "out"}, 0, "", false},
        {{"MX210K", "in.tif", "out"}, 0, "", false},
        {{"MX210KM", "in.tif", "out"}, 0, "", false},
        {{"MX210KC", "in.tif", "out", "640", "480", "L"}, 0, "", true, true, 640, 480},
        {{"MX210KC", "in.tif", "out", "L", "640"}, 0, "", true, true, 640, 0},
        {{"MX210KC", "in.tif", "out", "large", "Large"}, 0, "", true, true},
        {{"MX210KC", "in.tif", "out", "-5", "x9", ""}, 0, "", true},
        {{"MX210KC", "in.tif", "out", "0", "12abc"}, 0, "", true, false, 0, 12},
        {{"MX210KC", "in.tif", "out", "1", "2", "3", "4"}, 0, "", true, false, 1, 2},
        // Sizes beyond the 16-bit field are taken as the largest one; leading zeros are
        // digits like any other.
        {{"MX210KC", "in.tif", "out", "32768", "0000640"}, 0, "", true, false, 32767, 640},
        {{"MX210KC", "in.tif", "out", "99999999999999999999", "32767"}, 0, "", true, false, 32767, 32767},
        {{"MX210KC", fullPath, "out"}, 0, "", true},
        {{"MX210KC", longPath, "out"}, -1, Usage},
        {{"MX210KC", "in.tif", longPath}, -1, Usage},
    };
    for (const ArgumentCase& c : cases) {
        std::vector<const char*> argv{"pixfeed"};
        for (const std::string& a : c.arguments) argv.push_back(a.c_str());
        std::string label;
        for (const std::string& a : c.arguments) label += "[" + a.substr(0, 20) + "]";
        SCOPED_TRACE(label);

        front_testing::MemoryStream out;
        front_testing::MemoryStream err;
        pixfeed::Console console(Charset::Cp932, out.file(), err.file());
        pixfeed::RunOptions options;
        EXPECT_EQ(pixfeed::ParseArguments(static_cast<int>(argv.size()), argv.data(), options, console), c.result);
        EXPECT_EQ(out.Bytes(), c.printed);
        EXPECT_EQ(err.Bytes(), "");
        if (c.result != 0) continue;
        EXPECT_EQ(options.colourMode, c.colourMode);
        EXPECT_EQ(options.forceRgb, c.forceRgb);
        EXPECT_EQ(options.requestWidth, c.requestWidth);
        EXPECT_EQ(options.requestHeight, c.requestHeight);
        EXPECT_EQ(options.inputPath, c.arguments[1]);
        EXPECT_EQ(options.outputPath, c.arguments[2]);
    }
}

TEST(ParseArguments, SpeaksUtf8WhenAsked) {
    front_testing::MemoryStream out;
    front_testing::MemoryStream err;
    pixfeed::Console console(Charset::Utf8, out.file(), err.file());
    pixfeed::RunOptions options;
    const char* argv[] = {"pixfeed", "MX210KC"};
    EXPECT_EQ(pixfeed::ParseArguments(2, argv, options, console), -1);
    EXPECT_EQ(out.Bytes(), "呼び出し形式は >pixfeed MX210K[M|C] input output です。\n");
}

}  // namespace
