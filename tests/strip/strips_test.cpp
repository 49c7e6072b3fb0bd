// The strip table, the strip buffer and the choice of memory or temporary file, on
// handles set up by hand as class detection would leave them.
#include <gtest/gtest.h>

#include <functional>

#include "tests/strip/strip_fixture.h"
#include "tests/support/case_name.h"

namespace imgwork {
// The operator and PrintTo sit in the namespace of StripEntry because gtest finds both by
// argument-dependent lookup; from the unnamed namespace below, comparing whole vectors of entries
// would not compile.
bool operator==(const StripEntry& a, const StripEntry& b) { return a.offset == b.offset && a.byteCount == b.byteCount; }
void PrintTo(const StripEntry& e, std::ostream* os) { *os << "{" << e.offset << ", " << e.byteCount << "}"; }
}  // namespace imgwork

namespace {

using imgwork::StripEntry;
using imgwork::TIFFIMG;
using strip_test::Bytes;
using strip_test::Library;
using strip_test::Put16;
using strip_test::Put32;

// Class R, 8-bit RGB: three bytes a pixel and no colour table to build.
void RgbImage(TIFFIMG& h, std::uint16_t width, std::uint16_t length, std::uint32_t rowsPerStrip) {
    // Fields not set here, such as compression, byteOrder, headerOffset and the strip entries,
    // keep the values of a bare handle unless a case sets them after this call.
    h.imageClass = 5;
    h.samplesPerPixel = 3;
    h.bitsPerSample = 8;
    h.imageWidth = width;
    h.imageLength = length;
    h.rowsPerStrip = rowsPerStrip;
    // Rounds up so that a short last strip counts: 10 rows at 4 a strip give (10 + 3) / 4 = 3. A
    // rowsPerStrip of 0, or one that reaches the image length, gives a single strip.
    h.stripsPerImage = static_cast<std::uint16_t>(rowsPerStrip != 0 && rowsPerStrip < length
                                                      ? (length + rowsPerStrip - 1) / rowsPerStrip
                                                      : 1);
}

// A file of values placed at chosen offsets; the rest is zero.
struct FileImage {
    // The 64 leading zero bytes keep added data away from offset 0: the first block added lands at
    // 64.
    Bytes bytes = Bytes(64, 0);
    // Returns where the data begins, so the size must be taken before the insertion. The result
    // goes straight into an Entry as its file offset.
    std::uint32_t Add(const Bytes& data) {
        auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    // The flag changes just the order of the bytes within each value; the handle's byteOrder must
    // be set to match, or the values read back reversed.
    std::uint32_t Longs(std::initializer_list<std::uint32_t> values, bool bigEndian = false) {
        Bytes data;
        for (std::uint32_t v : values) {
            if (bigEndian) {
                for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(v >> shift));
            } else {
                Put32(data, v);
            }
        }
        return Add(data);
    }
    // Little-endian SHORTs; the big-endian case spells its bytes out through Add instead.
    std::uint32_t Shorts(std::initializer_list<std::uint16_t> values) {
        Bytes data;
        for (std::uint16_t v : values) Put16(data, v);
        return Add(data);
    }
};

// Builds a directory entry. By default value is the file offset of the values; with inlineValues
// it holds the values themselves, packed into its 32 bits.
imgwork::IfdEntry Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value,
                        bool inlineValues = false) {
    return imgwork::IfdEntry{tag, type, count, static_cast<std::uint16_t>(inlineValues ? 1 : 0), value};
}

// Each handle points at the context inside lib_, so a handle must not outlive the fixture. Tests
// keep theirs in locals, which go first.
class StripsTest : public testing::Test {
protected:
    // The handle over the file, after setup has filled its fields.
    imgwork::TiffHandle Handle(const std::function<void(TIFFIMG&, FileImage&)>& setup) {
        FileImage file;
        // This first open comes before the file's contents are written, so it does not serve the
        // reads of the test; the open after the write does.
        auto handle = strip_test::BareHandle(lib_, path_);
        // Setup fills the handle and the file image together, because the entries need the offsets
        // that Add returns. It therefore has to run before the bytes are written out.
        setup(*handle, file);
        testing_support::WriteFileBytes(path_, file.bytes);
        // Opened again so that PrepareStrips reads the bytes just written. A loop that calls
        // Handle several times rewrites the same path for each case.
        handle->fileHandle.OpenRead(path_.c_str());
        return handle;
    }

