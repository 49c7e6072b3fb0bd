// The temporary file: where it lands, how it is created, and that it never outlives
// the conversion.
#include "strip/temp_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "tests/strip/strip_fixture.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using strip_test::ScopedEnv;
using strip_test::TempFilesIn;

std::string Pattern(const std::string& prefix) {
    std::array<char, imgwork::TempPathSize> out{};
    if (!imgwork::BuildTempPattern(prefix.c_str(), out)) return "<refused>";
    return out.data();
}

TEST(TempPath, LandsInTheDirectoryNamed) {
    testing_support::ScratchDir dir;
    const std::string d = dir.path();
    struct Case {
        std::string prefix, expected;
    };
    const Case cases[] = {
        {d, d + "/STRIPIMG.XXXXXX"},
        {d + "/", d + "/STRIPIMG.XXXXXX"},
        // A value that names no directory stays a plain prefix of the name.
        {d + "/work", d + "/workSTRIPIMG.XXXXXX"},
        {"", "STRIPIMG.XXXXXX"},
        // 240 + 15 characters and the terminator fill the 256-byte buffer exactly.
        {std::string(240, 'a'), std::string(240, 'a') + "STRIPIMG.XXXXXX"},
        {std::string(241, 'a'), "<refused>"},
        {std::string(5000, 'a'), "<refused>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Pattern(c.prefix), c.expected) << c.prefix.substr(0, 60);
}

// The file has no name from the start: nothing is left, whatever ends the process.
TEST(TempFile, IsPrivateUniqueAndNamelessFromTheStart) {
    testing_support::ScratchDir dir;
    imgwork::TempFile first;
    imgwork::TempFile second;
    ASSERT_TRUE(first.Create(dir.path().c_str()));
    ASSERT_TRUE(second.Create(dir.path().c_str()));
    EXPECT_NE(std::string(first.Path()), std::string(second.Path()));
    for (const imgwork::TempFile* f : {&first, &second}) {
        struct stat st {};
        ASSERT_EQ(::fstat(f->fd(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f->Path();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f->Path();
        EXPECT_EQ(st.st_nlink, 0u) << f->Path();
    }
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    const std::uint8_t bytes[3] = {1, 2, 3};
    ASSERT_TRUE(first.Write(bytes, 3));
    ASSERT_TRUE(first.Rewind());
    std::uint8_t back[4] = {};
    EXPECT_EQ(first.Read(back, 4), 3);
    EXPECT_EQ(second.Read(back, 4), 0);
    first = std::move(second);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(first.Read(back, 4), 0);
}

// A SIGKILL mid-conversion leaves no strip file either.
TEST(TempFile, LeavesNothingWhenTheProcessIsKilled) {
    testing_support::ScratchDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        imgwork::TempFile file;
        if (!file.Create(dir.path().c_str())) ::_exit(2);
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

TEST(TempFile, RefusesAPathTooLongOrADirectoryMissing) {
    imgwork::TempFile file;
    EXPECT_FALSE(file.Create(std::string(300, 'a').c_str()));
    EXPECT_FALSE(file.Create("/nonexistent-pixfeed-dir/"));
    EXPECT_FALSE(file.IsOpen());
}

TEST(TempFileSink, WritesWholeRecordsAndReportsAFailedWrite) {
    testing_support::ScratchDir dir;
    imgwork::TempFile file;
    ASSERT_TRUE(file.Create(dir.path().c_str()));
    Bytes buffer(8);
    {
        imgwork::TempFileSink sink(buffer.data(), buffer.size(), file, 20);
        sink.PutRun(0x11, 5);
        const Bytes some = testing_support::PatternBytes(9);
        sink.PutBytes(some.data(), some.size());
        const Bytes more(10, 0x22);
        sink.PutBytes(more.data(), more.size());   // only 6 fit
        EXPECT_TRUE(sink.Full());
        EXPECT_TRUE(sink.Finish());
        Bytes expected;
        expected.reserve(20);
        expected.resize(5, 0x11);
        expected.insert(expected.end(), some.begin(), some.end());
        expected.resize(20, 0x22);
        ASSERT_TRUE(file.Rewind());
        Bytes back(32);
        ASSERT_EQ(file.Read(back.data(), back.size()), 20);
        back.resize(20);
        EXPECT_EQ(back, expected);
    }
    // A file that is gone takes no more records; the sink says so.
    imgwork::TempFileSink sink(buffer.data(), buffer.size(), file, 100);
    file.Remove();
    sink.PutRun(0x33, 12);
    EXPECT_FALSE(sink.Finish());
}

// A class R handle whose decoded strip takes the given bytes, rows of 3 bytes or more.
struct TempModeCase {
    std::uint16_t width;
    std::uint32_t rowsPerStrip;
    bool direct;
    bool inMemory;
    std::size_t memorySize;
    imgwork::Reading reading = imgwork::Reading::Classic;
};

// The classic reading holds 65,535 bytes in memory, the extended one 1 MiB.
TEST(StripMemory, HoldsUpToAllocLimitAndSpillsBeyond) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    constexpr imgwork::Reading Extended = imgwork::Reading::Extended;
    const TempModeCase cases[] = {
        {5, 4369, false, true, 65535},     // 15-byte rows, 65,535 bytes a strip
        {1, 21846, false, false, 0},       // 3-byte rows, 65,538 bytes
        {21845, 1, true, true, 65535},     // one direct row of 65,535 bytes
        {21846, 1, true, false, 0},        // one direct row of 65,538 bytes
        {1, 21846, false, true, 65538, Extended},
        {1024, 341, false, true, 1047552, Extended},    // 3,072-byte rows, 1,047,552 bytes
        {1024, 342, false, false, 0, Extended},          // 1,050,624 bytes
        {21846, 1, true, true, 65538, Extended},
    };
    for (const TempModeCase& c : cases) {
        Library lib;
        lib.ctx.reading = c.reading;
        const std::string path = dir.File("image.bin");
        testing_support::WriteFileBytes(path, Bytes(16, 0));
        auto handle = strip_test::BareHandle(lib, path);
        handle->imageClass = 5;
        handle->samplesPerPixel = 3;
        handle->bitsPerSample = 8;
        handle->imageWidth = c.width;
        handle->imageLength = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.rowsPerStrip, 65535));
        handle->rowsPerStrip = c.rowsPerStrip;
        handle->stripsPerImage = 1;
        handle->stripOffset = 8;
        handle->stripByteCount = 8;
        handle->compression = c.direct ? 1 : 32773;
        handle->stripInfo->directRead = c.direct ? 1 : 0;
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
        imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
        EXPECT_EQ(static_cast<bool>(memory), c.inMemory) << c.width << " x " << c.rowsPerStrip;
        EXPECT_EQ(memory.size(), c.memorySize) << c.width << " x " << c.rowsPerStrip;
        // Only a strip decoded outside memory needs the file; a direct row does not.
        const bool spilled = !c.inMemory && !c.direct;
        EXPECT_EQ(lib.ctx.work->strip.temp.file.IsOpen(), spilled) << c.width << " x " << c.rowsPerStrip;
        EXPECT_TRUE(TempFilesIn(dir.path()).empty());
        EXPECT_FALSE(lib.ctx.work->strip.temp.tempFailed);
        imgwork::ReleaseStripMemory(*handle, memory);
        EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    }
}

// A file that claims endless strips for an image of no rows gets no file reserved
// for them: the claim would make the probe take the disk.
TEST(StripMemory, ReservesNothingForAnImageOfNoRows) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    Library lib;
    const std::string path = dir.File("image.bin");
    testing_support::WriteFileBytes(path, Bytes(16, 0));
    auto handle = strip_test::BareHandle(lib, path);
    handle->imageClass = 5;
    handle->samplesPerPixel = 3;
    handle->bitsPerSample = 8;
    handle->imageWidth = 1000;
    handle->imageLength = 0;
    handle->rowsPerStrip = 4294967295u;
    handle->stripsPerImage = 1;
    handle->stripOffset = 8;
    handle->stripByteCount = 8;
    handle->compression = 32773;
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    EXPECT_TRUE(memory);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    EXPECT_FALSE(lib.ctx.work->strip.temp.tempFailed);
    imgwork::ReleaseStripMemory(*handle, memory);
}

// A strip too large for the classic reading's memory, on a handle read by hand.
imgwork::TiffHandle SpillingHandle(Library& lib, const std::string& path, const Bytes& pixels) {
    lib.ctx.reading = imgwork::Reading::Classic;
    return strip_test::HandMadeRgb(lib, path, 200, 300, 120, pixels);   // 72,000-byte strips
}

TEST(StripMemory, FindsTheDirectoryFromTmpWhenTiffTempIsUnset) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", std::nullopt);
    ScopedEnv tmp("TMP", dir.path());
    Library lib;
    auto handle = SpillingHandle(lib, dir.File("image.bin"), testing_support::PatternBytes(200 * 3 * 300));
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    EXPECT_FALSE(memory);
    EXPECT_TRUE(lib.ctx.work->strip.temp.file.IsOpen());
    EXPECT_EQ(std::string(lib.ctx.work->strip.temp.file.Path()).rfind(dir.path() + "/STRIPIMG.", 0), 0u);
    imgwork::ReleaseStripMemory(*handle, memory);
}

TEST(StripMemory, FailsEveryStripWhenTheFileCannotBeMade) {
    testing_support::ScratchDir dir;
    const std::string unusable[] = {"/nonexistent-pixfeed-dir/", dir.path() + "/" + std::string(300, 'd')};
    for (const std::string& value : unusable) {
        ScopedEnv tiffTemp("TIFF_TEMP", value);
        Library lib;
        auto handle = SpillingHandle(lib, dir.File("image.bin"), testing_support::PatternBytes(200 * 3 * 300));
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
        imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
        EXPECT_FALSE(memory);
        EXPECT_TRUE(lib.ctx.work->strip.temp.tempFailed);
        EXPECT_EQ(imgwork::ReadStrip(*handle, 0, memory), -1);
        EXPECT_EQ(imgwork::ReadStrip(*handle, 1, memory), -1);
        EXPECT_EQ(lib.messages, std::vector<std::string>(2, strip_test::Text(imgwork::Msg::InternalBufferShort)));
        imgwork::ReleaseStripMemory(*handle, memory);
    }
}

// Past TIFF_TEMP and TMP the file goes to TMPDIR, the current directory, then /tmp, each
// taken when the one before refuses it; a TIFF_TEMP that refuses it is not passed over.
TEST(StripMemory, FallsBackToTmpdirTheCurrentDirectoryAndTmp) {
    testing_support::ScratchDir dir;
    testing_support::ScratchDir work;
    const std::string gone = work.path() + "/gone";
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::string restore = cwd;
    std::free(cwd);
    // With the separator: a name that is no directory would be a prefix in its parent.
    const std::string missing = "/nonexistent-pixfeed-dir/";
    const struct {
        std::optional<std::string> tiffTemp, tmp, tmpdir;
        std::string cwd;          // "gone": a removed directory, where nothing can be made
        std::string lands;        // the name's prefix; empty: no place took the file
    } cases[] = {
        {std::nullopt, missing, dir.path(), work.path(), dir.path() + "/STRIPIMG."},
        {std::nullopt, std::nullopt, std::nullopt, work.path(), "STRIPIMG."},
        {std::nullopt, missing, missing + "2/", "gone", "/tmp/STRIPIMG."},
        {missing, std::nullopt, dir.path(), work.path(), ""},
    };
    for (const imgwork::Reading reading : {imgwork::Reading::Classic, imgwork::Reading::Extended}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.lands + (reading == imgwork::Reading::Classic ? " classic" : " extended"));
            ScopedEnv tiffTemp("TIFF_TEMP", c.tiffTemp);
            ScopedEnv tmp("TMP", c.tmp);
            ScopedEnv tmpdir("TMPDIR", c.tmpdir);
            Library lib;
            lib.ctx.reading = reading;
            auto handle = SpillingHandle(lib, dir.File("image.bin"), testing_support::PatternBytes(200 * 3 * 300));
            ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
            if (c.cwd == "gone") {
                ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
                ASSERT_EQ(::chdir(gone.c_str()), 0);
                ASSERT_EQ(::rmdir(gone.c_str()), 0);
            } else {
                ASSERT_EQ(::chdir(c.cwd.c_str()), 0);
            }
            imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
            ASSERT_EQ(::chdir(restore.c_str()), 0);
            std::string failedAt;
            int error = 0;
            const bool failed = imgwork::TempFileFailure(*handle, failedAt, error);
            if (c.lands.empty()) {
                EXPECT_TRUE(lib.ctx.work->strip.temp.tempFailed);
                EXPECT_TRUE(failed);
                EXPECT_EQ(failedAt, missing + "STRIPIMG.XXXXXX");
                EXPECT_EQ(error, ENOENT);
                EXPECT_EQ(imgwork::ReadStrip(*handle, 0, memory), -1);
            } else {
                EXPECT_FALSE(failed);
                ASSERT_TRUE(lib.ctx.work->strip.temp.file.IsOpen());
                EXPECT_EQ(std::string(lib.ctx.work->strip.temp.file.Path()).rfind(c.lands, 0), 0u)
                    << lib.ctx.work->strip.temp.file.Path();
                EXPECT_EQ(imgwork::ReadStrip(*handle, 0, memory), 0);
            }
            imgwork::ReleaseStripMemory(*handle, memory);
        }
    }
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    EXPECT_TRUE(TempFilesIn(work.path()).empty());
}

