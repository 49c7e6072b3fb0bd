// INPUT and OUTPUT "-" through real pipes: the raster alone on standard output, every
// text on standard error, and standard input read whole however the file is laid out.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "front/entry.h"
#include "front/texts.h"
#include "tests/support/capture.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_files.h"

namespace {

using testing_support::Shell;
using testing_support::ShellRun;
using testing_support::ReadFileBytes;

// The shell runs without the variables that steer a run, as RunPixfeed's children do.
std::string Clean(const std::string& command) {
    return "env -u PIXFEED_CHARSET -u PIXFEED_FORMATS -u TIFF_TEMP -u TMP -u TMPDIR " + command;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string TextOf(const std::string& path) {
    const testing_support::Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class StandardStreams : public testing::Test {
protected:
    void SetUp() override {
        // LZW strips of about 60 KB each and the directory after them, as libtiff writes
        // it: more than a pipe holds, and read out of order.
        testing_support::LibtiffImage image = testing_support::PatternImage(300, 300, 8, 3, 2);
        image.compression = COMPRESSION_LZW;
        image.rowsPerStrip = 64;
        ASSERT_TRUE(testing_support::WriteWithLibtiff(input_, image));
        file_ = front_testing::RunPixfeed({"MX210KC", input_, dir_.File("file.mx210k")});
        ASSERT_EQ(file_.status, 0);
        raster_ = ReadFileBytes(dir_.File("file.mx210k"));
        ASSERT_EQ(raster_.size(), 12u + 300 * 300 * 3);
    }

    // What the file run printed on both streams, in the order one stream gets it, with
    // the input named as given.
    std::string TextsOnOneStream(const std::string& inputName) const {
        std::string out = file_.out;
        out.replace(out.find(input_), input_.size(), inputName);
        return out.substr(0, out.size() - 1) + file_.err + "\n";
    }

    testing_support::ScratchDir dir_;
    std::string input_ = dir_.File("in.tif");
    front_testing::RunResult file_;
    testing_support::Bytes raster_;
};

TEST_F(StandardStreams, PipeInThroughPixfeedIntoThePreview) {
    const std::string png = dir_.File("piped.png");
    // A TMPDIR that cannot take the spool falls back to /tmp.
    const ShellRun run = Shell(Clean("TMPDIR=/nonexistent-pixfeed-dir sh -c \"cat " + Quoted(input_) + " | '" +
                                     PIXFEED_BINARY + "' MX210KC - - 2>" + Quoted(dir_.File("err")) + " | tee " +
                                     Quoted(dir_.File("piped.mx210k")) + " | '" + PIXFEED_PREVIEW_BINARY + "' - " +
                                     Quoted(png) + "; echo \\$?\""));
    EXPECT_EQ(run.out, "0");
    EXPECT_EQ(ReadFileBytes(dir_.File("piped.mx210k")), raster_);
    const std::string err = TextOf(dir_.File("err"));
    EXPECT_EQ(err, TextsOnOneStream("-"));

    ASSERT_EQ(Shell(std::string("'") + PIXFEED_PREVIEW_BINARY + "' " + Quoted(dir_.File("file.mx210k")) + " " +
                    Quoted(dir_.File("file.png")))
                  .status,
              0);
    EXPECT_EQ(ReadFileBytes(png), ReadFileBytes(dir_.File("file.png")));
}

// Standard output named another way, on a pipe and on a file the shell opened for it.
TEST_F(StandardStreams, AnOutputThatIsStandardOutputTakesTheRasterAlone) {
    const std::string onPipe = dir_.File("pipe.mx210k");
    const std::string onFile = dir_.File("redirected.mx210k");
    const std::string pixfeed = std::string("'") + PIXFEED_BINARY + "' MX210KC " + Quoted(input_);
    EXPECT_EQ(Shell(Clean(pixfeed + " /dev/stdout 2>" + Quoted(dir_.File("err1")) + " | cat > " + Quoted(onPipe)))
                  .status,
              0);
    EXPECT_EQ(Shell(Clean(pixfeed + " " + Quoted(onFile) + " 2>" + Quoted(dir_.File("err2")) + " > " + Quoted(onFile)))
                  .status,
              0);
    for (const char* err : {"err1", "err2"}) {
        SCOPED_TRACE(err);
        EXPECT_EQ(TextOf(dir_.File(err)), TextsOnOneStream(input_));
    }
    EXPECT_EQ(ReadFileBytes(onPipe), raster_);
    EXPECT_EQ(ReadFileBytes(onFile), raster_);
}

// A failure on a pipe leaves nothing on standard output that a reader could take for a raster.
TEST_F(StandardStreams, FailuresWriteNoRasterBytes) {
    const std::string pixfeed = std::string("'") + PIXFEED_BINARY + "'";
    const std::string noTiff =
        Shell(Clean("printf 'no TIFF here' | " + pixfeed + " MX210KC - - 2>" + Quoted(dir_.File("err")) + "; echo $?"))
            .out;
    EXPECT_EQ(noTiff, "2");
    const std::string err = TextOf(dir_.File("err"));
    EXPECT_EQ(err.rfind(std::string(pixfeed::Banner) + "\n", 0), 0u);
    EXPECT_NE(err.find(pixfeed::Text(pixfeed::FrontMsg::InputMissing, imgwork::Charset::Cp932)), std::string::npos);

    // Written into itself: refused before anything is touched.
    const testing_support::Bytes before = ReadFileBytes(input_);
    const std::string self = Shell(Clean(pixfeed + " MX210KC " + Quoted(input_) + " - 1<>" + Quoted(input_) +
                                         " 2>" + Quoted(dir_.File("err2")) + "; echo $?"))
                                 .out;
    EXPECT_EQ(self, "255");
    EXPECT_NE(TextOf(dir_.File("err2")).find("pixfeed: -: the input file itself\n"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(input_), before);
}

}  // namespace