    // Declared before path_, whose initializer calls dir_.File; members are initialized in the
    // order of declaration.
    testing_support::ScratchDir dir_;
    std::string path_ = dir_.File("strips.bin");
    Library lib_;
};

// The table and bufferSize are what PrepareStrips must leave. In these cases the buffer is as
// large as the largest count in the table.
struct TableCase {
    const char* name;
    std::function<void(TIFFIMG&, FileImage&)> setup;
    std::vector<StripEntry> table;
    std::size_t bufferSize;
};

// Prints a failing case by its name; the function and vector members have no useful printed form.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// A table read from a list of offsets has one entry more than the list, {0, 0} unless a count
// reaches it. A strip described by stripOffset and stripByteCount alone gets a table of one entry.
const TableCase TableCases[] = {
    {"one strip in its entries",
     [](TIFFIMG& h, FileImage&) {
         RgbImage(h, 10, 10, 10);
         h.compression = 32773;
         h.stripOffset = 200;
         h.stripByteCount = 300;
     },
     {{200, 300}}, 300},
    {"uncompressed strips without counts",
     [](TIFFIMG& h, FileImage& f) {
         // A row is 10 * 3 = 30 bytes, so a full strip of 4 rows is 120. The third strip has the 2
         // rows left over, 60 bytes.
         RgbImage(h, 10, 10, 4);
         h.compression = 1;
         h.ifdList.push_back(Entry(273, 4, 3, f.Longs({100, 220, 340})));
     },
     {{100, 120}, {220, 120}, {340, 60}, {0, 0}}, 120},
    // Without counts a compressed strip gets rowsPerStrip times rowsPerStrip rows.
    {"compressed strips without counts",
     [](TIFFIMG& h, FileImage& f) {
         // In numbers: 4 * 4 rows of 30 bytes are 480 for a full strip, and 2 * 4 rows are 240 for
         // the last.
         RgbImage(h, 10, 10, 4);
         h.compression = 32773;
         h.ifdList.push_back(Entry(273, 4, 3, f.Longs({100, 220, 340})));
     },
     {{100, 480}, {220, 480}, {340, 240}, {0, 0}}, 480},
    {"short offsets behind a MacBinary header, long counts",
     [](TIFFIMG& h, FileImage& f) {
         // Offsets in the file count from the end of the 128-byte header, so 10 becomes 138 in the
         // table. Counts are lengths and stay as they are.
         RgbImage(h, 10, 10, 4);
         h.headerOffset = 128;
         h.ifdList.push_back(Entry(273, 3, 3, f.Shorts({10, 20, 30})));
         h.ifdList.push_back(Entry(279, 4, 3, f.Longs({5, 6, 7})));
     },
     {{138, 5}, {148, 6}, {158, 7}, {0, 0}}, 7},
    {"big-endian long offsets and short counts",
     [](TIFFIMG& h, FileImage& f) {
         RgbImage(h, 10, 10, 5);
         h.byteOrder = 128;
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({0x01020304, 0x0A0B0C0D}, true)));
         // Two big-endian SHORTs: 0x0100 is 256 and 0x0030 is 48. Read in the other order the
         // first would be 1.
         h.ifdList.push_back(Entry(279, 3, 2, f.Add({0x01, 0x00, 0x00, 0x30})));
     },
     {{0x01020304, 256}, {0x0A0B0C0D, 48}, {0, 0}}, 256},
    // Both values of a SHORT pair sit in the entry; the second strip is not lost.
    {"short pairs in their entries",
     [](TIFFIMG& h, FileImage&) {
         RgbImage(h, 10, 10, 5);
         h.headerOffset = 128;
         // The first value is in the low half: 100 + 128 = 228, then 400 + 128 = 528.
         h.ifdList.push_back(Entry(273, 3, 2, 100u | 400u << 16, true));
         h.ifdList.push_back(Entry(279, 3, 2, 50u | 60u << 16, true));
     },
     {{228, 50}, {528, 60}, {0, 0}}, 60},
    {"more counts than the table holds",
     [](TIFFIMG& h, FileImage& f) {
         // Two offsets make a table of three entries. The third count lands in the spare entry,
         // while 40 and 50 are dropped and do not enlarge the buffer.
         RgbImage(h, 10, 10, 5);
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({100, 200})));
         h.ifdList.push_back(Entry(279, 4, 5, f.Longs({1, 2, 3, 40, 50})));
     },
     {{100, 1}, {200, 2}, {0, 3}}, 3},
    {"more strips than the table holds",
     [](TIFFIMG& h, FileImage& f) {
         // Nine rows at 2 a strip make 5 strips, but the file lists two offsets, so the table
         // stops at three entries. The default count of 2 * 30 = 60 fills the spare entry too.
         RgbImage(h, 10, 9, 2);
         h.compression = 1;
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({100, 200})));
     },
     {{100, 60}, {200, 60}, {0, 60}}, 60},
    {"offsets near the top of 32 bits",
     [](TIFFIMG& h, FileImage& f) {
         // 0xFFFFFFF0 + 128 does not fit in 32 bits. It is held at 0xFFFFFFFF instead of wrapping
         // to 0x70, which would name a place near the start of the file.
         RgbImage(h, 10, 10, 5);
         h.headerOffset = 128;
         h.compression = 1;
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({0xFFFFFFF0, 8})));
     },
     {{0xFFFFFFFF, 150}, {136, 150}, {0, 0}}, 150},
    // A count below one row is taken for the whole image.
    {"single count smaller than a row",
     [](TIFFIMG& h, FileImage&) {
         // A row takes 30 bytes, so the count of 5 cannot be right and 10 * 30 = 300 replaces it,
         // in the table and as the buffer size.
         RgbImage(h, 10, 10, 10);
         h.compression = 32773;
         h.stripOffset = 64;
         h.stripByteCount = 5;
     },
     {{64, 300}}, 300},
};

