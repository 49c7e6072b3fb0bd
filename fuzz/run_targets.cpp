#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "front/entry.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/work_dir.h"

namespace fuzz {

namespace {

// Images above this size get no raster file and no requested box: their raster goes to
// a stream that takes StreamBudget bytes and then no more, so the run ends on a failed
// write, as on a full disk, after a bounded amount of work.
constexpr std::uint64_t MaxFilePixels = 1u << 20;
constexpr std::size_t StreamBudget = 1u << 20;
// Their decoded strips go to a temporary file only up to this size; a larger one finds
// no folder for it, so a claimed size cannot make the reservation take the disk.
constexpr std::uint64_t MaxTempBytes = 64u << 20;

// A pipe named by its descriptor (written directly, as a stream) and a reader that takes
// up to StreamBudget bytes from it, then closes its end.
class BudgetedStream {
public:
    BudgetedStream() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) return;
        reader_ = std::thread([this] {
            std::vector<char> buffer(1u << 16);
            std::size_t taken = 0;
            while (taken < StreamBudget) {
                const ssize_t n = ::read(fds_[0], buffer.data(), buffer.size());
                if (n <= 0) break;
                taken += static_cast<std::size_t>(n);
            }
            ::close(fds_[0]);
        });
    }
    ~BudgetedStream() {
        if (fds_[1] < 0) return;
        ::close(fds_[1]);
        reader_.join();
    }
    BudgetedStream(const BudgetedStream&) = delete;
    BudgetedStream& operator=(const BudgetedStream&) = delete;
    bool ok() const { return fds_[1] >= 0; }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fds_[1]); }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
};

struct Size {
    std::uint64_t pixels = 0;
    std::uint64_t stripBytes = 0;   // a bound on one decoded strip
};

Size MeasureImage(const std::string& input) {
    Size size;
    imgwork::ImgContext probe;
    probe.reporter = [](const char*) {};
    imgwork::TiffHandle handle = imgwork::TiffOpen(probe, input.c_str(), 1);
    if (handle && imgwork::DetectClass(*handle) > 0) {
        const std::uint64_t width = handle->imageWidth;
        const std::uint64_t rows = std::min<std::uint64_t>(handle->imageLength, handle->rowsPerStrip);
        size.pixels = width * handle->imageLength;
        size.stripBytes = width * rows * ((std::uint64_t{handle->samplesPerPixel} * handle->bitsPerSample + 7) / 8);
    }
    imgwork::TiffClose(std::move(handle));
    return size;
}

// 0 when the input went through the conversion, -1 when it was left out before it.
int RunInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return -1;
    // A stream whose reader stopped fails the write, not the process.
    static const bool pipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeIgnored;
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
    const Size image = MeasureImage(input);
    const bool large = image.pixels > MaxFilePixels;
    const std::string temp = large && image.stripBytes > MaxTempBytes ? dir + "/missing/" : dir;
    ::setenv("TIFF_TEMP", temp.c_str(), 1);

    pixfeed::RunOptions options;
    options.colourMode = (mode & 1) == 0;
    options.forceRgb = (mode & 2) != 0;
    // A small box over a huge image reads all of it for a few rows out.
    if ((mode & 4) != 0 && !large) {
        options.requestWidth = static_cast<std::int16_t>(1 + (mode >> 3) * 7);
        options.requestHeight = static_cast<std::int16_t>(1 + (mode >> 4) * 5);
    }
    options.inputPath = input;
    BudgetedStream stream;
    if (large) {
        if (!stream.ok()) return -1;
        options.outputPath = stream.Path();
    } else {
        // Every other input builds a real raster file; the rest write to /dev/null.
        options.outputPath = (mode & 0x80) ? std::string("/dev/null") : dir + "/output.mx210k";
    }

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
    RunInput(data, size);
    return 0;
}

int ReplayRun(const std::uint8_t* data, std::size_t size) { return RunInput(data, size); }

}  // namespace fuzz
