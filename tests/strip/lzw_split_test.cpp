// One large LZW strip decoded on several threads: the scan of its codes agrees with the
// decoder on every stream, and whatever the stream, the rows, messages and results
// are those of a run on one thread.
#include "strip/lzw_split.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "codec/lzw.h"
#include "strip/strip_queue.h"
#include "tests/strip/raw_strips.h"
#include "tests/strip/strip_fixture.h"
#include "tests/support/case_name.h"

namespace {

using imgwork::DecodeStatus;
using imgwork::LzwScanEnd;
using strip_test::Bytes;
using strip_test::Library;
using testing_support::LibtiffImage;

constexpr unsigned ManyThreads = 8;

bool Parallel() { return imgwork::DecodeThreads(ManyThreads) > 1; }

// Codes as an encoder's state gives their widths: an entry for every code after the
// first since a Clear Code, the width one bit more once the next free entry reaches
// the width's last code. Knows no strings, only their lengths, so it can write any
// stream, damaged ones too.
class CodeWriter {
public:
    void Clear() {
        Put(imgwork::LzwClearCode);
        nextFree_ = imgwork::LzwFirstFree;
        width_ = 9;
        prevLength_ = 0;
    }
    void Literal(std::uint8_t byte) { String(byte, 1); }
    // The code of the entry made now: the previous string and its first byte.
    void Repeat() { String(nextFree_, prevLength_ + 1); }
    // A code taken as it stands, with no entry made.
    void Raw(unsigned code) { Put(code); }
    // The stream so far with the end code after it.
    Bytes End() const {
        CodeWriter ended = *this;
        ended.Put(imgwork::LzwEndCode);
        return ended.Partial();
    }
    // What the stream holds so far, the last byte's free bits 0.
    Bytes Partial() const {
        Bytes out = bytes_;
        if (held_ > 0) out.push_back(static_cast<std::uint8_t>(acc_ << (8 - held_)));
        return out;
    }
    std::uint64_t decoded() const { return decoded_; }
    unsigned nextFree() const { return nextFree_; }

private:
    void String(unsigned code, std::uint64_t length) {
        Put(code);
        if (prevLength_ != 0 && nextFree_ < imgwork::LzwTableSize) {
            ++nextFree_;
            if (nextFree_ == (1u << width_) - 1 && width_ < imgwork::LzwMaxWidth) ++width_;
        }
        prevLength_ = length;
        decoded_ += length;
    }
    void Put(unsigned code) {
        acc_ = acc_ << width_ | code;
        held_ += width_;
        while (held_ >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(acc_ >> (held_ - 8)));
            held_ -= 8;
        }
        acc_ &= (1u << held_) - 1;
    }

    Bytes bytes_;
    std::uint32_t acc_ = 0;
    unsigned held_ = 0;
    unsigned width_ = 9;
    unsigned nextFree_ = imgwork::LzwFirstFree;
    std::uint64_t prevLength_ = 0;
    std::uint64_t decoded_ = 0;
};

// Segments that each start with a Clear Code and a byte of their own, then repeat it
// in strings one byte longer each time, up to `bytes` decoded (the last segment cut
// there, its rest single bytes); with singleBytes, single bytes only, so that the
// stream is as long as the strip. damageAt(writer, segment, code) may write something
// else in place of the code and returns true when it did.
template <class Damage>
void WriteSegments(CodeWriter& w, std::uint64_t bytes, unsigned codesPerSegment, Damage&& damageAt,
                   bool singleBytes = false) {
    for (unsigned segment = 0; w.decoded() < bytes; ++segment) {
        w.Clear();
        for (unsigned code = 0; code < codesPerSegment && w.decoded() < bytes; ++code) {
            if (damageAt(w, segment, code)) continue;
            const std::uint64_t left = bytes - w.decoded();
            if (code == 0 || singleBytes) {
                w.Literal(static_cast<std::uint8_t>(segment * 37 + code));
            } else if (left > code) {
                w.Repeat();
            } else {
                w.Literal(static_cast<std::uint8_t>(segment));
            }
        }
    }
}

