// The argument and environment vectors of a pixfeed child, made before the fork: between
// fork and exec the child makes only async-signal-safe calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildCommand {
public:
    // The test's environment less the variables that steer a run (charset, formats,
    // temporary folder), with the given ones added.
    ChildCommand(std::vector<std::string> arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment)
        : argStrings_(std::move(arguments)) {
        for (char** e = environ; *e != nullptr; ++e)
            if (!IsClearedName(*e)) envStrings_.emplace_back(*e);
        for (const auto& [name, value] : environment) envStrings_.push_back(name + "=" + value);
        for (std::string& a : argStrings_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (std::string& e : envStrings_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    // The pointers lead into the strings, so the command stays where it was made.
    ChildCommand(const ChildCommand&) = delete;
    ChildCommand& operator=(const ChildCommand&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    static bool IsClearedName(const std::string& entry) {
        for (const char* name : {"PIXFEED_CHARSET=", "PIXFEED_FORMATS=", "TIFF_TEMP=", "TMP=", "TMPDIR="})
            if (entry.rfind(name, 0) == 0) return true;
        return false;
    }

    std::vector<std::string> argStrings_;
    std::vector<std::string> envStrings_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace testing_support
