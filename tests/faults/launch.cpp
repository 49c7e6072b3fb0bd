/*
 * Runs the pixfeed binary in a forked process and collects its output and exit status. The
 * constructor lays out arguments, limits and pipes, then forks; the parent keeps the read ends and
 * the process id. Finish drains both pipes against a deadline, reaps the process and strips the
 * filler put in beforehand, and the destructor calls it for a run nobody collected.
 */
#include "tests/faults/launch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/child_command.h"

namespace faults {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Child::Child(const Launch& launch) {
    std::vector<std::string> arguments = launch.wrapper;
    arguments.emplace_back(PIXFEED_BINARY);
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    // Built before the fork because it allocates memory; the child then just uses the finished
    // arrays. The first wrapper word, if there is one, becomes the path executed.
    const testing_support::ChildCommand command(std::move(arguments), launch.environment);
    struct rlimit fileLimit {};
    if (launch.fileSizeLimit) fileLimit.rlim_cur = fileLimit.rlim_max = static_cast<rlim_t>(*launch.fileSizeLimit);
    struct rlimit cpuLimit {};
    if (launch.cpuSeconds) cpuLimit.rlim_cur = cpuLimit.rlim_max = static_cast<rlim_t>(*launch.cpuSeconds);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    const std::optional<std::size_t> rooms[2] = {launch.outputRoom, launch.errorRoom};
    const int writeEnds[2] = {outPipe[1], errPipe[1]};
    for (int i = 0; i < 2; ++i) {
        if (!rooms[i]) continue;
        capacity_[i] = static_cast<std::size_t>(::fcntl(writeEnds[i], F_GETPIPE_SZ));
        // With a capacity of 65536 and a room of 100, 65436 bytes go in ahead of the run. The room
        // must not exceed the capacity.
        filler_[i] = capacity_[i] - *rooms[i];
        const std::string filler(filler_[i], '#');
        if (::write(writeEnds[i], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
            ADD_FAILURE() << "cannot fill the pipe";
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0) ::_exit(127);
        // Comes after dup2, so that listing 1 or 2 really leaves the run without that stream.
        for (int fd : launch.closedDescriptors) ::close(fd);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (int sig : launch.ignoredSignals) ::sigaction(sig, &ignore, nullptr);
        if (launch.fileSizeLimit) {
            if (launch.fileSizeSignalIgnored) ::sigaction(SIGXFSZ, &ignore, nullptr);
            ::setrlimit(RLIMIT_FSIZE, &fileLimit);
        }
        if (launch.cpuSeconds) ::setrlimit(RLIMIT_CPU, &cpuLimit);
        sigset_t none;   // as a host starts it, whatever this process blocks
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(command.argv()[0], command.argv(), command.envp());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now; otherwise the reads in Finish would never reach
    // end of file.
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

Child::~Child() {
    if (pid_ > 0) Finish(5);
    for (int fd : {outFd_, errFd_})
        if (fd >= 0) ::close(fd);
}

// Counts unread bytes, filler included, without taking any out, so the run stays stopped. Needs
// errorRoom: without it the capacity is 0 and the first check succeeds.
bool Child::WaitUntilBlocked(int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        int queued = 0;
        if (::ioctl(errFd_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= capacity_[1]) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Polls both pipes together, so a run filling one cannot stall while the other is being read. A
// second call returns the default Outcome, status -1.
Outcome Child::Finish(int seconds) {
    Outcome result;
    if (pid_ <= 0) return result;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    struct pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool hung = false;
    char buffer[4096];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            hung = true;
            ::kill(pid_, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors; the member keeps the real one for the
                // destructor to close.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the process as reaped, so the destructor does not wait again.
    pid_ = -1;
    result.out.erase(0, std::min(filler_[0], result.out.size()));
    result.err.erase(0, std::min(filler_[1], result.err.size()));
    // Hung is tested first, since the kill above would otherwise read as 1009.
    result.status = hung ? 2000 : WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

}  // namespace faults
