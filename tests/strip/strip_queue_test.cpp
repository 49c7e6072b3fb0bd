// Strips decoded ahead on worker threads: whatever the file, the rows, the messages and
// the result of every strip are those of a run on one thread.
#include "strip/strip_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "tests/strip/strip_fixture.h"

namespace {

using strip_test::Bytes;
using strip_test::Library;
using testing_support::LibtiffImage;

// Enough threads to keep several strips in flight even on a small machine.
constexpr unsigned ManyThreads = 8;

bool Parallel() { return imgwork::DecodeThreads(ManyThreads) > 1; }

struct Outcome {
    strip_test::ReadOutcome read;
    std::vector<std::string> messages;
    std::uint32_t stripsAhead = 0;   // strips the workers' decoding stood for
};

Outcome ReadWith(const std::string& path, unsigned threads, imgwork::Reading reading = imgwork::Reading::Extended) {
    Library lib;
    lib.ctx.threads = threads;
    lib.ctx.reading = reading;
    Outcome out;
    out.read = strip_test::ReadThroughLibrary(lib, path);
    out.messages = lib.messages;
    out.stripsAhead = lib.ctx.work->strip.stripsAhead;
    return out;
}

void ExpectSame(const Outcome& serial, const Outcome& parallel, const std::string& label) {
    EXPECT_EQ(parallel.read.status, serial.read.status) << label;
    EXPECT_EQ(parallel.read.mode, serial.read.mode) << label;
    ASSERT_EQ(parallel.read.rows.size(), serial.read.rows.size()) << label;
    for (std::size_t r = 0; r < serial.read.rows.size(); ++r)
        EXPECT_TRUE(parallel.read.rows[r] == serial.read.rows[r]) << label << ", row " << r;
    EXPECT_EQ(parallel.messages, serial.messages) << label;
    EXPECT_EQ(parallel.read.strips, serial.read.strips) << label;
    EXPECT_EQ(parallel.read.failure, serial.read.failure) << label;
}

// Where libtiff put strip (or tile) k, and its byte count.
std::pair<std::uint64_t, std::uint64_t> StripPlace(const std::string& path, unsigned k) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return {0, 0};
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    const bool tiled = TIFFIsTiled(tif) != 0;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    if (offsets == nullptr || counts == nullptr) {
        TIFFClose(tif);
        return {0, 0};
    }
    std::pair<std::uint64_t, std::uint64_t> place{offsets[k], counts[k]};
    TIFFClose(tif);
    return place;
}

enum class Damage { none, garbled };

struct QueueCase {
    const char* name;
    std::uint32_t width, height;
    std::uint16_t bits, samples, photometric, compression, predictor;
    std::uint32_t rowsPerStrip;   // for tiles: the tile length, the rows of a chunk
    strip_test::Mode mode = strip_test::Mode::memory;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint32_t tileWidth = 0;
    std::uint32_t t4Options = 0;
    bool ahead = true;   // false: a worker's decoder state would pass the memory budget
    // Rows as libtiff's strips hold them: 8-bit chunky strips that keep no differences.
    bool LikeLibtiffRows() const {
        return predictor == 0 && bits <= 8 && planar == PLANARCONFIG_CONTIG && tileWidth == 0 &&
               compression != COMPRESSION_JPEG;
    }
};