class StripTable : public StripsTest, public testing::WithParamInterface<TableCase> {};

TEST_P(StripTable, HoldsOffsetsAndCounts) {
    auto handle = Handle(GetParam().setup);
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    EXPECT_EQ(handle->stripInfo->stripTable, GetParam().table);
    EXPECT_EQ(handle->stripInfo->stripBuffer.size(), GetParam().bufferSize);
    // Every count here is far below the size from which strips are read in blocks, so the buffer
    // holds a whole strip.
    EXPECT_FALSE(handle->stripInfo->streamed);
    EXPECT_TRUE(lib_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StripTable, testing::ValuesIn(TableCases),
                         testing_support::NameOfCase());

// Bits of a pixel are rounded up to whole bytes before the width multiplies them: 3 samples of 4
// bits are 12 bits, hence 2 bytes, and 7 pixels make 14 rather than 11.
TEST_F(StripsTest, MeasuresRowsByClass) {
    struct Case {
        std::int16_t imageClass;
        std::uint16_t samples, bits, width;
        std::uint32_t bytesPerPixel, rowBytes;
    };
    // Classes whose set-up builds no colour table from the file.
    const Case cases[] = {
        {5, 3, 8, 7, 3, 21}, {5, 4, 8, 7, 4, 28}, {5, 3, 4, 7, 2, 14},
        {12, 1, 16, 7, 2, 14},
    };
    for (const Case& c : cases) {
        auto handle = Handle([&](TIFFIMG& h, FileImage&) {
            h.imageClass = c.imageClass;
            h.samplesPerPixel = c.samples;
            h.bitsPerSample = c.bits;
            h.imageWidth = c.width;
            h.imageLength = 1;
            h.rowsPerStrip = 1;
            h.stripsPerImage = 1;
            h.stripInfo->directRead = 1;
        });
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0) << "class " << c.imageClass;
        EXPECT_EQ(handle->stripInfo->bytesPerPixel, c.bytesPerPixel) << "class " << c.imageClass;
        EXPECT_EQ(handle->stripInfo->rowBytes, c.rowBytes) << "class " << c.imageClass;
    }
}

