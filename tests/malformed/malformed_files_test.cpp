// Broken files derived from real ones: truncated, with directory fields set to extremes
// and with bytes flipped. Whatever the damage, the program ends by itself with 0, 2 or
// 255, leaves no raster behind a failure and never leaves a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/tiff_files.h"
#include "tests/support/case_name.h"

namespace {

using testing_support::Bytes;

// The name does double duty: it is the test parameter, and the key by which a test body finds the
// bytes again.
struct Source {
    std::string name;
    Bytes bytes;
};

// Called once for the list of names and again in each test body, so both calls must yield the same
// names. The "fixture-" prefix helps keep fixture names apart from the others, since a lookup
// takes the first match.
std::vector<Source> Sources() {
    std::vector<Source> sources;
    const std::filesystem::path root = PIXFEED_SOURCE_DIR;
    sources.push_back({"sample.tif", testing_support::ReadFileBytes((root / "samples/sample.tif").string())});
    // The fuzzers' seeds: one mode byte, then a file of each class and compression.
    for (const auto& entry : std::filesystem::directory_iterator(root / "fuzz/corpus/run")) {
        Bytes run = testing_support::ReadFileBytes(entry.path().string());
        // An input of only the mode byte would leave an empty file, and Derive takes offsets
        // modulo the file size.
        if (run.size() > 1) sources.push_back({entry.path().filename().string(), Bytes(run.begin() + 1, run.end())});
    }
    if (auto fixtures = testing_support::FixturesDir()) {
        for (const auto& entry : std::filesystem::directory_iterator(*fixtures)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".tif" || ext == ".tiff")
                sources.push_back({"fixture-" + entry.path().filename().string(),
                                   testing_support::ReadFileBytes(entry.path().string())});
        }
    }
    // Directory iteration has no specified order; sorting keeps the order of the test cases stable
    // between runs.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
    return sources;
}

// Bytes past the end read as zero. The bytes 01 02 give 0x0102 when big and 0x0201 otherwise.
std::uint32_t Get(const Bytes& b, std::size_t at, std::size_t size, bool big) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size && at + i < b.size(); ++i)
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * (big ? size - 1 - i : i));
    return v;
}

// Bytes that would fall past the end are dropped, so the copy keeps its size.
void Put(Bytes& b, std::size_t at, std::size_t size, bool big, std::uint32_t v) {
    for (std::size_t i = 0; i < size && at + i < b.size(); ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * (big ? size - 1 - i : i)));
}

// The damaged copies of one file.
std::vector<Bytes> Derive(const Bytes& file) {
    std::vector<Bytes> out;
    const std::size_t n = file.size();
    // For 100 bytes the relative cuts are 12, 25, 50, 75, 94 and 99. Below 16 bytes n - n / 16
    // equals n, and the size test drops that uncut copy.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{7}, std::size_t{8},
                            std::size_t{9}, std::size_t{12}, n / 8, n / 4, n / 2, 3 * n / 4, n - n / 16, n - 1})
        if (cut < n) out.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));

    if (n >= 8 && (file[0] == 'I' || file[0] == 'M')) {
        const bool big = file[0] == 'M';
        const std::size_t dir = Get(file, 4, 4, big);
        // A directory offset past the end counts as no entries, so the edits of single entries are
        // skipped.
        const std::size_t count = dir + 2 <= n ? Get(file, dir, 2, big) : 0;
        for (std::uint32_t extreme : {0u, 0xFFFFu, 0x7FFFu}) {
            Bytes b = file;
            Put(b, dir, 2, big, extreme);
            out.push_back(std::move(b));
        }
        for (std::size_t e = 0; e < std::min<std::size_t>(count, 24); ++e) {
            // Entries are 12 bytes each after the two-byte count, so entry 3 starts at dir + 38.
            // Within one, the type is at 2, the count at 4 and the value or offset at 8.
            const std::size_t at = dir + 2 + 12 * e;
            if (at + 12 > n) break;
            // The type, the count and the value or offset, each set to extremes.
            const struct {
                std::size_t offset, size;
                std::uint32_t value;
            } edits[] = {{2, 2, 0}, {2, 2, 13}, {4, 4, 0}, {4, 4, 0xFFFFFFFFu}, {4, 4, 0x40000000u},
                         {8, 4, 0}, {8, 4, 0xFFFFFFFFu}, {8, 4, static_cast<std::uint32_t>(n - 1)}};
            for (const auto& edit : edits) {
                Bytes b = file;
                Put(b, at + edit.offset, edit.size, big, edit.value);
                out.push_back(std::move(b));
            }
        }
    }
    // Flipped bytes spread over the whole file, strip data included.
    Bytes flips = testing_support::PatternBytes(64, static_cast<std::uint32_t>(n));
    // Each pair of pattern bytes makes one copy with one changed byte, so 64 bytes give 32 copies.
    for (std::size_t i = 0; i + 1 < flips.size(); i += 2) {
        Bytes b = file;
        const std::size_t at = (static_cast<std::size_t>(flips[i]) * 257 + flips[i + 1] * 7919u + i * 131) % n;
        // Setting the low bit keeps the mask from being zero, so the byte always changes: 0x40
        // becomes the mask 0x41.
        b[at] ^= static_cast<std::uint8_t>(flips[i + 1] | 1);
        out.push_back(std::move(b));
    }
    return out;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool HoldsTemporaryFile(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("STRIPIMG", 0) == 0) return true;
    return false;
}

class MalformedFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedFiles, EndCleanlyWithAKnownStatus) {
    const std::vector<Source> sources = Sources();
    const auto source = std::find_if(sources.begin(), sources.end(),
                                     [&](const Source& s) { return s.name == GetParam(); });
    // Must stop the test here, because the iterator is dereferenced below.
    ASSERT_NE(source, sources.end());
    testing_support::ScratchDir dir;
    const std::string input = dir.File("broken.tif");
    const std::string output = dir.File("broken.mx210k");
    const std::vector<std::vector<std::string>> modes = {
        {"MX210KC", input, output}, {"MX210KM", input, output},
        {"MX210KC", input, output, "50", "40"}, {"MX210KC", input, output, "L"}};
    front_testing::RunSettings settings;
    // Points at the scratch directory, the same one searched for leftover temporary files after
    // each run.
    settings.environment = {{"TIFF_TEMP", dir.path()}};
    settings.cpuSeconds = 20;

    const std::vector<Bytes> broken = Derive(source->bytes);
    for (std::size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE("derived file " + std::to_string(i));
        testing_support::WriteFileBytes(input, broken[i]);
        // A raster from an earlier successful run would otherwise look like one left behind by a
        // failure. Removing a file that does not exist is no error.
        std::filesystem::remove(output);
        // The modes take turns, so each derived file runs in one of them: file 5 gets the second,
        // as 5 % 4 is 1.
        const front_testing::RunResult run = front_testing::RunPixfeed(modes[i % modes.size()], settings);
        EXPECT_TRUE(run.status == 0 || run.status == 2 || run.status == 255) << "status " << run.status << "\n" << run.err;
        if (run.status != 0) {
            EXPECT_FALSE(testing_support::FileExists(output));
        }
        EXPECT_FALSE(HoldsTemporaryFile(dir.path()));
        // Stops at the first derived file that fails, leaving the rest of this source untried.
        if (HasFailure()) break;
    }
}

std::vector<std::string> SourceNames() {
    std::vector<std::string> names;
    for (const Source& s : Sources()) names.push_back(s.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(RealFiles, MalformedFiles, ::testing::ValuesIn(SourceNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, while file names hold dots and dashes.
                             return testing_support::CaseName(info.param);
                         });

}  // namespace