void WriteSegments(CodeWriter& w, std::uint64_t bytes, unsigned codesPerSegment) {
    WriteSegments(w, bytes, codesPerSegment, [](CodeWriter&, unsigned, unsigned) { return false; });
}

// ---- The scan against the decoder ----

struct ScanCase {
    const char* name;
    Bytes stream;
    std::uint64_t capacity;
};

LzwScanEnd ScanEndFor(DecodeStatus status) {
    switch (status) {
        case DecodeStatus::ok: return LzwScanEnd::endCode;
        case DecodeStatus::truncated: return LzwScanEnd::truncated;
        case DecodeStatus::badCode: return LzwScanEnd::badCode;
        case DecodeStatus::sinkFull: return LzwScanEnd::tooLong;
        case DecodeStatus::notThisImage:
        case DecodeStatus::memoryShort: break;
    }
    return LzwScanEnd::running;
}

std::vector<ScanCase> ScanCases() {
    std::vector<ScanCase> cases;
    auto add = [&](const char* name, Bytes stream, std::uint64_t capacity) {
        cases.push_back({name, std::move(stream), capacity});
    };
    {
        CodeWriter w;
        WriteSegments(w, 200000, 400);
        add("whole segments", w.End(), 200000);
        add("strings past the strip", w.Partial(), 150000);
        add("end code before the strip's bytes", w.End(), 300000);
        Bytes cut = w.Partial();
        cut.resize(cut.size() / 2);
        add("cut in the middle", cut, 200000);
    }
    {
        CodeWriter w;
        // No Clear Code: the table fills, and 12-bit codes go on past it.
        w.Literal(7);
        for (int i = 0; i < 3500; ++i) w.Repeat();
        for (int i = 0; i < 3000; ++i) w.Literal(static_cast<std::uint8_t>(i));
        add("no Clear Code, the table full", w.End(), std::uint64_t{1} << 30);
    }
    {
        CodeWriter w;
        WriteSegments(w, 100000, 300, [](CodeWriter& cw, unsigned segment, unsigned code) {
            if (segment != 3 || code != 100) return false;
            cw.Raw(cw.nextFree() + 1);
            return true;
        });
        add("a code past the next free entry in segment 3", w.End(), 100000);
    }
    {
        CodeWriter w;
        WriteSegments(w, 100000, 300, [](CodeWriter& cw, unsigned segment, unsigned code) {
            if (segment != 5 || code != 0) return false;
            cw.Raw(300);
            return true;
        });
        add("a string code first after a Clear Code", w.End(), 100000);
    }
    {
        CodeWriter w;
        w.Clear();
        w.Clear();
        w.Literal(1);
        w.Clear();
        add("Clear Codes one after another, end after a Clear", w.End(), 10);
    }
    return cases;
}

struct ScanResult {
    LzwScanEnd end;
    std::uint64_t decoded;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> clears;
};

ScanResult ScanInBlocks(const Bytes& stream, std::uint64_t capacity, std::size_t blockSize) {
    imgwork::LzwScan scan(capacity);
    ScanResult result;
    auto onClear = [&](std::uint64_t bit, std::uint64_t decoded) { result.clears.emplace_back(bit, decoded); };
    for (std::size_t at = 0; at < stream.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, stream.size() - at);
        if (scan.Feed(stream.data() + at, n, onClear) != LzwScanEnd::running) break;
    }
    result.end = scan.Finish();
    result.decoded = scan.Decoded();
    return result;
}