// A value is kept while it is below twice the image length: 19 stays for 10 rows, 20 becomes 10.
// Zero also becomes the image length, and an image of no rows ends with zero.
TEST_F(StripsTest, ClampsRowsPerStripToTheImage) {
    struct Case {
        std::uint32_t rowsPerStrip;
        std::uint16_t imageLength;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {4294967295u, 10, 10}, {11, 10, 11}, {19, 10, 19}, {20, 10, 10}, {0, 10, 10}, {0, 0, 0}, {5, 0, 0},
        {4294967295u, 0, 0},
    };
    for (const Case& c : cases) {
        auto handle = Handle([&](TIFFIMG& h, FileImage&) {
            RgbImage(h, 4, c.imageLength, c.rowsPerStrip);
            h.compression = 32773;
            h.stripOffset = 64;
            h.stripByteCount = 100;
        });
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0) << c.rowsPerStrip << " rows of " << c.imageLength;
        EXPECT_EQ(handle->rowsPerStrip, c.expected) << c.rowsPerStrip << " rows of " << c.imageLength;
    }
}

TEST_F(StripsTest, ReadsLargeStripsInBlocks) {
    // The extended reading reads strips of up to 32 KiB whole.
    constexpr auto classic = imgwork::Reading::Classic;
    constexpr auto extended = imgwork::Reading::Extended;
    struct Case {
        imgwork::Reading reading;
        std::uint32_t largest;
        bool streamed;
        std::size_t bufferSize;
    };
    // The classic reading goes over to blocks at 21,504 bytes, the extended one above 32,768. Once
    // streamed, the buffer is 20,480 bytes however large the strip is.
    const Case cases[] = {
        {classic, 20480, false, 20480},   {classic, 21503, false, 21503},   {classic, 21504, true, 20480},
        {classic, 65536, true, 20480},    {classic, 3, false, 3},           {extended, 21504, false, 21504},
        {extended, 32768, false, 32768},  {extended, 32769, true, 20480},   {extended, 3, false, 3},
    };
    for (const Case& c : cases) {
        auto handle = Handle([&](TIFFIMG& h, FileImage&) {
            // Set in every case, since the context belongs to the fixture and would carry the
            // reading of the previous case over.
            h.ctx->reading = c.reading;
            // One pixel makes a row of 3 bytes, so even the count of 3 is not below a row and
            // stands as given.
            RgbImage(h, 1, 1, 1);
            h.compression = 32773;
            h.stripOffset = 64;
            h.stripByteCount = c.largest;
        });
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0) << c.largest;
        EXPECT_EQ(handle->stripInfo->streamed, c.streamed) << c.largest;
        EXPECT_EQ(handle->stripInfo->stripBuffer.size(), c.bufferSize) << c.largest;
    }
}

TEST_F(StripsTest, HoldsWholeRowsForDirectReads) {
    struct Case {
        std::uint16_t width;
        std::int16_t rowsPerBuffer;
        std::size_t bufferSize;
    };
    // 300-byte rows: 68 to a block. A 30,000-byte row is a block of its own.
    const Case cases[] = {{100, 68, 20400}, {6827, 1, 20481}, {10000, 1, 30000}, {0, 1, 0}};
    // 20,480 / 300 gives 68 whole rows, 20,400 bytes. At width 6827 a row is 20,481 bytes, one too
    // many for a block, so the buffer grows to that row. Width 0 still gives one row, of no bytes.
    for (const Case& c : cases) {
        auto handle = Handle([&](TIFFIMG& h, FileImage&) {
            RgbImage(h, c.width, 10, 10);
            h.stripInfo->directRead = 1;
            h.stripOffset = 64;
        });
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0) << c.width;
        EXPECT_EQ(handle->stripInfo->rowsPerBuffer, c.rowsPerBuffer) << c.width;
        EXPECT_EQ(handle->stripInfo->stripBuffer.size(), c.bufferSize) << c.width;
        EXPECT_FALSE(handle->stripInfo->streamed);
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(TIFFIMG&, FileImage&)> setup;
    // Without a value, the refusal must leave the context with no message at all.
    std::optional<imgwork::Msg> message;
};

