// Reading strips and handing out rows in each of the three modes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "tests/strip/strip_fixture.h"
#include "tests/support/case_name.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using strip_test::Mode;
using strip_test::ScopedEnv;

std::vector<Bytes> RowsOf(const Bytes& pixels, std::size_t rowBytes, std::size_t rows) {
    std::vector<Bytes> out;
    for (std::size_t y = 0; y < rows; ++y)
        out.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                         pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
    return out;
}

struct UncompressedCase {
    const char* name;
    std::uint16_t width, length;
    std::uint32_t rowsPerStrip;
    Mode mode;
    bool streamed;
    std::uint16_t compression = 1;
};

const UncompressedCase UncompressedCases[] = {
    {"in memory, whole strips", 100, 50, 10, Mode::memory, false},
    {"compression 0 copied like 1", 100, 50, 10, Mode::memory, false, 0},
    {"in memory, streamed strips", 8000, 4, 2, Mode::memory, true},
    {"temporary file", 200, 300, 120, Mode::tempFile, true},
    {"temporary file, rows longer than a block", 10000, 7, 3, Mode::tempFile, true},
    {"direct, 68 rows a block", 100, 500, 500, Mode::direct, false},
    {"direct, rows longer than AllocLimit", 30000, 3, 3, Mode::direct, false},
};

void PrintTo(const UncompressedCase& c, std::ostream* os) { *os << c.name; }

class UncompressedModes : public testing::TestWithParam<UncompressedCase> {};

TEST_P(UncompressedModes, HandOutTheFileRows) {
    const UncompressedCase& c = GetParam();
    strip_test::PatternRgb image(c.width, c.length, c.rowsPerStrip);
    auto& [dir, tiffTemp, lib, rowBytes, pixels, handle] = image;
    handle->compression = c.compression;
    // The classic reading holds less in memory.
    if (c.mode == Mode::tempFile) lib.ctx.reading = imgwork::Reading::Classic;
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    const strip_test::ReadOutcome out = strip_test::ReadAllRows(*handle);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.mode, c.mode);
    EXPECT_EQ(out.streamed, c.streamed);
    EXPECT_TRUE(out.rows == RowsOf(pixels, rowBytes, c.length));
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
    EXPECT_TRUE(lib.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UncompressedModes, testing::ValuesIn(UncompressedCases),
                         testing_support::NameOfCase());

// A file cut short, before its strips are read or while they are, fails where the file
// no longer holds the rows, in every mode; the rows handed out before are the file's.
TEST(CutFiles, FailWhereTheRowsAreMissing) {
    struct Case {
        const char* name;
        std::uint16_t width, length;
        std::uint32_t rowsPerStrip;
        Mode mode;
    };
    const Case cases[] = {
        {"in memory, whole strips", 100, 50, 10, Mode::memory},
        {"in memory, streamed strips", 8000, 4, 2, Mode::memory},
        {"temporary file", 200, 300, 120, Mode::tempFile},
        {"direct", 100, 500, 500, Mode::direct},
    };
    for (const Case& c : cases) {
        // On the workers too, which may have read a strip before the cut.
        for (const auto& [meanwhile, threads] : {std::pair{false, 1u}, {false, 8u}, {true, 1u}, {true, 8u}}) {
            SCOPED_TRACE(std::string(c.name) + (meanwhile ? ", cut meanwhile" : ", cut before") + ", " +
                         std::to_string(threads) + " threads");
            testing_support::ScratchDir dir;
            ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
            Library lib;
            lib.ctx.threads = threads;
            const std::string path = dir.File("image.bin");
            const std::size_t rowBytes = 3u * c.width;
            const Bytes pixels = testing_support::PatternBytes(rowBytes * c.length, 5);
            if (c.mode == Mode::tempFile) lib.ctx.reading = imgwork::Reading::Classic;
            auto handle = strip_test::HandMadeRgb(lib, path, c.width, c.length, c.rowsPerStrip, pixels);
            ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
            // Two thirds of the rows stay, the last of them cut in half.
            const std::size_t keptRows = c.length * 2u / 3u;
            std::filesystem::resize_file(path, 8 + rowBytes * keptRows + rowBytes / 2);
            if (!meanwhile) handle->fileHandle.OpenRead(path.c_str());
            const strip_test::ReadOutcome out = strip_test::ReadAllRows(*handle);
            EXPECT_EQ(out.status, -1);
            EXPECT_EQ(out.mode, c.mode);
            ASSERT_LE(out.rows.size(), keptRows);
            const std::vector<Bytes> expected = RowsOf(pixels, rowBytes, out.rows.size());
            EXPECT_TRUE(out.rows == expected);
            EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
        }
    }
}

TEST(ReadStrip, RefusesAStripBeyondTheTable) {
    testing_support::ScratchDir dir;
    Library lib;
    const Bytes pixels = testing_support::PatternBytes(300 * 30);
    auto handle = strip_test::HandMadeRgb(lib, dir.File("image.bin"), 100, 30, 10, pixels);
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    EXPECT_EQ(imgwork::ReadStrip(*handle, 3, memory), 0);      // the table's spare entry: empty
    EXPECT_EQ(imgwork::ReadStrip(*handle, 4, memory), -1);
    EXPECT_EQ(imgwork::ReadStrip(*handle, 65535, memory), -1);
    EXPECT_EQ(imgwork::FetchRow(*handle, 10, memory), nullptr);  // past the strip's rows
    imgwork::ReleaseStripMemory(*handle, memory);
}

// Two conversions at once with the same TIFF_TEMP, each in its own process: both get
// their own rows, each from a file of its own, and neither leaves a file behind.
TEST(TempFile, TwoRunsAtOnceKeepTheirOwnRows) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] != 0) continue;
        // The child: open, set up the file, and wait until the other has its file too.
        Library lib;
        lib.ctx.reading = imgwork::Reading::Classic;   // 72,000-byte strips into the file
        const Bytes pixels = testing_support::PatternBytes(600 * 480, 10 + k);
        auto handle = strip_test::HandMadeRgb(lib, dir.File("image" + std::to_string(k)), 200, 480, 120, pixels);
        imgwork::ZeroBlock memory;
        const bool setUp = imgwork::PrepareStrips(*handle) == 0 &&
                           !(memory = imgwork::AllocateStripMemory(*handle)) && !lib.ctx.work->strip.temp.tempFailed;
        char byte = setUp ? 'r' : 'x';
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1 || !setUp) ::_exit(3);
        int failures = 0;
        for (int round = 0; round < 20; ++round) {
            for (std::uint16_t strip = 0; strip < 4; ++strip) {
                if (imgwork::ReadStrip(*handle, strip, memory) != 0) ::_exit(5);
                for (std::uint32_t i = 0; i < 120; ++i) {
                    const std::uint8_t* row = imgwork::FetchRow(*handle, i, memory);
                    const std::size_t y = strip * 120u + i;
                    if (row == nullptr || !std::equal(row, row + 600, pixels.begin() + static_cast<std::ptrdiff_t>(y * 600)))
                        ++failures;
                }
            }
        }
        imgwork::ReleaseStripMemory(*handle, memory);
        ::_exit(failures == 0 ? 0 : 1);
    }
    char bytes[2] = {};
    for (std::size_t got = 0; got < 2;) {
        const ssize_t n = ::read(ready[0], bytes + got, 2 - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(bytes, 2), "rr");
    // Both files exist at once, and neither has a name another run could reach.
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
}

}  // namespace
