// The container and class code and the OS layer stand below the strip layer and the
// codecs: a unit of theirs that included one would tie the layers back together, which
// the build, compiling the library from the source root, does not notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(Layering, EachFolderIncludesOnlyTheFoldersBelowIt) {
    struct Case {
        const char* folder;
        std::vector<std::string> allowed;
    };
    const Case cases[] = {{"tiff", {"tiff/", "os/"}}, {"os", {"os/"}}};
    const std::filesystem::path root = PIXFEED_SOURCE_DIR;
    for (const Case& c : cases) {
        int units = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root / c.folder)) {
            const std::string name = entry.path().filename().string();
            std::ifstream in(entry.path());
            ++units;
            int number = 0;
            for (std::string line; std::getline(in, line);) {
                ++number;
                const std::string directive = "#include \"";
                if (line.rfind(directive, 0) != 0) continue;
                const std::string target = line.substr(directive.size());
                bool fits = false;
                for (const std::string& prefix : c.allowed) fits = fits || target.rfind(prefix, 0) == 0;
                EXPECT_TRUE(fits) << c.folder << "/" << name << ":" << number << ": " << line;
            }
        }
        EXPECT_GT(units, 0) << c.folder;
    }
}

}  // namespace