// The scan ends as the decoder does, with as many bytes decoded (up to the capacity),
// however its bytes come.
TEST(LzwScan, EndsWhereTheDecoderEnds) {
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.name);
        imgwork::ImgContext ctx;
        ASSERT_TRUE(imgwork::AllocateLzwTable(ctx));
        std::vector<std::uint8_t> memory(static_cast<std::size_t>(std::min<std::uint64_t>(c.capacity, 1u << 24)));
        imgwork::PlainSource source(c.stream.data(), c.stream.size());
        imgwork::MemorySink sink(memory.data(), memory.size());
        const DecodeStatus status = imgwork::DecodeLzw(*imgwork::LzwTableOf(ctx), source, sink);
        const ScanResult whole = ScanInBlocks(c.stream, memory.size(), c.stream.size() + 1);
        EXPECT_EQ(whole.end, ScanEndFor(status));
        if (status != DecodeStatus::sinkFull) {
            EXPECT_EQ(whole.decoded, sink.Written());
        }
        for (std::size_t blockSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            const ScanResult blocks = ScanInBlocks(c.stream, memory.size(), blockSize);
            EXPECT_EQ(blocks.end, whole.end) << "blocks of " << blockSize;
            // Past the limit the walk tells only that it went there.
            if (whole.end == LzwScanEnd::tooLong) continue;
            EXPECT_EQ(blocks.decoded, whole.decoded) << "blocks of " << blockSize;
            EXPECT_EQ(blocks.clears, whole.clears) << "blocks of " << blockSize;
        }
    }
}

