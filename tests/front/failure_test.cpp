// Every way a run can fail after the arguments: the message bytes on both streams, the
// exit status, and no raster file left behind.
#include <gtest/gtest.h>
#include <iconv.h>
#include <tiffio.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "front/entry.h"
#include "front/texts.h"
#include "tests/support/capture.h"
#include "tests/support/tiff_files.h"
#include "tiff/messages.h"

namespace {

using imgwork::Charset;
using imgwork::Msg;
using pixfeed::FrontMsg;
using testing_support::Bytes;
using testing_support::LibtiffImage;
using testing_support::TiffBuilder;

// Expected texts are held in code page 932, which is what a run prints when no PIXFEED_CHARSET is
// set. The UTF-8 test converts the same expectations instead of keeping a second set.
std::string Cp932(Msg m) { return imgwork::Text(m, Charset::Cp932); }
std::string Cp932(FrontMsg m) { return pixfeed::Text(m, Charset::Cp932); }
// The message itself is the printf format, so m must be a text that takes exactly one int.
// Anything past 255 bytes would be cut off.
std::string Formatted(FrontMsg m, int value) {
    char text[256];
    std::snprintf(text, sizeof text, pixfeed::Text(m, Charset::Cp932), value);
    return text;
}
std::string Library(const std::string& message) { return "(IMGWORK v1.30.0) " + message + "\n"; }

// This covers the banner up to the newline after the class, so a case appends its own message
// directly. The path appears as it was given to the run.
std::string Description(const std::string& path, int width, int height, const std::string& className) {
    return std::string(pixfeed::Banner) + "\nInput file       : " + path + "\nImage size       : " +
           std::to_string(width) + " x " + std::to_string(height) + "\nTiff Class       : " + className + "\n";
}

// After "0% " come 20 dots and the 5 characters of " 100%", 25 in all, so 24 backspaces leave the
// cursor on the second dot.
std::string FullBarStart() {
    std::string bar = "0% ";
    bar += std::string(20, '.') + " 100%" + std::string(24, '\b');
    return bar;
}

LibtiffImage Image(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                   std::uint16_t photometric) {
    LibtiffImage image = testing_support::PatternImage(width, height, bits, samples, photometric);
    image.xResolution = 72.0;
    image.yResolution = 72.0;
    return image;
}

// ASSERT_TRUE needs a void function and returns only from this one. A failed write is recorded,
// but the calling case still goes on to run.
void WriteLibtiff(const std::string& path, const LibtiffImage& image) {
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
}

// A one-strip file of the given compression and photometric interpretation, 8 pixels wide.
Bytes BuiltFile(std::uint16_t compression, std::uint16_t photometric, std::uint16_t samples) {
    TiffBuilder b;
    const Bytes data(8 * samples, 0x55);
    // The pixel data goes in first because entry 273, the strip offset, needs its position.
    const std::uint32_t at = b.Data(data);
    b.Entry(256, 3, {8}).Entry(257, 3, {1});
    // One sample is given 1 bit, several get 8 bits each with one value per sample. Three samples
    // make 8 x 3 = 24 bytes, exactly one row.
    if (samples == 1) b.Entry(258, 3, {1});
    else b.Entry(258, 3, std::vector<std::uint32_t>(samples, 8));
    b.Entry(259, 3, {compression}).Entry(262, 3, {photometric}).Entry(273, 4, {at});
    b.Entry(277, 3, {samples}).Entry(278, 3, {1}).Entry(279, 4, {static_cast<std::uint32_t>(data.size())});
    return b.Build();
}

// An 8-bit grey file that holds no pixels: one strip of no bytes.
Bytes EmptyGreyFile(std::uint32_t width, std::uint32_t height) {
    TiffBuilder b;
    // One byte is stored so that the strip offset has something to point at, while the strip byte
    // count in entry 279 stays 0.
    const std::uint32_t at = b.Data(Bytes{0});
    b.Entry(256, 3, {width}).Entry(257, 3, {height}).Entry(258, 3, {8}).Entry(259, 3, {1}).Entry(262, 3, {1});
    // Rows per strip equals the height, which keeps the image in one strip. A height of 0 uses 1
    // here.
    b.Entry(273, 4, {at}).Entry(277, 3, {1}).Entry(278, 3, {height == 0 ? 1 : height}).Entry(279, 4, {0});
    return b.Build();
}

struct FailureCase {
    const char* name = "";
    std::string modeWord = "MX210KC";
    std::vector<std::string> extras;
    std::function<void(const std::string& input)> writeInput;
    front_testing::RunSettings settings;
    bool outputInMissingFolder = false;
    const char* outputDevice = nullptr;   // written to instead of a file in the scratch folder
    // What follows the banner on standard output, given the input path.
    std::function<std::string(const std::string& input)> out;
    std::string err;
    // The reason the system gave, after the texts: the path it names and its words.
    std::function<std::string(const std::string& input, const std::string& output)> why;
};

std::string Why(const std::string& path, const std::string& reason) { return "pixfeed: " + path + ": " + reason + "\n"; }

std::vector<FailureCase> Cases() {
    std::vector<FailureCase> cases;
    {
        FailureCase c;
        c.name = "class not detected";
        c.writeInput = [](const std::string& in) { testing_support::WriteFileBytes(in, BuiltFile(34712, 0, 1)); };
        c.out = [](const std::string&) { return std::string(pixfeed::Banner) + "\n"; };
        char text[256];
        std::snprintf(text, sizeof text, imgwork::Text(Msg::CompressionUnsupported, Charset::Cp932), "JPEG 2000");
        c.err = Library(text);
        cases.push_back(c);
    }
    {
        FailureCase c;
        c.name = "output cannot be created";
        c.writeInput = [](const std::string& in) { WriteLibtiff(in, Image(8, 2, 8, 3, 2)); };
        c.outputInMissingFolder = true;
        c.out = [](const std::string& in) { return Description(in, 8, 2, "Class R") + Cp932(FrontMsg::OutputNotCreated) + "\n"; };
        c.why = [](const std::string&, const std::string& out) { return Why(out, "No such file or directory"); };
        cases.push_back(c);
    }
    {
        // The square-pixel size is checked before fitting, so even a small box fails.
        FailureCase c;
        c.name = "too wide to scale";
        c.extras = {"1000", "1000"};
        c.writeInput = [](const std::string& in) { WriteLibtiff(in, Image(30000, 1, 1, 1, 1)); };
        c.out = [](const std::string& in) {
            return Description(in, 30000, 1, "Class B") + Cp932(FrontMsg::WorkAreaInitFailed) + "\n\n";
        };
        c.why = [](const std::string& in, const std::string&) {
            return Why(in, "30000 pixels or more wide or high at square pixels, too large to scale");
        };
        cases.push_back(c);
    }
    {
        FailureCase c;
        c.name = "class without a converter";
        // The extended reading converts YCbCr.
        c.settings.environment = {{"PIXFEED_FORMATS", "classic"}};
        c.writeInput = [](const std::string& in) { testing_support::WriteFileBytes(in, BuiltFile(1, 6, 3)); };
        c.out = [](const std::string& in) {
            return Description(in, 8, 1, "Class Y") + Formatted(FrontMsg::ClassUnsupported, 14) + "\n";
        };
        cases.push_back(c);
    }
    {
        FailureCase c;
        // Only the classic reading holds the strip table to one block.
        c.name = "strips not prepared";
        c.writeInput = [](const std::string& in) {
            LibtiffImage image = Image(8, 8191, 1, 1, 1);
            image.rowsPerStrip = 1;
            WriteLibtiff(in, image);
        };
        c.settings.environment = {{"PIXFEED_FORMATS", "classic"}};
        c.out = [](const std::string& in) { return Description(in, 8, 8191, "Class B") + Cp932(FrontMsg::WorkAreaInitFailed) + "\n\n"; };
        c.err = Library(Cp932(Msg::TooManyStrips));
        cases.push_back(c);
    }
    {
        // The header waits in the buffer; the palette block goes out with it, and is lost.
        FailureCase c;
        c.name = "palette block not written";
        c.writeInput = [](const std::string& in) {
            LibtiffImage image = Image(8, 2, 8, 1, 3);
            image.colorMap.assign(3 * 256, 0x8000);
            WriteLibtiff(in, image);
        };
        c.outputDevice = "/dev/full";
        c.out = [](const std::string& in) {
            return Description(in, 8, 2, "Class P 8 BitsSample") + Cp932(FrontMsg::OutputWriteFailed) + "\n\n";
        };
        c.why = [](const std::string&, const std::string& out) { return Why(out, "No space left on device"); };
        cases.push_back(c);
    }
    {
        // A decoded strip past the memory limit goes to a temporary file that cannot be made.
        FailureCase c;
        c.name = "strip not read";
        c.writeInput = [](const std::string& in) {
            LibtiffImage image = Image(1050, 1000, 8, 1, 1);   // past the 1 MiB held in memory
            image.compression = COMPRESSION_PACKBITS;
            WriteLibtiff(in, image);
        };
        c.settings.environment = {{"TIFF_TEMP", "/nonexistent-pixfeed-folder/"}};
        c.out = [](const std::string& in) {
            return Description(in, 1050, 1000, "Class G 8 BitsSample") + Formatted(FrontMsg::StripUnreadable, 0) + "\n";
        };
        c.err = FullBarStart() + Library(Cp932(Msg::InternalBufferShort));
        c.why = [](const std::string&, const std::string&) {
            return Why("/nonexistent-pixfeed-folder/STRIPIMG.XXXXXX", "No such file or directory");
        };
        cases.push_back(c);
    }
    {
        // Room for the header and two of the six rows: refused before the first row.
        FailureCase c;
        c.name = "file size limit below the raster";
        c.writeInput = [](const std::string& in) { WriteLibtiff(in, Image(10, 6, 8, 3, 2)); };
        c.settings.fileSizeLimit = 12 + 2 * 30;
        c.out = [](const std::string& in) { return Description(in, 10, 6, "Class R") + Cp932(FrontMsg::OutputWriteFailed) + "\n\n"; };
        c.why = [](const std::string&, const std::string& out) { return Why(out, "File too large"); };
        cases.push_back(c);
    }
    // Without rows or columns the header is all there is to write, and its loss the only sign
    // of a full disk; it may show only when the buffered raster is closed, after the rows.
    for (const auto& [name, width, height] : {std::tuple{"no rows to a full device", 4u, 0u},
                                              std::tuple{"no columns to a full device", 0u, 3u}}) {
        FailureCase c;
        c.name = name;
        c.writeInput = [width, height](const std::string& in) {
            testing_support::WriteFileBytes(in, EmptyGreyFile(width, height));
        };
        c.outputDevice = "/dev/full";
        c.out = [width, height](const std::string& in) {
            return Description(in, static_cast<int>(width), static_cast<int>(height), "Class G 8 BitsSample") +
                   Cp932(FrontMsg::OutputWriteFailed) + "\n\n";
        };
        if (height != 0) c.err = ".\b ";
        c.why = [](const std::string&, const std::string& out) { return Why(out, "No space left on device"); };
        cases.push_back(c);
    }
    return cases;
}

// One failing run in a scratch folder of its own.
struct FailedRun {
    front_testing::RunResult run;
    std::string input;
    std::string output;
    bool outputLeft = false;
};

std::string ExpectedErr(const FailureCase& c, const FailedRun& failed) {
    return c.err + (c.why ? c.why(failed.input, failed.output) : std::string());
}

FailedRun RunFailure(const FailureCase& c, const std::vector<std::pair<std::string, std::string>>& moreEnvironment) {
    testing_support::ScratchDir dir;
    FailedRun result;
    result.input = dir.File("in.tif");
    const std::string& output = result.output = c.outputDevice != nullptr ? std::string(c.outputDevice)
                               : c.outputInMissingFolder   ? dir.File("missing/out.mx210k")
                                                           : dir.File("out.mx210k");
    c.writeInput(result.input);
    std::vector<std::string> arguments{c.modeWord, result.input, output};
    arguments.insert(arguments.end(), c.extras.begin(), c.extras.end());
    front_testing::RunSettings settings = c.settings;
    settings.environment.insert(settings.environment.end(), moreEnvironment.begin(), moreEnvironment.end());
    result.run = front_testing::RunPixfeed(arguments, settings);
    result.outputLeft = c.outputDevice == nullptr && testing_support::FileExists(output);
    return result;
}

TEST(Failures, PrintTheirMessagesEndWith255AndLeaveNoFile) {
    for (const FailureCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const FailedRun failed = RunFailure(c, {});
        EXPECT_EQ(failed.run.status, 255);
        EXPECT_EQ(failed.run.out, c.out(failed.input));
        EXPECT_EQ(failed.run.err, ExpectedErr(c, failed));
        EXPECT_FALSE(failed.outputLeft);
    }
}

// The console texts in UTF-8, converted by the C library from the code page 932 bytes.
std::string Utf8FromCp932(const std::string& text) {
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no CP932 converter";
        return {};
    }
    std::string in = text;
    // A code page 932 byte becomes at most 3 bytes in UTF-8, as with half-width katakana, so 20
    // bytes get room for 61. The extra one keeps the buffer from being empty.
    std::string out(text.size() * 3 + 1, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t fromLeft = in.size(), toLeft = out.size();
    // iconv moves both pointers and lowers both counts as it goes, which is why it works on a copy
    // of the text.
    if (::iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1)) ADD_FAILURE() << "not CP932";
    ::iconv_close(cd);
    // What remains in toLeft is unused space, so the difference is the number of bytes written.
    out.resize(out.size() - toLeft);
    return out;
}

TEST(Failures, SpeakUtf8WhenTheEnvironmentAsks) {
    for (const FailureCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const FailedRun failed = RunFailure(c, {{"PIXFEED_CHARSET", "UTF-8"}});
        EXPECT_EQ(failed.run.status, 255);
        EXPECT_EQ(failed.run.out, Utf8FromCp932(c.out(failed.input)));
        EXPECT_EQ(failed.run.err, Utf8FromCp932(ExpectedErr(c, failed)));
    }
}

}  // namespace