// Every strip goes into the one file made at the start, never into one made anew by
// its name.
TEST(StripMemory, KeepsOneFileForEveryStrip) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    Library lib;
    // The reader's own strips; workers' strips lie after them (tests/strip/strip_queue_test.cpp).
    lib.ctx.threads = 1;
    const Bytes pixels = testing_support::PatternBytes(200 * 3 * 300);
    auto handle = SpillingHandle(lib, dir.File("image.bin"), pixels);
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    const int fd = lib.ctx.work->strip.temp.file.fd();
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    for (std::uint16_t strip = 0; strip < 3; ++strip) {
        ASSERT_EQ(imgwork::ReadStrip(*handle, strip, memory), 0);
        ASSERT_NE(imgwork::FetchRow(*handle, 0, memory), nullptr);
    }
    struct stat after {};
    ASSERT_EQ(lib.ctx.work->strip.temp.file.fd(), fd);
    ASSERT_EQ(::fstat(fd, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    // The file keeps the room of the largest strip: strips are written over each other,
    // never emptied first.
    EXPECT_EQ(after.st_size, 120 * 600);
    EXPECT_EQ(before.st_size, 120 * 600);
    // The last strip holds 60 rows of 600 bytes; its rows past them come from its own,
    // never from the longer strip still in the file.
    ASSERT_EQ(imgwork::ReadStrip(*handle, 2, memory), 0);
    for (std::uint32_t r = 0; r < 120; ++r) {
        const std::uint8_t* row = imgwork::FetchRow(*handle, r, memory);
        ASSERT_NE(row, nullptr);
        const Bytes got(row, row + 600);
        if (r < 60) {
            EXPECT_EQ(got, Bytes(pixels.begin() + (240 + r) * 600, pixels.begin() + (241 + r) * 600)) << r;
        } else {
            EXPECT_NE(got, Bytes(pixels.begin() + (120 + r) * 600, pixels.begin() + (121 + r) * 600)) << r;
        }
    }
    imgwork::ReleaseStripMemory(*handle, memory);
}

// A conversion that ends without ReleaseStripMemory still keeps no file open: the next
// open resets the state, and the context closes it when it goes.
TEST(StripMemory, RemovesTheFileOnEveryWayOut) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    const Bytes pixels = testing_support::PatternBytes(200 * 3 * 300);
    for (bool reset : {true, false}) {
        {
            Library lib;
            auto handle = SpillingHandle(lib, dir.File("image.bin"), pixels);
            ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
            imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
            ASSERT_EQ(imgwork::ReadStrip(*handle, 0, memory), 0);
            EXPECT_TRUE(lib.ctx.work->strip.temp.file.IsOpen());
            if (reset) {
                lib.ctx.ResetForOpen();
                EXPECT_FALSE(lib.ctx.work->strip.temp.file.IsOpen());
            }
        }
        EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    }
}