// Strips that the workers decode into memory, of every decoder; the fax strips report
// the rows they cannot decode, which the workers must not say first or twice.
const QueueCase Cases[] = {
    {"lzw-predictor", 97, 160, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, 3},
    {"lzw-grey", 300, 200, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 0, 7},
    {"packbits", 120, 90, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 0, 4},
    {"none", 64, 100, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, 9},
    {"group3", 200, 120, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 0, 8},
    {"lzw-big-strips", 400, 130, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, 50},   // 60,000 bytes a strip
    // 72,000 bytes a strip: in the classic reading into the temporary file, a place for
    // each worker's strip.
    {"lzw-spilling", 400, 430, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, 60, strip_test::Mode::tempFile},
    {"packbits-spilling", 400, 430, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 0, 60, strip_test::Mode::tempFile},
    // The decoders with state of their own in each worker.
    {"deflate-predictor", 97, 160, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2, 3},
    // Strips larger than the window into the temporary file, and than libdeflate's block:
    // past what memory holds, where a worker's blocks would pass the budget.
    {"deflate-spilling", 1000, 1100, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 0, 360, strip_test::Mode::tempFile,
     PLANARCONFIG_CONTIG, 0, 0, false},
    {"deflate-huge-strips", 1000, 800, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 0, 400,
     strip_test::Mode::tempFile, PLANARCONFIG_CONTIG, 0, 0, false},
    {"jpeg-rgb", 96, 160, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 0, 16},
    {"jpeg-grey", 120, 128, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, 0, 8},
    {"jpeg-spilling", 1000, 1100, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 0, 352, strip_test::Mode::tempFile},
    {"group4", 200, 120, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, 8},
    {"group3-2d", 200, 120, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 0, 8, strip_test::Mode::memory,
     PLANARCONFIG_CONTIG, 0, GROUP3OPT_2DENCODING},
    // Chunks: rows of tiles, strips of separate planes, wide samples, each a worker's.
    {"tiled-lzw", 100, 90, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, 16, strip_test::Mode::memory,
     PLANARCONFIG_CONTIG, 32},
    {"tiled-deflate-planes", 70, 64, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 0, 16,
     strip_test::Mode::memory, PLANARCONFIG_SEPARATE, 16},
    {"planes-packbits", 120, 90, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 0, 4, strip_test::Mode::memory,
     PLANARCONFIG_SEPARATE},
    {"lzw16-predictor", 97, 80, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, 3},
    {"none16-grey", 150, 60, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, 2},
    // A row of tiles larger than memory holds: into the temporary file, a place a chunk.
    {"tiled-spilling", 2048, 3120, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 0, 1040, strip_test::Mode::tempFile,
     PLANARCONFIG_CONTIG, 512},
};

// Strips of the classic reading's compressions go to the temporary file in it at sizes
// the extended reading holds in memory.
imgwork::Reading ReadingOf(const QueueCase& c) {
    const bool classic = c.compression == COMPRESSION_LZW || c.compression == COMPRESSION_PACKBITS;
    return c.mode == strip_test::Mode::tempFile && classic && c.tileWidth == 0 ? imgwork::Reading::Classic
                                                                                : imgwork::Reading::Extended;
}

const QueueCase& CaseNamed(std::string_view name) {
    for (const QueueCase& c : Cases)
        if (c.name == name) return c;
    return Cases[0];
}