const RefusalCase RefusalCases[] = {
    {"class unknown", [](TIFFIMG& h, FileImage&) { RgbImage(h, 4, 4, 4); h.imageClass = 0; }, std::nullopt},
    {"class YCbCr", [](TIFFIMG& h, FileImage&) { RgbImage(h, 4, 4, 4); h.imageClass = 14; }, std::nullopt},
    {"class CIELAB", [](TIFFIMG& h, FileImage&) { RgbImage(h, 4, 4, 4); h.imageClass = 15; }, std::nullopt},
    {"8191 strips in the classic reading",
     [](TIFFIMG& h, FileImage& f) {
         // All 8191 offsets are in the file, so the number of strips is the sole ground for this
         // refusal.
         h.ctx->reading = imgwork::Reading::Classic;
         RgbImage(h, 4, 8191, 1);
         h.ifdList.push_back(Entry(273, 4, 8191, f.Add(Bytes(8191 * 4, 0))));
     },
     imgwork::Msg::TooManyStrips},
    // Past the classic limit every strip needs its offset in the file.
    {"8191 strips whose offsets the file cuts short",
     [](TIFFIMG& h, FileImage& f) {
         // The file has room for 8190 offsets; the last one lies past its end.
         RgbImage(h, 4, 8191, 1);
         h.ifdList.push_back(Entry(273, 4, 8191, f.Add(Bytes(8190 * 4, 0))));
     },
     imgwork::Msg::StripTableUnreachable},
    {"8-byte offsets past the end of the file",
     [](TIFFIMG& h, FileImage& f) {
         // 9000 values of 8 bytes need 72,000 bytes and the file holds 36,000 from that offset.
         // Taken as 4-byte values they would all fit.
         RgbImage(h, 4, 9000, 1);
         h.ifdList.push_back(Entry(273, imgwork::TypeLong8, 9000, f.Add(Bytes(9000 * 4, 0))));
     },
     imgwork::Msg::StripTableUnreachable},
    {"an 8-byte count past 32 bits",
     [](TIFFIMG& h, FileImage& f) {
         RgbImage(h, 4, 4, 2);
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({100, 200})));
         // Each pair is the low and then the high half of one value: 12, then 2^32 + 12. Cut to 32
         // bits the second would pass for a plausible 12.
         h.ifdList.push_back(Entry(279, imgwork::TypeLong8, 2, f.Longs({12, 0, 12, 1})));
     },
     imgwork::Msg::StripTableUnreachable},
    {"a negative 8-byte signed count",
     [](TIFFIMG& h, FileImage& f) {
         RgbImage(h, 4, 4, 2);
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({100, 200})));
         // The second pair is -12 in two's complement.
         h.ifdList.push_back(Entry(279, imgwork::TypeSLong8, 2, f.Longs({12, 0, 0xFFFFFFF4, 0xFFFFFFFF})));
     },
     imgwork::Msg::StripTableUnreachable},
    {"offsets past the end of the file",
     [](TIFFIMG& h, FileImage& f) {
         RgbImage(h, 4, 4, 2);
         // Nothing was added, so the file is 64 bytes long and the entry points to offset 72.
         h.ifdList.push_back(Entry(273, 4, 2, static_cast<std::uint32_t>(f.bytes.size()) + 8));
     },
     imgwork::Msg::StripTableUnreachable},
    {"counts past the end of the file",
     [](TIFFIMG& h, FileImage& f) {
         RgbImage(h, 4, 4, 2);
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({100, 200})));
         // The offsets can be read, so the refusal comes from the counts: the file ends at 72,
         // well before 100,000.
         h.ifdList.push_back(Entry(279, 4, 2, 100000));
     },
     imgwork::Msg::StripTableUnreachable},
    // Rows of no bytes leave no default count, and the file gives none.
    {"counts missing",
     [](TIFFIMG& h, FileImage& f) {
         RgbImage(h, 0, 4, 2);
         h.ifdList.push_back(Entry(273, 4, 2, f.Longs({100, 200})));
     },
     imgwork::Msg::StripTableUnreachable},
    {"rows no class needs",
     [](TIFFIMG& h, FileImage&) {
         // 17 samples of 8 bits make a row of 65,535 * 17 = 1,114,095 bytes, and a direct read
         // needs a buffer of at least one whole row.
         RgbImage(h, 65535, 4, 4);
         h.samplesPerPixel = 17;
         h.stripInfo->directRead = 1;
     },
     imgwork::Msg::InternalBufferShort},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StripRefusal : public StripsTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(StripRefusal, FailsWithItsMessage) {
    auto handle = Handle(GetParam().setup);
    EXPECT_EQ(imgwork::PrepareStrips(*handle), -1);
    if (GetParam().message) {
        // Compares the whole list, so a second message or a repeated one fails the test as well.
        EXPECT_EQ(lib_.messages, std::vector<std::string>{strip_test::Text(*GetParam().message)});
    } else {
        EXPECT_TRUE(lib_.messages.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StripRefusal, testing::ValuesIn(RefusalCases),
                         testing_support::NameOfCase());

TEST_F(StripsTest, ExtendedReadingTakesAsManyStripsAsTheFileLists) {
    auto handle = Handle([](TIFFIMG& h, FileImage& f) {
        RgbImage(h, 4, 12000, 1);
        h.compression = 1;
        Bytes offsets;
        // One row of 4 pixels is 12 bytes, so the strips follow each other without gaps. The
        // offsets lie beyond the end of this small file: preparing the table reads the list, not
        // the strips it names.
        for (std::uint32_t i = 0; i < 12000; ++i) Put32(offsets, 100000 + 12 * i);
        h.ifdList.push_back(Entry(273, 4, 12000, f.Add(offsets)));
    });
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    // 12,000 strips and the spare entry.
    ASSERT_EQ(handle->stripInfo->stripTable.size(), 12001u);
    EXPECT_EQ(handle->stripInfo->stripTable[0], (StripEntry{100000, 12}));
    EXPECT_EQ(handle->stripInfo->stripTable[11999], (StripEntry{100000 + 12 * 11999, 12}));
}

// BigTIFF's 8-byte offsets and counts, in both byte orders; an offset past 32 bits
// names no place in the file.
TEST_F(StripsTest, ReadsEightByteOffsetsAndCounts) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        auto handle = Handle([&](TIFFIMG& h, FileImage& f) {
            RgbImage(h, 4, 6, 2);
            h.byteOrder = bigEndian ? 128 : 0;
            h.headerOffset = 128;
            // Writes each value as 8 bytes, the highest first when big-endian (shifts 56 down to
            // 0), else the lowest first.
            const auto halves = [&](std::initializer_list<std::uint64_t> values) {
                Bytes data;
                for (std::uint64_t v : values)
                    for (int i = 0; i < 8; ++i)
                        data.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 56 - 8 * i : 8 * i)));
                return f.Add(data);
            };
            // With the header, 1000 becomes 1128. The second offset passes 32 bits once 128 is
            // added, the third before that; both are held at 0xFFFFFFFF. Cut to its low half, the
            // third would have become 144.
            h.ifdList.push_back(Entry(273, imgwork::TypeLong8, 3, halves({1000, 0xFFFFFFF0, 0x100000010})));
            h.ifdList.push_back(Entry(279, imgwork::TypeLong8, 3, halves({24, 20, 16})));
        });
        ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
        // The counts stay as read even where the offset names no place.
        const std::vector<StripEntry> expected = {{1128, 24}, {0xFFFFFFFF, 20}, {0xFFFFFFFF, 16}, {0, 0}};
        EXPECT_EQ(handle->stripInfo->stripTable, expected);
        EXPECT_TRUE(lib_.messages.empty());
    }
}

TEST_F(StripsTest, TakesTheMostStripsTheTableHolds) {
    auto handle = Handle([](TIFFIMG& h, FileImage& f) {
        RgbImage(h, 4, 8190, 1);
        h.compression = 1;
        // Four equal bytes read as 0x01010101 in either byte order. Without counts, each strip
        // gets its one row of 12 bytes.
        h.ifdList.push_back(Entry(273, 4, 8190, f.Add(Bytes(8190 * 4, 1))));
    });
    ASSERT_EQ(imgwork::PrepareStrips(*handle), 0);
    ASSERT_EQ(handle->stripInfo->stripTable.size(), 8191u);
    // Index 8189 is the last strip; the entry after it is the spare one.
    EXPECT_EQ(handle->stripInfo->stripTable[8189], (StripEntry{0x01010101, 12}));
}

}  // namespace
