#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "front/entry.h"
#include "fuzz/fuzz_targets.h"

namespace fuzz {

namespace {

struct RunLimits {
    std::uint64_t maxPixels;        // a larger image is not run at all
    std::uint64_t maxFilePixels;    // a larger one writes its raster to /dev/null
};
// Huge images are slow, not wrong: a fuzzer's time is better spent on small ones.
constexpr RunLimits FuzzerLimits{1u << 20, 1u << 20};
// A kept input must run, however large, within reason; writing a huge raster to disk
// is not what it tests.
constexpr RunLimits ReplayLimits{std::uint64_t{1} << 28, 1u << 20};

// A private folder for the input, the raster and the temporary strip file of one run,
// removed with everything in it afterwards.
class WorkDir {
public:
    WorkDir() {
        std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/pixfeed-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~WorkDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// 0 when the input went through the conversion, -1 when it was left out before it.
int RunWithin(const std::uint8_t* data, std::size_t size, const RunLimits& limits) {
    if (size < 1) return -1;
    // The first byte picks the mode: colour or grey, a requested box, forced RGB.
    const std::uint8_t mode = data[0];
    const WorkDir work;
    if (work.path().empty()) return -1;
    const std::string& dir = work.path();
    const std::string input = dir + "/input.tif";
    {
        std::FILE* out = std::fopen(input.c_str(), "wb");
        if (out == nullptr) return -1;
        std::fwrite(data + 1, 1, size - 1, out);
        std::fclose(out);
    }
    ::setenv("TIFF_TEMP", dir.c_str(), 1);

    std::uint64_t pixels = 0;
    {
        imgwork::ImgContext probe;
        probe.reporter = [](const char*) {};
        imgwork::TiffHandle handle = imgwork::TiffOpen(probe, input.c_str(), 1);
        if (handle && imgwork::DetectClass(*handle) > 0)
            pixels = std::uint64_t{handle->imageWidth} * handle->imageLength;
        imgwork::TiffClose(std::move(handle));
    }
    if (pixels > limits.maxPixels) return -1;

    pixfeed::RunOptions options;
    options.colourMode = (mode & 1) == 0;
    options.forceRgb = (mode & 2) != 0;
    if (mode & 4) {
        options.requestWidth = static_cast<std::int16_t>(1 + (mode >> 3) * 7);
        options.requestHeight = static_cast<std::int16_t>(1 + (mode >> 4) * 5);
    }
    options.inputPath = input;
    // Every other input builds a real raster file; the rest write to /dev/null.
    const bool discard = (mode & 0x80) != 0 || pixels > limits.maxFilePixels;
    options.outputPath = discard ? std::string("/dev/null") : dir + "/output.mx210k";

    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) return -1;
    {
        pixfeed::Console console(imgwork::Charset::Cp932, sink, sink);
        imgwork::ImgContext ctx;
        ctx.reporter = [](const char*) {};
        pixfeed::RunConversion(ctx, options, console);
    }
    std::fclose(sink);
    return 0;
}

}  // namespace

int FuzzRun(const std::uint8_t* data, std::size_t size) {
    RunWithin(data, size, FuzzerLimits);
    return 0;
}

int ReplayRun(const std::uint8_t* data, std::size_t size) { return RunWithin(data, size, ReplayLimits); }

}  // namespace fuzz
