#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "front/entry.h"
#include "fuzz/fuzz_targets.h"

namespace fuzz {

namespace {

constexpr std::uint64_t MaxFuzzedPixels = 1u << 20;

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

}  // namespace

int FuzzRun(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the mode: colour or grey, a requested box, forced RGB.
    const std::uint8_t mode = data[0];
    const WorkDir work;
    if (work.path().empty()) return 0;
    const std::string& dir = work.path();
    const std::string input = dir + "/input.tif";
    {
        std::FILE* out = std::fopen(input.c_str(), "wb");
        if (out == nullptr) return 0;
        std::fwrite(data + 1, 1, size - 1, out);
        std::fclose(out);
    }
    ::setenv("TIFF_TEMP", dir.c_str(), 1);

    // Huge images are slow, not wrong: a fuzzer's time is better spent on small ones.
    {
        imgwork::ImgContext probe;
        probe.reporter = [](const char*) {};
        imgwork::TiffHandle handle = imgwork::TiffOpen(probe, input.c_str(), 1);
        if (handle && imgwork::DetectClass(*handle) > 0 &&
            std::uint64_t{handle->imageWidth} * handle->imageLength > MaxFuzzedPixels) {
            imgwork::TiffClose(std::move(handle));
            return 0;
        }
        imgwork::TiffClose(std::move(handle));
    }

    pixfeed::RunOptions options;
    options.colourMode = (mode & 1) == 0;
    options.forceRgb = (mode & 2) != 0;
    if (mode & 4) {
        options.requestWidth = static_cast<std::int16_t>(1 + (mode >> 3) * 7);
        options.requestHeight = static_cast<std::int16_t>(1 + (mode >> 4) * 5);
    }
    options.inputPath = input;
    // Every other input builds a real raster file; the rest write to /dev/null.
    options.outputPath = (mode & 0x80) ? std::string("/dev/null") : dir + "/output.mx210k";

    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) return 0;
    {
        pixfeed::Console console(imgwork::Charset::Cp932, sink, sink);
        imgwork::ImgContext ctx;
        ctx.reporter = [](const char*) {};
        pixfeed::RunConversion(ctx, options, console);
    }
    std::fclose(sink);
    return 0;
}

}  // namespace fuzz
