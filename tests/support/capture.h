// Helpers of the front's tests: a console stream held in memory, and runs of the built
// program with its standard output, standard error and status captured.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace front_testing {

// A FILE* whose bytes can be read back.
class MemoryStream {
public:
    MemoryStream();
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    std::FILE* file() { return file_; }
    std::string Bytes();

private:
    std::FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};

struct RunResult {
    int status = -1;     // the exit status, or 1000 + signal number when killed
    std::string out;
    std::string err;
    // When watched: the program's peak resident size (after its exec: the fork's copy of
    // the test's pages does not count) and the most threads seen at once.
    long peakRssKiB = 0;
    int peakThreads = 0;
};

struct RunSettings {
    std::vector<std::pair<std::string, std::string>> environment;  // set for the run
    std::optional<long> fileSizeLimit;   // bytes any file of the run may reach
    std::optional<long> cpuSeconds;      // a run that spins longer is killed (SIGXCPU)
    bool watch = false;                  // samples the child's threads and peak memory every few microseconds
};

// Runs the built pixfeed with the arguments (after the program name). PIXFEED_CHARSET,
// TIFF_TEMP, TMP and TMPDIR are cleared unless the settings give them.
RunResult RunPixfeed(const std::vector<std::string>& arguments, const RunSettings& settings = {});

}  // namespace front_testing
