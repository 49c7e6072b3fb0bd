// A shell command of a test, with its standard output captured.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testing_support {

struct ShellRun {
    int status = -1;     // the exit status, -1 when the command did not end by itself
    std::string out;     // standard output without its last line end
};

inline ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run;
}

}  // namespace testing_support