// Runs body in a child process and returns its exit status (or 100 + signal).
template <class Body>
int InChild(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The disk fills up after the probe: the strip must fail, not hand out stale rows.
TEST(StripMemory, FailsTheStripWhenTheFileTakesNoMore) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    const Bytes pixels = testing_support::PatternBytes(200 * 3 * 300);
    const int status = InChild([&] {
        Library lib;
        auto handle = SpillingHandle(lib, dir.File("image.bin"), pixels);
        if (imgwork::PrepareStrips(*handle) != 0) return 2;
        imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
        if (memory || lib.ctx.work->strip.temp.tempFailed) return 3;
        // Files of this process may grow to one record; the strip needs four.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{imgwork::BlockSize, imgwork::BlockSize};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
        const int result = imgwork::ReadStrip(*handle, 0, memory);
        imgwork::ReleaseStripMemory(*handle, memory);
        return result == -1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

}  // namespace

namespace {

// One LZW strip far larger than memory holds, written by libtiff: it goes through the
// window into the file, and comes back as libtiff reads it. Noise has Clear Codes every
// few kilobytes, so the window is sent out at many of them; flat colour makes strings so
// long that the output between two Clear Codes outgrows the window, and the strip is
// decoded again from the table's chains.
TEST(StripMemory, LzwStripsComeBackThroughTheWindowWhateverTheirStrings) {
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    struct Case {
        const char* name;
        std::uint32_t width, height;
        int flatRows;   // rows of one colour before the noise
    };
    const Case cases[] = {
        {"noise", 1000, 500, 0},
        {"flat", 1000, 1200, 1200},
        {"flat, then noise", 1000, 900, 600},
    };
    for (const Case& c : cases) {
        testing_support::LibtiffImage image =
            testing_support::PatternImage(c.width, c.height, 8, 3, 2 /* RGB */);
        std::fill(image.pixels.begin(), image.pixels.begin() + std::ptrdiff_t{c.flatRows} * c.width * 3, 0x40);
        image.compression = 5;   // LZW
        const std::string path = dir.File("lzw.tif");
        ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
        ASSERT_GT(std::size_t{c.width} * 3 * c.height, imgwork::TempWindowSize);
        Library lib;
        const strip_test::ReadOutcome read = strip_test::ReadThroughLibrary(lib, path);
        EXPECT_EQ(read.status, 0) << c.name;
        EXPECT_EQ(read.mode, strip_test::Mode::tempFile) << c.name;
        EXPECT_TRUE(read.rows == testing_support::ReadRowsWithLibtiff(path)) << c.name;
        EXPECT_TRUE(lib.messages.empty()) << c.name;
    }
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

// The sink in place: what the decoder put in the window goes out at Rebase, Restart
// writes the strip again from the file's start, and the strip's end bounds the room.
TEST(TempFileSink, SendsTheWindowOutAndStartsOverInPlace) {
    testing_support::ScratchDir dir;
    imgwork::TempFile file;
    ASSERT_TRUE(file.Create(dir.path().c_str()));
    Bytes window(8);
    imgwork::TempFileSink sink(window.data(), window.size(), file, 12);
    EXPECT_EQ(sink.Room(), 8u);
    std::memset(sink.Next(), 0x11, 5);
    sink.Advance(5);
    sink.Rebase();
    EXPECT_EQ(sink.Room(), 7u);   // the strip's last 7 bytes
    std::memset(sink.Next(), 0x22, 7);
    sink.Advance(9);              // no more than the room
    EXPECT_TRUE(sink.Full());
    EXPECT_TRUE(sink.Finish());
    Bytes back(16);
    ASSERT_EQ(file.ReadAt(0, back.data(), back.size()), 12);
    back.resize(12);
    Bytes expected(5, 0x11);
    expected.resize(12, 0x22);
    EXPECT_EQ(back, expected);

    sink.Restart();
    EXPECT_EQ(sink.Written(), 0u);
    sink.PutRun(0x33, 3);
    EXPECT_TRUE(sink.Finish());
    back.assign(16, 0);
    ASSERT_EQ(file.ReadAt(0, back.data(), back.size()), 12);
    EXPECT_EQ(back[0], 0x33);
    EXPECT_EQ(back[2], 0x33);
    EXPECT_EQ(back[3], 0x11);   // written over, never emptied
}

}  // namespace
