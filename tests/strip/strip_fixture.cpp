#include "tests/strip/strip_fixture.h"

#include <filesystem>

namespace strip_test {

std::vector<std::string> TempFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("STRIPIMG.", 0) == 0) names.push_back(name);
    }
    return names;
}

}  // namespace strip_test
