// Replays every input that a fuzzer once broke the program with; each must now pass
// through cleanly (the sanitizer build catches what a plain run would not).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_targets.h"
#include "tests/support/tiff_files.h"

namespace {

struct Target {
    const char* folder;
    int (*entry)(const std::uint8_t*, std::size_t);
};

TEST(FuzzRegressions, EveryKeptInputPassesCleanly) {
    const Target targets[] = {
        {"packbits", fuzz::FuzzPackBits},
        {"lzw", fuzz::FuzzLzw},
        {"ccitt", fuzz::FuzzCcitt},
        {"ccitt2d", fuzz::FuzzCcitt2d},
        {"deflate", fuzz::FuzzDeflate},
        {"jpeg", fuzz::FuzzJpeg},
        {"zstd", fuzz::FuzzZstd},
        {"lzma", fuzz::FuzzLzma},
        {"webp", fuzz::FuzzWebp},
        {"lerc", fuzz::FuzzLerc},
        {"jbig", fuzz::FuzzJbig},
        {"jxl", fuzz::FuzzJxl},
        {"strip", fuzz::FuzzStrips},
        {"run", fuzz::ReplayRun},   // 0 only when the input reached the conversion
    };
    for (const Target& target : targets) {
        const std::filesystem::path dir = std::filesystem::path(PIXFEED_FUZZ_DIR) / "regressions" / target.folder;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
            SCOPED_TRACE(entry.path().string());
            testing_support::Bytes input = testing_support::ReadFileBytes(entry.path().string());
            EXPECT_EQ(target.entry(input.data(), input.size()), 0);
        }
    }
}

}  // namespace