// A segment decoded on its own from the bit after its Clear Code gives the bytes the
// whole strip has at the place the scan gives it, in a strip libtiff wrote.
TEST(LzwScan, PlacesEachSegmentWhereTheWholeStripHasIt) {
    testing_support::ScratchDir dir;
    LibtiffImage image = testing_support::PatternImage(613, 300, 8, 3, PHOTOMETRIC_RGB);
    for (std::size_t i = 0; i < image.pixels.size(); i += 2) image.pixels[i] = static_cast<std::uint8_t>(i / 5000);
    image.compression = COMPRESSION_LZW;
    const std::string path = dir.File("one-strip.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(path, image));
    const auto strips = testing_support::ReadRawStripsWithLibtiff(path);
    ASSERT_EQ(strips.size(), 1u);
    const Bytes& stream = strips[0].bytes;
    const ScanResult scan = ScanInBlocks(stream, image.pixels.size(), 4096);
    EXPECT_EQ(scan.end, LzwScanEnd::endCode);
    EXPECT_EQ(scan.decoded, image.pixels.size());
    ASSERT_GT(scan.clears.size(), 3u);

    imgwork::ImgContext ctx;
    ASSERT_TRUE(imgwork::AllocateLzwTable(ctx));
    for (std::size_t k = 1; k < scan.clears.size(); ++k) {
        const auto [bit, at] = scan.clears[k];
        const std::uint64_t next = k + 1 < scan.clears.size() ? scan.clears[k + 1].second : scan.decoded;
        // The stream from that bit on, shifted to start on a byte.
        Bytes shifted;
        const unsigned shift = bit % 8;
        for (std::size_t i = bit / 8; i < stream.size(); ++i) {
            const unsigned following = i + 1 < stream.size() ? stream[i + 1] : 0;
            shifted.push_back(static_cast<std::uint8_t>(stream[i] << shift | (shift != 0 ? following >> (8 - shift) : 0)));
        }
        std::vector<std::uint8_t> memory(static_cast<std::size_t>(next - at));
        imgwork::PlainSource source(shifted.data(), shifted.size());
        imgwork::MemorySink sink(memory.data(), memory.size());
        (void)imgwork::DecodeLzw(*imgwork::LzwTableOf(ctx), source, sink);
        ASSERT_EQ(sink.Written(), memory.size()) << "segment " << k;
        ASSERT_TRUE(std::equal(memory.begin(), memory.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(at)))
            << "segment " << k;
    }
}

// ---- Whole strips through ReadStrip and FetchRow ----

struct Outcome {
    strip_test::ReadOutcome read;
    std::vector<std::string> messages;
    std::uint32_t stripsSplit = 0;
    std::uint32_t scanPartsTaken = 0;
};

Outcome ReadWith(const std::string& path, unsigned threads, imgwork::Reading reading = imgwork::Reading::Extended) {
    Library lib;
    lib.ctx.threads = threads;
    lib.ctx.reading = reading;
    Outcome out;
    out.read = strip_test::ReadThroughLibrary(lib, path);
    out.messages = lib.messages;
    out.stripsSplit = lib.ctx.work->strip.stripsSplit;
    out.scanPartsTaken = lib.ctx.work->strip.scanPartsTaken;
    return out;
}

void ExpectLikeOneThread(const Outcome& serial, const Outcome& parallel) {
    EXPECT_EQ(parallel.read.status, serial.read.status);
    EXPECT_EQ(parallel.read.mode, serial.read.mode);
    EXPECT_EQ(parallel.read.strips, serial.read.strips);
    EXPECT_EQ(parallel.read.failure, serial.read.failure);
    EXPECT_EQ(parallel.messages, serial.messages);
    ASSERT_EQ(parallel.read.rows.size(), serial.read.rows.size());
    for (std::size_t r = 0; r < serial.read.rows.size(); ++r)
        ASSERT_TRUE(parallel.read.rows[r] == serial.read.rows[r]) << "row " << r;
}

struct FileCase {
    const char* name;
    std::uint32_t width, height;
    std::uint16_t samples;
    const char* tiffcp;   // how tiffcp compresses the file
    std::uint32_t rowsPerStrip;   // 0: one strip
    std::uint32_t splitStrips;    // strips large enough to split
    bool sharedScan = false;      // the stream is long enough to scan parts of it ahead
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// Widths of no particular multiple; every strip ends in the middle of a segment.
const FileCase FileCases[] = {
    {"rgb, predictor", 1001, 700, 3, "-c lzw:2", 0, 1},
    {"rgb", 777, 800, 3, "-c lzw", 0, 1},
    {"grey, predictor", 2999, 350, 1, "-c lzw:2", 0, 1},
    // 18 MB: round the ring in the temporary file more than once.
    {"grey, larger than the ring", 4099, 4500, 1, "-c lzw", 0, 1, true},
    // Fewer strips than threads: each is shared out in turn, the short last one too.
    {"rgb, three strips", 1000, 900, 3, "-c lzw:2", 400, 3},
};

// Smooth rows with a little noise, as a photograph has: long strings, and segments of
// every length.
Bytes SmoothPixels(std::uint32_t width, std::uint32_t height, std::uint16_t samples) {
    Bytes noise = testing_support::PatternBytes(std::size_t{width} * height * samples, width);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width * samples; ++x) {
            std::uint8_t& p = noise[std::size_t{y} * width * samples + x];
            p = static_cast<std::uint8_t>((x / samples * 3 + y * 2 + x % samples * 50) / 7 + (p & 3));
        }
    return noise;
}

class LzwSplitFiles : public testing::TestWithParam<FileCase> {};

TEST_P(LzwSplitFiles, ReadLikeLibtiffAndLikeOneThread) {
    const FileCase& c = GetParam();
    if (!testing_support::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
    testing_support::ScratchDir dir;
    strip_test::ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    LibtiffImage image;
    image.width = c.width;
    image.height = c.height;
    image.samplesPerPixel = c.samples;
    image.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    image.xResolution = image.yResolution = 72.0;
    image.pixels = SmoothPixels(c.width, c.height, c.samples);
    const std::string plain = dir.File("plain.tif");
    ASSERT_TRUE(testing_support::WriteWithLibtiff(plain, image));
    const std::string path = dir.File("lzw.tif");
    const std::string rows = c.rowsPerStrip != 0 ? std::to_string(c.rowsPerStrip) : std::to_string(c.height);
    ASSERT_TRUE(testing_support::Tiffcp(std::string(c.tiffcp) + " -r " + rows, plain, path));

    const Outcome serial = ReadWith(path, 1);
    ASSERT_EQ(serial.read.status, 0);
    EXPECT_EQ(serial.read.mode, strip_test::Mode::tempFile);
    EXPECT_EQ(serial.stripsSplit, 0u);
    const std::vector<Bytes> expected = testing_support::ReadRowsWithLibtiff(path);
    ASSERT_EQ(serial.read.rows.size(), expected.size());
    const bool predicted = std::string(c.tiffcp).find(":2") != std::string::npos;
    for (std::size_t y = 0; y < expected.size(); ++y) {
        Bytes row = serial.read.rows[y];
        if (predicted) testing_support::UndoHorizontalDifferencing(row, row.size(), c.samples);
        ASSERT_EQ(row, expected[y]) << "row " << y;
    }
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is split";
    const Outcome parallel = ReadWith(path, ManyThreads);
    ExpectLikeOneThread(serial, parallel);
    // The strip queue's workers may take a later strip first.
    EXPECT_GE(parallel.stripsSplit, 1u);
    EXPECT_LE(parallel.stripsSplit, c.splitStrips);
    if (c.sharedScan) {
        EXPECT_GT(parallel.scanPartsTaken, 0u);
    }
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LzwSplitFiles, testing::ValuesIn(FileCases), testing_support::NameOfCase());

// ---- Damaged strips ----

// A grey image of one strip holding the stream, byteCount bytes of it claimed.
Bytes OneStripFile(std::uint32_t width, std::uint32_t height, const Bytes& stream, std::uint32_t byteCount) {
    namespace iw = imgwork;
    testing_support::TiffBuilder b;
    const std::uint32_t at = b.Data(stream);
    b.Entry(iw::TagImageWidth, iw::TypeShort, {width}).Entry(iw::TagImageLength, iw::TypeShort, {height});
    b.Entry(iw::TagBitsPerSample, iw::TypeShort, {8});
    b.Entry(iw::TagCompression, iw::TypeShort, {iw::CompressionLzw});
    b.Entry(iw::TagPhotometric, iw::TypeShort, {PHOTOMETRIC_MINISBLACK});
    b.Entry(iw::TagStripOffsets, iw::TypeLong, {at}).Entry(iw::TagSamplesPerPixel, iw::TypeShort, {1});
    b.Entry(iw::TagRowsPerStrip, iw::TypeShort, {height});
    b.Entry(iw::TagStripByteCounts, iw::TypeLong, {byteCount});
    b.Entry(iw::TagXResolution, iw::TypeRational, {72, 1}).Entry(iw::TagYResolution, iw::TypeRational, {72, 1});
    return b.Build();
}

struct DamageCase {
    const char* name;
    std::uint32_t width, height;
    Bytes stream;
    DecodeStatus status;          // how the strip ends on one thread
    std::int64_t claimMore = 0;   // StripByteCounts says this many bytes more than the file holds
    bool splits = false;          // the split stands
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::vector<DamageCase> DamageCases() {
    // Strips just past what the extended reading holds in memory.
    constexpr std::uint32_t W = 1024, H = 1025;
    constexpr std::uint64_t Strip = std::uint64_t{W} * H;
    auto segments = [](std::uint64_t bytes, auto damage) {
        CodeWriter w;
        WriteSegments(w, bytes, 300, damage);
        return w;
    };
    auto none = [](CodeWriter&, unsigned, unsigned) { return false; };
    std::vector<DamageCase> cases;
    cases.push_back({"undamaged", W, H, segments(Strip, none).End(), DecodeStatus::ok, 0, true});
    {
        CodeWriter w;
        // 1447 strings of 1 to 1447 bytes: 1447 x 724 bytes, with no Clear Code, in a
        // strip of one row more.
        w.Literal(9);
        for (int i = 1; i < 1447; ++i) w.Repeat();
        cases.push_back({"no Clear Code", 1447, 725, w.End(), DecodeStatus::ok});
    }
    cases.push_back({"a bad code in segment 3", W, H, segments(Strip, [](CodeWriter& w, unsigned s, unsigned c) {
                         if (s != 3 || c != 200) return false;
                         w.Raw(w.nextFree() + 3);
                         return true;
                     }).End(), DecodeStatus::badCode});
    cases.push_back({"a string code first after a Clear Code, late", W, H,
                     segments(Strip, [](CodeWriter& w, unsigned s, unsigned c) {
                         if (s != 20 || c != 0) return false;
                         w.Raw(400);
                         return true;
                     }).End(), DecodeStatus::badCode});
    {
        Bytes cut = segments(Strip, none).Partial();
        cut.resize(cut.size() * 3 / 5);
        cases.push_back({"the stream cut in the middle", W, H, cut, DecodeStatus::truncated});
        cases.push_back({"the file ends before the strip's bytes", W, H, cut, DecodeStatus::truncated, 5000});
    }
    cases.push_back({"end code early", W, H, segments(Strip * 2 / 3, none).End(), DecodeStatus::ok});
    cases.push_back({"strings past the strip", W, H, segments(Strip + 70000, none).End(), DecodeStatus::sinkFull});
    {
        // One segment of 3000 strings, 4.5 MB, between ordinary ones.
        CodeWriter w = segments(1 << 20, none);
        w.Clear();
        w.Literal(3);
        for (int i = 1; i < 3000; ++i) w.Repeat();
        WriteSegments(w, std::uint64_t{3000} * 3000, 300);
        cases.push_back({"a segment longer than a group may be", 3000, 3000, w.End(), DecodeStatus::ok});
    }
    // Streams of 2.3 MB, whose scan is shared between threads: damage in a part that
    // another thread scanned ahead.
    constexpr std::uint32_t LongW = 2000, LongH = 1000;
    constexpr std::uint64_t Long = std::uint64_t{LongW} * LongH;
    auto singles = [](std::uint64_t bytes, auto damage) {
        CodeWriter w;
        WriteSegments(w, bytes, 300, damage, true);
        return w;
    };
    cases.push_back({"single bytes", LongW, LongH, singles(Long, none).End(), DecodeStatus::ok, 0, true});
    cases.push_back({"single bytes, a bad code late", LongW, LongH,
                     singles(Long, [](CodeWriter& w, unsigned s, unsigned c) {
                         if (s != 5000 || c != 150) return false;
                         w.Raw(w.nextFree() + 1);
                         return true;
                     }).End(), DecodeStatus::badCode});
    {
        Bytes cut = singles(Long, none).Partial();
        cut.resize(cut.size() * 4 / 5);
        cases.push_back({"single bytes, cut late", LongW, LongH, cut, DecodeStatus::truncated});
    }
    cases.push_back({"single bytes, end code late but early", LongW, LongH, singles(Long - 5000, none).End(),
                     DecodeStatus::ok});
    {
        Bytes stream = segments(Strip, none).End();
        // An old-style stream's first bytes, told apart from today's form by them alone.
        stream[0] = 0x00;
        stream[1] |= 0x01;
        cases.push_back({"old-style first bytes", W, H, stream, DecodeStatus::badCode});
    }
    return cases;
}

class LzwSplitDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(LzwSplitDamage, ReadsAsOneThreadDoes) {
    const DamageCase& c = GetParam();
    if (!Parallel()) GTEST_SKIP() << "one core: no strip is split";
    testing_support::ScratchDir dir;
    strip_test::ScopedEnv tiffTemp("TIFF_TEMP", dir.path());
    const std::string path = dir.File("damaged.tif");
    const auto claimed = static_cast<std::uint32_t>(static_cast<std::int64_t>(c.stream.size()) + c.claimMore);
    Bytes file = OneStripFile(c.width, c.height, c.stream, claimed);
    testing_support::WriteFileBytes(path, file);
    for (imgwork::Reading reading : {imgwork::Reading::Extended, imgwork::Reading::Classic}) {
        SCOPED_TRACE(reading == imgwork::Reading::Extended ? "extended" : "classic");
        const Outcome serial = ReadWith(path, 1, reading);
        EXPECT_EQ(serial.read.mode, strip_test::Mode::tempFile);
        ASSERT_EQ(serial.read.strips.size(), 1u);
        // The fixture holds the damage it is named for.
        EXPECT_EQ(serial.read.strips[0], c.status);
        const Outcome parallel = ReadWith(path, ManyThreads, reading);
        ExpectLikeOneThread(serial, parallel);
        EXPECT_EQ(parallel.stripsSplit, c.splits ? 1u : 0u);
        // A stream of two megabytes or more is scanned in parts.
        if (c.splits && c.stream.size() >= (std::size_t{2} << 20)) {
            EXPECT_GT(parallel.scanPartsTaken, 0u);
        }
    }
    EXPECT_TRUE(strip_test::TempFilesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LzwSplitDamage, testing::ValuesIn(DamageCases()), testing_support::NameOfCase());

}  // namespace
