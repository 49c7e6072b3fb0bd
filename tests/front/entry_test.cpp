#include "front/entry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// The host's text stays one for every input it cannot use; the line on standard error
// says which file and why, when the system can tell.
TEST(Entry, UnusableInputEndsWithStatusTwoNoOutputAndTheSystemsReason) {
    testing_support::ScratchDir dir;
    const std::string output = dir.File("out.mx210k");
    testing_support::WriteFileBytes(dir.File("plain.txt"), testing_support::Bytes(64, 'x'));
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
    const struct {
        std::string input;
        std::string why;   // empty: the file is there and readable, so its content is at fault
    } cases[] = {
        {dir.File("missing.tif"), "No such file or directory"},
        {dir.File("folder"), "Is a directory"},
        {dir.File("plain.txt/in.tif"), "Not a directory"},
        {dir.File("plain.txt"), ""},
        {dir.File("fifo"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const front_testing::RunResult run = RunPixfeed({"MX210KC", c.input, output});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, BannerLine + Text(FrontMsg::InputMissing, Charset::Cp932));
        const std::string why = c.why.empty() ? "" : "pixfeed: " + c.input + ": " + c.why + "\n";
        // A file that is there but no TIFF has the library's report before, and nothing of the system.
        EXPECT_EQ(run.err.substr(run.err.size() - why.size()), why) << run.err;
        if (c.why.empty()) {
            EXPECT_EQ(run.err.find("pixfeed: "), std::string::npos) << run.err;
        }
        EXPECT_FALSE(testing_support::FileExists(output));
    }
}

// An output that cannot be made: the host's text, then which file and why.
TEST(Entry, OutputRefusedSaysWhy) {
    testing_support::ScratchDir dir;
    const std::string input = std::string(PIXFEED_SOURCE_DIR) + "/samples/sample.tif";
    const std::string copy = dir.File("in.tif");
    testing_support::WriteFileBytes(copy, testing_support::ReadFileBytes(input));
    ASSERT_EQ(::symlink(copy.c_str(), dir.File("link.tif").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    const struct {
        std::string input;
        std::string output;
        std::string why;
    } cases[] = {
        {input, dir.File("folder"), "Is a directory"},
        {input, dir.File("in.tif/out"), "Not a directory"},
        {copy, dir.File("link.tif"), "the input file itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const front_testing::RunResult run = RunPixfeed({"MX210KC", c.input, c.output});
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.out.find(std::string(Text(FrontMsg::OutputNotCreated, Charset::Cp932)) + "\n"),
                  std::string::npos);
        EXPECT_EQ(run.err, "pixfeed: " + c.output + ": " + c.why + "\n");
    }
    EXPECT_EQ(testing_support::ReadFileBytes(copy), testing_support::ReadFileBytes(input));
}

TEST(Entry, SpeaksUtf8WhenTheEnvironmentSaysSoInAnySpelling) {
    testing_support::ScratchDir dir;
    const std::vector<std::string> arguments{"MX210KM", dir.File("missing.tif"), dir.File("out")};
    for (const char* value : {"UTF-8", "utf-8", "UTF8", "utf8", "Utf-8"}) {
        SCOPED_TRACE(value);
        front_testing::RunSettings utf8;
        utf8.environment = {{"PIXFEED_CHARSET", value}};
        EXPECT_EQ(RunPixfeed(arguments, utf8).out, BannerLine + "入力ﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n");
    }
    for (const char* value : {"UTF-16", "utf-8 ", "UTF", "latin1", ""}) {
        SCOPED_TRACE(value);
        front_testing::RunSettings other;
        other.environment = {{"PIXFEED_CHARSET", value}};
        EXPECT_EQ(RunPixfeed(arguments, other).out, BannerLine + Text(FrontMsg::InputMissing, Charset::Cp932));
    }
}

// What a user types first: the whole usage and both versions, and success.
TEST(Entry, HelpAndVersionPrintTheUsageWithEveryExtraAndEndWithZero) {
    for (const char* argument : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(argument);
        const front_testing::RunResult run = RunPixfeed({argument});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind(BannerLine + "usage: pixfeed MODE INPUT OUTPUT [WIDTH [HEIGHT]] [L] [Pn]\n", 0), 0u);
        for (const char* part : {"\n  MODE ", "\n  INPUT ", "\n  OUTPUT ", "\n  WIDTH HEIGHT ", "\n  L ", "\n  Pn ",
                                 "\npixfeed " PIXFEED_VERSION "\n"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
        EXPECT_EQ(run.out.substr(run.out.size() - 45), "This software IMGWORK version 1.30.000 used.\n");
        EXPECT_EQ(run.err, "");
    }
    // Anything else of one argument keeps the usage line and status 1.
    EXPECT_EQ(RunPixfeed({"--helpme"}).status, 1);
    EXPECT_EQ(RunPixfeed({"-"}).out, BannerLine + Line(FrontMsg::Usage));
}

}  // namespace
