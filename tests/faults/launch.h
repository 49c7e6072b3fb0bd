// Runs of the built program as a print host starts them: with descriptors closed,
// signals ignored, a file size limit, a command in front (a private mount), or a
// standard output or error pipe left with so little room that the run stops on it mid-way.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faults {

struct Launch {
    std::vector<std::string> arguments;                              // after the program name
    std::vector<std::pair<std::string, std::string>> environment;   // added to a cleaned one
    std::vector<int> closedDescriptors;                              // closed before exec
    std::vector<int> ignoredSignals;                                 // ignored before exec
    std::optional<long> fileSizeLimit;
    bool fileSizeSignalIgnored = true;   // past the limit a write fails instead of killing
    std::optional<long> cpuSeconds;      // a run that works longer is killed (SIGXCPU)
    // Bytes the standard error pipe can still take when the run starts; the run blocks
    // on the write that does not fit until the pipe is read.
    std::optional<std::size_t> errorRoom;
    // Bytes the standard output pipe can take; the run blocks at the first write past them.
    std::optional<std::size_t> outputRoom;
    std::vector<std::string> wrapper;    // a command (full path first) that runs pixfeed
};

struct Outcome {
    int status = -1;   // the exit status, 1000 + signal when killed, 2000 when it hung
    std::string out;
    std::string err;
};

class Child {
public:
    explicit Child(const Launch& launch);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // True once the run blocks on a full standard error pipe (see errorRoom).
    bool WaitUntilBlocked(int seconds = 30);
    // Reads both pipes to their end and waits; a run still going after the timeout is
    // killed and counts as hung.
    Outcome Finish(int seconds = 60);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    // Per pipe, standard output then standard error: what was put in beforehand, and
    // what the pipe holds.
    std::size_t filler_[2] = {0, 0};
    std::size_t capacity_[2] = {0, 0};
};

inline Outcome Run(const Launch& launch, int seconds = 60) { return Child(launch).Finish(seconds); }

}  // namespace faults
