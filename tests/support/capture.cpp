#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/child_command.h"

namespace front_testing {

MemoryStream::MemoryStream() { file_ = ::open_memstream(&buffer_, &size_); }

MemoryStream::~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
}

std::string MemoryStream::Bytes() {
    std::fflush(file_);
    return std::string(buffer_, size_);
}

namespace {

// Drains both pipes until the child has closed them.
void Drain(int outFd, int errFd, RunResult& result) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// The program's peak resident size so far, once it runs the program; 0 before its exec
// and once it is gone.
long PeakRssOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    bool program = false;
    long peak = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "Name:", 5) == 0) program = std::strcmp(line, "Name:\tpixfeed\n") == 0;
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return program ? peak : 0;
}

// The threads a process has now, from its task folder; 0 once it is gone.
int ThreadsOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return 0;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

}  // namespace

RunResult RunPixfeed(const std::vector<std::string>& arguments, const RunSettings& settings) {
    // Everything the child needs is built here: between fork and exec it only makes
    // async-signal-safe calls.
    std::vector<std::string> argStrings{PIXFEED_BINARY};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    const testing_support::ChildCommand command(std::move(argStrings), settings.environment);

    const bool limit = settings.fileSizeLimit.has_value();
    struct rlimit fileLimit {};
    if (limit) fileLimit.rlim_cur = fileLimit.rlim_max = static_cast<rlim_t>(*settings.fileSizeLimit);

    const bool cpuLimit = settings.cpuSeconds.has_value();
    struct rlimit cpu {};
    if (cpuLimit) cpu.rlim_cur = cpu.rlim_max = static_cast<rlim_t>(*settings.cpuSeconds);

    RunResult result;
    // Pipes, not files: the file size limit must not cut the console texts short.
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        if (::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0) ::_exit(127);
        if (limit) {
            // Past the limit a write fails instead of ending the process.
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, nullptr);
            ::setrlimit(RLIMIT_FSIZE, &fileLimit);
        }
        if (cpuLimit) ::setrlimit(RLIMIT_CPU, &cpu);
        // As a host starts it: no signal blocked, whatever this process has blocked
        // (a raster committed in a test keeps the clean-up signals blocked).
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(command.argv()[0], command.argv(), command.envp());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::atomic<bool> done{false};
    std::thread watcher;
    if (settings.watch) {
        watcher = std::thread([&] {
            while (!done.load()) {
                result.peakThreads = std::max(result.peakThreads, ThreadsOf(pid));
                result.peakRssKiB = std::max(result.peakRssKiB, PeakRssOf(pid));
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    Drain(outPipe[0], errPipe[0], result);
    done.store(true);
    if (watcher.joinable()) watcher.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

}  // namespace front_testing