std::string WriteCase(const testing_support::ScratchDir& dir, const QueueCase& c, Damage damage) {
    LibtiffImage image = testing_support::PatternImage(c.width, c.height, c.bits, c.samples, c.photometric);
    image.compression = c.compression;
    image.predictor = c.predictor;
    image.rowsPerStrip = c.rowsPerStrip;
    image.planar = c.planar;
    image.t4Options = c.t4Options;
    if (c.tileWidth != 0) {
        image.tileWidth = c.tileWidth;
        image.tileLength = c.rowsPerStrip;
    }
    const std::string path = dir.File(std::string(c.name) + "-" + std::to_string(static_cast<int>(damage)) + ".tif");
    EXPECT_TRUE(testing_support::WriteWithLibtiff(path, image));
    if (damage == Damage::none) return path;
    Bytes bytes = testing_support::ReadFileBytes(path);
    const unsigned strips = (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip;
    const auto [at, count] = StripPlace(path, strips / 2);
    // The middle of one strip turns to ones: codes beyond the table, runs no row has.
    for (std::uint64_t i = at + count / 3; i < at + count / 3 + 8 && i < bytes.size(); ++i) bytes[i] = 0xFF;
    testing_support::WriteFileBytes(path, bytes);
    return path;
}

TEST(StripQueue, HandsOutWhatOneThreadWouldWhateverTheDamage) {
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is decoded ahead";
    testing_support::ScratchDir dir;
    for (const QueueCase& c : Cases) {
        for (Damage damage : {Damage::none, Damage::garbled}) {
            const std::string path = WriteCase(dir, c, damage);
            const std::string label = std::string(c.name) + (damage == Damage::none ? "" : " garbled");
            const Outcome serial = ReadWith(path, 1, ReadingOf(c));
            ASSERT_EQ(serial.read.mode, c.mode) << label;
            // Rows keep the predictor's differences; libtiff's have them undone.
            if (damage == Damage::none && c.LikeLibtiffRows()) {
                EXPECT_EQ(serial.read.rows, testing_support::ReadRowsWithLibtiff(path)) << label;
            }
            EXPECT_EQ(serial.stripsAhead, 0u);
            const unsigned strips = (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip;
            for (unsigned threads : {2u, ManyThreads}) {
                const Outcome parallel = ReadWith(path, threads, ReadingOf(c));
                ExpectSame(serial, parallel, label);
                // The workers' strips stand (the reader decodes those no worker has
                // begun), but never one whose decoding reported damage.
                if (!c.ahead) {
                    EXPECT_EQ(parallel.stripsAhead, 0u) << label;
                    continue;
                }
                EXPECT_GT(parallel.stripsAhead, 0u) << label;
                EXPECT_LE(parallel.stripsAhead, strips - (parallel.messages.empty() ? 0 : 1)) << label;
            }
        }
    }
}

// Strips or tiles whose bytes lie past the file's end fail at the same strip or chunk
// as on one thread, and the piece the end cuts through keeps what one thread leaves.
TEST(StripQueue, FailsAtTheStripOneThreadFailsAt) {
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is decoded ahead";
    const struct {
        const char* name;
        std::uint16_t offsetsTag, countsTag;
        unsigned halved;      // the piece that loses half its bytes
        unsigned firstLost;   // pieces from here on lie past the file's end
        unsigned rowsRead;
    } cuts[] = {
        {"lzw-predictor", 273, 279, 20, 24, 24 * 3},
        // 4 tiles across: chunk 2 loses half a tile, chunks from 4 on are lost.
        {"tiled-lzw", 324, 325, 9, 16, 4 * 16},
    };
    testing_support::ScratchDir dir;
    for (const auto& cut : cuts) {
        const QueueCase& c = CaseNamed(cut.name);
        const std::string path = WriteCase(dir, c, Damage::none);
        Bytes bytes = testing_support::ReadFileBytes(path);
        ASSERT_EQ(bytes[0], 'I');   // libtiff writes the machine's order
        auto get = [&](std::size_t at, int size) {
            std::uint32_t v = 0;
            for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
            return v;
        };
        auto put = [&](std::size_t at, int size, std::uint32_t v) {
            for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        // Where the values of the offsets and the counts lie, and their width.
        const std::uint32_t ifd = get(4, 4);
        std::size_t offsetsAt = 0, countsAt = 0;
        int offsetSize = 4, countSize = 4;
        std::uint32_t pieces = 0;
        for (std::uint32_t e = 0, n = get(ifd, 2); e < n; ++e) {
            const std::size_t entry = ifd + 2 + 12 * e;
            const int size = get(entry + 2, 2) == 3 ? 2 : 4;
            if (get(entry, 2) == cut.offsetsTag) offsetsAt = get(entry + 8, 4), offsetSize = size, pieces = get(entry + 4, 4);
            if (get(entry, 2) == cut.countsTag) countsAt = get(entry + 8, 4), countSize = size;
        }
        ASSERT_NE(offsetsAt, 0u) << cut.name;
        ASSERT_NE(countsAt, 0u) << cut.name;
        ASSERT_EQ(offsetSize, 4) << cut.name;
        const std::size_t halved = countsAt + static_cast<std::size_t>(countSize) * cut.halved;
        put(halved, countSize, get(halved, countSize) / 2);
        for (unsigned k = cut.firstLost; k < pieces; ++k) put(offsetsAt + 4 * k, 4, 0x7FFFFFF0u);
        testing_support::WriteFileBytes(path, bytes);

        const Outcome serial = ReadWith(path, 1);
        EXPECT_EQ(serial.read.status, -1) << cut.name;
        EXPECT_EQ(serial.read.rows.size(), cut.rowsRead) << cut.name;
        for (unsigned threads : {2u, ManyThreads}) ExpectSame(serial, ReadWith(path, threads), cut.name);
    }
}

// Strips asked for out of order (a caller other than the driver) restart the workers
// at the strip asked for.
TEST(StripQueue, RestartsWhereAStripIsAskedForOutOfOrder) {
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is decoded ahead";
    testing_support::ScratchDir dir;
    const QueueCase& c = Cases[0];
    const std::string path = WriteCase(dir, c, Damage::none);
    const auto expected = ReadWith(path, 1).read.rows;
    ASSERT_EQ(expected.size(), c.height);
    const std::vector<std::uint16_t> order = {0, 1, 30, 2, 2, 53, 52, 0, 1};
    Library lib;
    lib.ctx.threads = ManyThreads;
    imgwork::TiffHandle handle = imgwork::TiffOpen(lib.ctx, path.c_str(), 1);
    ASSERT_TRUE(handle);
    ASSERT_GT(imgwork::DetectClass(*handle), 0);
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    const std::size_t rowBytes = handle->stripInfo->rowBytes;
    for (std::uint16_t k : order) {
        ASSERT_EQ(imgwork::ReadStrip(*handle, k, memory), 0) << k;
        for (std::uint32_t i = 0; i < c.rowsPerStrip && k * c.rowsPerStrip + i < c.height; ++i) {
            const std::uint8_t* row = imgwork::FetchRow(*handle, i, memory);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(Bytes(row, row + rowBytes), expected[k * c.rowsPerStrip + i]) << "strip " << k << " row " << i;
        }
    }
    EXPECT_TRUE(lib.ctx.work->strip.queue);
    imgwork::ReleaseStripMemory(*handle, memory);
    EXPECT_FALSE(lib.ctx.work->strip.queue);
    imgwork::TiffClose(std::move(handle));
}

// A conversion ended without its release still stops the workers before the file goes.
TEST(StripQueue, StopsWithTheFile) {
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is decoded ahead";
    testing_support::ScratchDir dir;
    const std::string path = WriteCase(dir, Cases[1], Damage::none);
    Library lib;
    lib.ctx.threads = ManyThreads;
    imgwork::TiffHandle handle = imgwork::TiffOpen(lib.ctx, path.c_str(), 1);
    ASSERT_TRUE(handle);
    ASSERT_GT(imgwork::DetectClass(*handle), 0);
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    ASSERT_EQ(imgwork::ReadStrip(*handle, 0, memory), 0);
    EXPECT_TRUE(lib.ctx.work->strip.queue);
    imgwork::TiffClose(std::move(handle));
    EXPECT_FALSE(lib.ctx.work->strip.queue);
}

// Strips larger than memory: the workers' places in the temporary file never make it
// larger than the process may make a file, which one thread would not have done either.
TEST(StripQueue, KeepsTheTemporaryFileWithinTheFileSizeLimit) {
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is decoded ahead";
    testing_support::ScratchDir dir;
    strip_test::ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    const QueueCase& c = CaseNamed("lzw-spilling");   // 72,000 bytes a strip
    const std::string path = WriteCase(dir, c, Damage::none);
    const std::uint64_t stripBytes = std::uint64_t{c.width} * 3 * c.rowsPerStrip;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Room for the reader's strip and two more; past it the write kills the process.
        rlimit limit{3 * stripBytes, 3 * stripBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        const Outcome serial = ReadWith(path, 1, ReadingOf(c));
        const Outcome parallel = ReadWith(path, ManyThreads, ReadingOf(c));
        const bool same = serial.read.status == 0 && parallel.read.rows == serial.read.rows &&
                          parallel.read.mode == strip_test::Mode::tempFile;
        ::_exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The queue a conversion of the case starts on every core: its workers and its batch.
struct QueueShape {
    std::size_t workers = 0;
    unsigned batch = 0;
};

QueueShape QueueFor(const testing_support::ScratchDir& dir, const QueueCase& c) {
    const std::string path = WriteCase(dir, c, Damage::none);
    Library lib;
    // Every core asked for: by default these small images would take none.
    lib.ctx.threads = imgwork::DecodeThreads(0);
    imgwork::TiffHandle handle = imgwork::TiffOpen(lib.ctx, path.c_str(), 1);
    if (!handle || imgwork::DetectClass(*handle) <= 0 || imgwork::PrepareStrips(*handle) != 0) return {};
    imgwork::ZeroBlock memory = imgwork::AllocateStripMemory(*handle);
    QueueShape shape;
    if (imgwork::ReadStrip(*handle, 0, memory) == 0 && lib.ctx.work->strip.queue)
        shape = {lib.ctx.work->strip.queue->Workers(), lib.ctx.work->strip.queue->Batch()};
    imgwork::ReleaseStripMemory(*handle, memory);
    imgwork::TiffClose(std::move(handle));
    return shape;
}

// The workers fit a memory budget with their buffers, decoder state and places: many
// for small strips, few for rows of tiles that go through the temporary file.
TEST(StripQueue, TakesMoreWorkersForSmallerStrips) {
    if (imgwork::DecodeThreads(0) < 6) GTEST_SKIP() << "too few cores to tell the budget from the cores";
    testing_support::ScratchDir dir;
    strip_test::ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    const std::size_t small = QueueFor(dir, CaseNamed("lzw-grey")).workers;
    const std::size_t large = QueueFor(dir, CaseNamed("tiled-spilling")).workers;
    EXPECT_GE(small, 5u);
    EXPECT_GE(large, 1u);
    EXPECT_LT(large, small);
}

// Small strips are handed out many at a time, so that the reader seldom waits or wakes
// a worker; strips into the temporary file one at a time.
TEST(StripQueue, HandsOutSmallStripsInBatches) {
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is decoded ahead";
    testing_support::ScratchDir dir;
    strip_test::ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    EXPECT_GT(QueueFor(dir, CaseNamed("lzw-grey")).batch, 1u);          // 2,100 bytes a strip
    EXPECT_EQ(QueueFor(dir, CaseNamed("lzw-big-strips")).batch, 1u);    // 60,000
    EXPECT_EQ(QueueFor(dir, CaseNamed("tiled-spilling")).batch, 1u);
}

TEST(StripQueue, TakesNoMoreThreadsThanCores) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(imgwork::DecodeThreads(0), cores);
    EXPECT_EQ(imgwork::DecodeThreads(1), 1u);
    EXPECT_EQ(imgwork::DecodeThreads(cores + 100), cores);
    EXPECT_EQ(imgwork::DecodeThreads(2), std::min(2u, cores));
    // Some of them may be busy with other work.
    EXPECT_GE(imgwork::FreeCores(), 1u);
    EXPECT_LE(imgwork::FreeCores(), cores);
}

// The whole program: PIXFEED_THREADS=1 and the default write the same raster, and a file
// whose strips run past its end fails at the same strip with the same words.
TEST(StripQueue, ProgramWritesTheSameOnOneThreadAndOnMany) {
    testing_support::ScratchDir dir;
    const std::string good = WriteCase(dir, Cases[0], Damage::none);
    EXPECT_EQ(testing_support::Shell(PIXFEED_BINARY " MX210KC '" + good + "' '" + dir.File("plain.mx") + "'").status, 0);
    const std::string inputs[] = {
        good,
        WriteCase(dir, CaseNamed("group3"), Damage::garbled),
        WriteCase(dir, CaseNamed("group4"), Damage::garbled),
        WriteCase(dir, CaseNamed("jpeg-rgb"), Damage::garbled),
        WriteCase(dir, CaseNamed("tiled-lzw"), Damage::garbled),
        WriteCase(dir, CaseNamed("lzw16-predictor"), Damage::none),
    };
    for (const std::string& input : inputs) {
        std::vector<Bytes> rasters;
        std::vector<testing_support::ShellRun> runs;
        for (const char* threads : {"1", "", "3"}) {
            const std::string out = dir.File(std::string("out-") + threads + ".mx");
            const std::string env = *threads != '\0' ? std::string("PIXFEED_THREADS=") + threads : "-u PIXFEED_THREADS";
            runs.push_back(testing_support::Shell("env " + env + " " PIXFEED_BINARY " MX210KC '" + input + "' '" + out +
                                                  "' 2>&1"));
            rasters.push_back(testing_support::FileExists(out) ? testing_support::ReadFileBytes(out) : Bytes{});
        }
        for (std::size_t i = 1; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].status, runs[0].status) << input;
            EXPECT_EQ(runs[i].out, runs[0].out) << input;
            EXPECT_EQ(rasters[i], rasters[0]) << input;
        }
    }
}

}  // namespace
