/*
 * Exercises the reading of TIFF directories and tag values on small files that TiffBuilder
 * assembles in memory. The tests open the bytes through a Session, let ReadDirectory move entries
 * into handle fields or keep them in ifdList, and then look entries up with FindTag or load their
 * values with GetTag. ReadDirectory has to run before either lookup, because both search the list
 * it fills. The Session gathers the messages, the status and the count of live tags, so a failing
 * case can check what was reported as well as the return value. Many cases repeat over byte order,
 * a MacBinary header in front, BigTIFF, and the classic and extended readings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/tiff/tiff_test_support.h"

namespace {

using imgwork::IfdEntry;
using imgwork::Msg;
using imgwork::TIFFIMG;
using testing_support::TiffBuilder;
using tiff_test::Bytes;
using tiff_test::Cp932;
using tiff_test::Session;
namespace iw = imgwork;

std::uint32_t Get32(const Bytes& file, std::size_t at, bool big) {
    // The casts widen a byte before it is shifted; otherwise it would be promoted to int, and a
    // byte of 0x80 or more shifted by 24 would reach the sign bit. The last byte needs no shift
    // and so no cast.
    if (big) return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 | std::uint32_t{file[at + 2]} << 8 | file[at + 3];
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 | std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
}

// The value field of directory entry i as the file stores it.
std::uint32_t StoredField(const Bytes& file, bool big, std::size_t i) {
    // Byte 4 of the file holds the directory offset, 2 skips the entry count, entries are 12 bytes
    // apart, and 8 skips an entry's tag, type and count. With a directory at 14, entry 1 has its
    // field at 14 + 2 + 12 + 8 = 36. This needs a classic TIFF without a MacBinary header, since
    // offsets are taken from the start of the bytes.
    return Get32(file, Get32(file, 4, big) + 2 + 12 * i + 8, big);
}

// How one and the same set of entries is written out: its byte order, and whether a MacBinary
// header precedes it. The byte order goes to the TiffBuilder constructor, the header is chosen in
// Finish.
struct Variant {
    bool big;
    bool macBinary;
};
constexpr Variant Variants[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// The builder must already have been created with v.big; this applies just the header half of the
// variant.
Bytes Finish(const TiffBuilder& b, const Variant& v) { return v.macBinary ? b.BuildMacBinary() : b.Build(); }

// One row describes a single entry, how it should look if it stays in ifdList, and which handle
// field it should set. The expectations about the kept entry are compared when kept is true, the
// field when a reader for it is given.
struct EntryCase {
    const char* name;
    std::function<void(TiffBuilder&)> add;   // one entry, at index 0
    bool kept;
    // 1 means the entry's value holds the data itself, 0 that it holds a position in the file.
    std::uint16_t inlineValues;
    bool valueIsPosition;                    // value = stored offset + headerOffset
    std::uint32_t value;                     // otherwise this (little-endian file)
    std::optional<std::uint32_t> bigValue;   // when a big-endian file differs
    // Reads the handle field under test; nullptr where the tag has no field to compare.
    std::function<std::uint32_t(const TIFFIMG&)> field;
    std::uint32_t fieldValue;
    // Set for strip offsets: the handle keeps them as positions in the whole file, so a MacBinary
    // header moves a stored 8 to 136.
    bool fieldAddsHeaderOffset = false;
};

TEST(ReadDirectory, EntriesBecomeFieldsOrStayInTheList) {
    // Up to four bytes of values fit in a classic entry: two SHORTs do, three do not. A kept SHORT
    // pair is packed first value lowest in either byte order, so 100 and 200 give 100 + 200 *
    // 65536 = 13107300. FLOAT bytes are packed as they lie, so 3F 80 00 00 from a big-endian file
    // become 0x0000803F. A LONG width of 70000 is cut to 4464. The RowsPerStrip row adds
    // 0x10000000 when hasRowsPerStrip is set, so one number checks both the flag and the value.
    const std::vector<EntryCase> cases = {
        {"SamplesPerPixel fits and is consumed", [](TiffBuilder& b) { b.Entry(277, 3, {3}); }, false, 0, false, 0, {},
         [](const TIFFIMG& h) { return h.samplesPerPixel; }, 3},
        {"BitsPerSample 8,8,8 does not fit", [](TiffBuilder& b) { b.Entry(258, 3, {8, 8, 8}); }, true, 0, true, 0, {},
         [](const TIFFIMG& h) { return h.bitsPerSample; }, 0},
        {"BitsPerSample 8,8 fits", [](TiffBuilder& b) { b.Entry(258, 3, {8, 8}); }, false, 0, false, 0, {},
         [](const TIFFIMG& h) { return h.bitsPerSample; }, 8},
        {"LONG ImageWidth keeps its low 16 bits", [](TiffBuilder& b) { b.Entry(256, 4, {70000}); }, false, 0, false, 0, {},
         [](const TIFFIMG& h) { return h.imageWidth; }, 70000 & 0xFFFF},
        {"LONG RowsPerStrip is taken whole", [](TiffBuilder& b) { b.Entry(278, 4, {70000}); }, false, 0, false, 0, {},
         [](const TIFFIMG& h) { return h.rowsPerStrip + (h.hasRowsPerStrip ? 0x10000000u : 0); }, 0x10000000u + 70000},
        {"one LONG strip offset", [](TiffBuilder& b) { b.Entry(273, 4, {8}); }, false, 0, false, 0, {},
         [](const TIFFIMG& h) { return h.stripOffset; }, 8, true},
        {"SHORT pair of strip offsets stays", [](TiffBuilder& b) { b.Entry(273, 3, {100, 200}); }, true, 1, false,
         100 | 200u << 16, {}, [](const TIFFIMG& h) { return h.stripOffset; }, 100, true},
        {"LONG strip offsets stay", [](TiffBuilder& b) { b.Entry(273, 4, {100, 200}); }, true, 0, true, 0, {},
         [](const TIFFIMG& h) { return h.hasStripOffsets ? 1u : 0u; }, 1},
        // Kept only beside a list of offsets; alone, it is one strip's count.
        {"SHORT pair of byte counts alone gives the first", [](TiffBuilder& b) { b.Entry(279, 3, {300, 400}); }, false,
         0, false, 0, {}, [](const TIFFIMG& h) { return h.stripByteCount; }, 300},
        {"one byte count", [](TiffBuilder& b) { b.Entry(279, 4, {500}); }, false, 0, false, 0, {},
         [](const TIFFIMG& h) { return h.stripByteCount; }, 500},
        {"MaxSampleValue", [](TiffBuilder& b) { b.Entry(281, 3, {32767}); }, false, 0, false, 0, {},
         [](const TIFFIMG& h) { return h.maxSampleValue; }, 32767},
        {"ColorMap stays and gives its position", [](TiffBuilder& b) { b.Entry(320, 3, {1, 2, 3, 4, 5, 6}); }, true, 0,
         true, 0, {}, [](const TIFFIMG& h) { return h.colorMapOffset == h.ifdList[0].value ? 1u : 0u; }, 1},
        {"ASCII in the entry, first byte lowest", [](TiffBuilder& b) { b.Entry(315, 2, {'a', 'b', 'c', 0}); }, true, 1,
         false, 'a' | 'b' << 8 | 'c' << 16, {}, nullptr, 0},
        {"FLOAT in the entry stays unconverted", [](TiffBuilder& b) { b.Entry(400, 11, {0x3F800000}); }, true, 1, false,
         0x3F800000, 0x0000803F, nullptr, 0},
        {"SHORT pair of another tag", [](TiffBuilder& b) { b.Entry(297, 3, {7, 9}); }, true, 1, false, 7 | 9u << 16, {},
         nullptr, 0},
        {"SSHORT with three values stays", [](TiffBuilder& b) { b.Entry(401, 8, {1, 2, 3}); }, true, 0, true, 0, {},
         nullptr, 0},
        {"RATIONAL never fits", [](TiffBuilder& b) { b.Entry(282, 5, {300, 1}); }, true, 0, true, 0, {}, nullptr, 0},
        {"count 0 keeps the field bytes without the header offset", [](TiffBuilder& b) { b.RawEntry(402, 4, 0, 0x01020304); },
         true, 1, false, 0x01020304, {}, nullptr, 0},
    };
    for (const EntryCase& c : cases) {
        for (const Variant& v : Variants) {
            SCOPED_TRACE(std::string(c.name) + (v.big ? " MM" : " II") + (v.macBinary ? " MacBinary" : ""));
            TiffBuilder b(v.big);
            c.add(b);
            const Bytes file = Finish(b, v);
            Session s;
            iw::TiffHandle h = s.OpenBytes(file);
            ASSERT_NE(h, nullptr);
            // The result is the number of entries in the directory, so it is 1 even when the entry
            // was consumed and the list stays empty.
            ASSERT_EQ(iw::ReadDirectory(*h, 1), 1);
            EXPECT_TRUE(s.messages.empty());
            EXPECT_EQ(h->entryCount, 1);
            const std::uint32_t headerOffset = v.macBinary ? 128 : 0;
            ASSERT_EQ(h->ifdList.size(), c.kept ? 1u : 0u);
            if (c.kept) {
                const IfdEntry& e = h->ifdList[0];
                EXPECT_EQ(e.inlineValues, c.inlineValues);
                // StoredField counts from the first byte, so the offset is looked up in a build
                // without the MacBinary header. Offsets inside the file ignore that header, and
                // the reader has to add its 128 bytes.
                const Bytes plain = b.Build();
                const std::uint32_t expected = c.valueIsPosition ? StoredField(plain, v.big, 0) + headerOffset
                                                                 : (v.big && c.bigValue ? *c.bigValue : c.value);
                EXPECT_EQ(e.value, expected);
            }
            if (c.field) {
                EXPECT_EQ(c.field(*h), c.fieldValue + (c.fieldAddsHeaderOffset ? headerOffset : 0));
            }
        }
    }
}

// Signed types are refused while their values fit in the entry: one or two SSHORTs, or one SLONG.
// Three SSHORTs take six bytes and are kept, as the table of the previous test shows. A count of 0
// lets even type 0 pass.
TEST(ReadDirectory, RefusesFieldTypesTheFormatDoesNotUse) {
    struct Case {
        const char* name;
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::string> messages;  // empty: the directory reads
        // Type 13 is the one type here on which the two readings differ.
        bool extendedReads = false;         // the extended reading keeps the entry
    };
    const std::string refused = Cp932(Msg::FieldTypeRefused);
    // The second message prints tag and type in hexadecimal: tag 300 appears as 12c and type 16 as
    // 10. For tag 0 that second message is left out.
    const std::vector<Case> cases = {
        {"type 0 with count 0 is skipped", 300, 0, 0, {}},
        {"type 0 with a count", 300, 0, 1, {refused, "ID 12c data type is    0\n"}},
        {"type 13", 0x8769, 13, 1, {refused, "ID 8769 data type is    d\n"}, true},
        {"type 13 of tag 0 names no tag", 0, 13, 1, {refused}, true},
        {"type 14", 0x8769, 14, 1, {refused, "ID 8769 data type is    e\n"}},
        {"LONG8 outside BigTIFF", 0x8769, 16, 1, {refused, "ID 8769 data type is   10\n"}},
        {"IFD8 outside BigTIFF", 0x8769, 18, 1, {refused, "ID 8769 data type is   12\n"}},
        {"one SSHORT", 301, 8, 1, {refused, "ID 12d data type is    8\n"}},
        {"two SSHORTs", 301, 8, 2, {refused, "ID 12d data type is    8\n"}},
        {"one SLONG", 302, 9, 1, {refused, "ID 12e data type is    9\n"}},
        {"SSHORT without values", 301, 8, 0, {}},
    };
    for (const iw::Reading reading : {iw::Reading::Classic, iw::Reading::Extended}) {
        for (const Case& c : cases) {
            const bool reads = c.messages.empty() || (reading == iw::Reading::Extended && c.extendedReads);
            SCOPED_TRACE(std::string(c.name) + (reading == iw::Reading::Classic ? ", classic" : ", extended"));
            TiffBuilder b;
            // The entry under test sits between two good ones. The width shows that entries before
            // it were taken, the length whether reading went on after it.
            b.Entry(256, 3, {33}).RawEntry(c.tag, c.type, c.count, 0x1234).Entry(257, 3, {44});
            Session s;
            s.ctx.reading = reading;
            iw::TiffHandle h = s.OpenBytes(b.Build());
            ASSERT_NE(h, nullptr);
            const int result = iw::ReadDirectory(*h, 1);
            EXPECT_EQ(s.messages, reads ? std::vector<std::string>{} : c.messages);
            EXPECT_EQ(h->imageWidth, 33);  // taken before the refused entry
            if (reads) {
                // A skipped entry still counts, so the result is 3 for the type 0 row as well.
                EXPECT_EQ(result, 3);
                EXPECT_EQ(h->imageLength, 44);
            } else {
                EXPECT_EQ(result, -1);
                // Reading stops at the refused entry, so the length behind it is never reached and
                // the field keeps 0.
                EXPECT_EQ(h->imageLength, 0);
            }
            // An IFD pointer is kept as the LONG it is.
            if (reads && c.type == 13) {
                const IfdEntry* e = iw::FindTag(*h, c.tag);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->type, iw::TypeLong);
                EXPECT_EQ(e->inlineValues, 1);
                EXPECT_EQ(e->value, 0x1234u);
            }
        }
    }
}

TEST(ReadDirectory, CountsOfZeroOrBelowMeanNoEntries) {
    // The classic entry count is taken as a signed 16-bit number: 0x8000 is -32768 and 0xFFFF is
    // -1. Neither is an error; the directory simply has no entries.
    for (std::uint16_t count : {0x0000, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(count);
        // The count, then what would be entries is read as the next-directory offset.
        const Bytes file = tiff_test::BytesOf({'I', 'I', 42, 0, 8, 0, 0, 0, count & 0xFF, count >> 8, 0x20, 0, 0, 0});
        Session s;
        iw::TiffHandle h = s.OpenBytes(file);
        ASSERT_NE(h, nullptr);
        // 0 is a successful read of an empty directory; a failure would give -1.
        EXPECT_EQ(iw::ReadDirectory(*h, 1), 0);
        EXPECT_EQ(h->entryCount, 0);
        EXPECT_EQ(h->nextIfdOffset, 0x20u);
        EXPECT_TRUE(h->ifdList.empty());
        EXPECT_TRUE(s.messages.empty());
    }
}

TEST(ReadDirectory, FollowsTheChainAndEndsAtALoop) {
    for (bool macBinary : {false, true}) {
        SCOPED_TRACE(macBinary);
        // Second directory first in the data; the first one points at it.
        TiffBuilder second;
        // With no data in front, this directory is built at offset 8. Its one SHORT fits in the
        // entry, so the directory holds no offset other than the link to itself.
        second.Entry(256, 3, {22}).NextDirectory(8);  // back to itself
        Bytes secondDir = second.Build();
        // Drops the 8-byte file header. The rest becomes the first data of the outer file and so
        // lands at offset 8 again, which keeps the link to itself valid.
        secondDir.erase(secondDir.begin(), secondDir.begin() + 8);
        TiffBuilder b;
        b.Data(secondDir);
        b.Entry(256, 3, {11}).Entry(257, 3, {5}).NextDirectory(8);
        const Bytes file = macBinary ? b.BuildMacBinary() : b.Build();
        const std::uint32_t headerOffset = macBinary ? 128 : 0;

        Session s;
        iw::TiffHandle h = s.OpenBytes(file);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(iw::ReadDirectory(*h, 1), 2);
        EXPECT_EQ(h->imageWidth, 11);
        // The next offset is kept with the header already added: 8, or 136 behind a MacBinary
        // header.
        EXPECT_EQ(h->nextIfdOffset, 8 + headerOffset);
        EXPECT_EQ(h->ifdCount, 1);
        // Asking for many directories ends where the second one points back at itself.
        ASSERT_EQ(iw::ReadDirectory(*h, 50), 1);
        EXPECT_EQ(h->imageWidth, 22);
        // The second directory has no entry for tag 257. Moving along the chain does not reset the
        // handle's fields, so a caller sees values from earlier directories where later ones are
        // silent.
        EXPECT_EQ(h->imageLength, 5);  // fields of the first directory stay
        EXPECT_EQ(h->entryCount, 1);
        // Counts the directories read so far; meeting the second one again through its own link
        // adds nothing.
        EXPECT_EQ(h->ifdCount, 2);
        // 1 starts again from the first directory.
        ASSERT_EQ(iw::ReadDirectory(*h, 1), 2);
        EXPECT_EQ(h->imageWidth, 11);
        EXPECT_TRUE(s.messages.empty());
    }
}

TEST(ReadDirectory, MissingNextOffsetEndsTheChainQuietly) {
    TiffBuilder b;
    b.Entry(256, 3, {9});
    Bytes file = b.Build();
    // The four-byte link closes the file, so the entry itself stays whole. A link that cannot be
    // read counts as 0, the end of the chain, and leaves the status at ok.
    file.resize(file.size() - 2);  // half of the next-directory offset
    Session s;
    iw::TiffHandle h = s.OpenBytes(file);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iw::ReadDirectory(*h, 1), 1);
    EXPECT_EQ(h->nextIfdOffset, 0u);
    EXPECT_EQ(s.ctx.status, iw::Status::ok);
    EXPECT_TRUE(s.messages.empty());
}

// Whichever step fails, the result is -1 with exactly one message, and the status is
// directoryFailed even where a short read lies underneath.
TEST(ReadDirectory, BrokenDirectoriesEndWithTheirMessage) {
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    // Puts a good entry in front of whatever the case adds, so the failure comes after reading has
    // begun.
    auto built = [](const std::function<void(TiffBuilder&)>& add) {
        TiffBuilder b;
        b.Entry(256, 3, {1});
        add(b);
        return b.Build();
    };
    Bytes pastFile = TiffBuilder().Build();
    // Little-endian, so the bytes 00 10 give 0x1000, the number the expected message prints with
    // eight digits.
    pastFile[4] = 0x00, pastFile[5] = 0x10;  // first directory at 0x1000, beyond the end
    // Just the 8-byte header: the directory offset equals the file size, so not even the entry
    // count can be read.
    Bytes atEnd = tiff_test::BytesOf({'I', 'I', 42, 0, 8, 0, 0, 0});
    // The file ends inside the third entry; the second one's values lay beyond the cut.
    Bytes cutInEntries = built([](TiffBuilder& b) { b.Entry(305, 2, {'l', 'o', 'n', 'g', 'e', 'r', 0}).Entry(257, 3, {1}); });
    // Two of the four offset bytes are enough, as this file is far smaller than 64 KB.
    const std::size_t directory = cutInEntries[4] | cutInEntries[5] << 8;
    // Keeps the entry count, two whole entries of 12 bytes and the first 5 bytes of the third.
    cutInEntries.resize(directory + 2 + 2 * 12 + 5);
    const std::vector<Case> cases = {
        {"directory beyond the end", pastFile, "IFD\x82\xcc\x88\xca\x92u\x82\xaa\x8c\xeb\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7( 00001000 )"},
        {"directory at the very end", atEnd, Cp932(Msg::IfdStructureBad)},
        {"entry count runs past the end", built([](TiffBuilder& b) { b.Entry(257, 3, {1}).ClaimEntryCount(40); }),
         Cp932(Msg::TagIdUnreadable)},
        {"file ends inside the entries", cutInEntries, Cp932(Msg::TagIdUnreadable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        iw::TiffHandle h = s.OpenBytes(c.file);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(iw::ReadDirectory(*h, 1), -1);
        EXPECT_EQ(s.messages, std::vector<std::string>{c.message});
        // The class detection fails with the same single message.
        s.messages.clear();
        EXPECT_EQ(iw::DetectClass(*h), -1);
        EXPECT_EQ(h->imageClass, 0);
        EXPECT_EQ(s.messages, std::vector<std::string>{c.message});
        // The step names the failure, not the read that came short under it.
        EXPECT_EQ(s.ctx.status, iw::Status::directoryFailed);
    }
}

// A field taken from an entry whose values do not fit takes its stored field plus the
// header offset, even when those values could lie nowhere.
TEST(ReadDirectory, FieldsTakeTheStoredFieldWhateverTheCount) {
    for (const Variant v : Variants) {
        SCOPED_TRACE(std::string(v.big ? "big-endian" : "little-endian") + (v.macBinary ? ", MacBinary" : ""));
        TiffBuilder b(v.big);
        // Three SHORTs take six bytes, so the field counts as an offset; the width then keeps its
        // low 16 bits, 0x0020, or 0x00A0 with the header. 0x40000001 LONGs come to 0x100000004
        // bytes, which would wrap to 4 in 32 bits and seem to fit, and the header offset would
        // then be missing from rowsPerStrip.
        b.RawEntry(256, 3, 3, 0x00010020).RawEntry(257, 3, 0xFFFFFFFF, 0x00020030).RawEntry(278, 4, 0x40000001, 0x40000);
        Session s;
        iw::TiffHandle h = s.OpenBytes(Finish(b, v));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(iw::ReadDirectory(*h, 1), 3);
        EXPECT_TRUE(s.messages.empty());
        const std::uint32_t headerOffset = v.macBinary ? 128 : 0;
        EXPECT_EQ(h->imageWidth, 0x20 + headerOffset);
        EXPECT_EQ(h->imageLength, 0x30 + headerOffset);
        EXPECT_EQ(h->rowsPerStrip, 0x40000 + headerOffset);
    }
}

// A tag whose values the file cannot hold reads as a directory entry like any other;
// it fails when its values are asked for, and only then.
TEST(GetTag, DamagedTagsFailOnlyWhenTheirValuesAreRead) {
    struct Case {
        const char* name;
        std::uint16_t tag, type;
        std::uint32_t count, field;
        bool macBinary = false;
    };
    // Several rows are chosen so that 32-bit arithmetic would make them look harmless. 0x40000001
    // * 4 and 0x80000002 * 2 both wrap to 4 bytes, and 0xFFFFFFA0 + 128 wraps to 0x20, a position
    // inside the file. The others run or start past the end without wrapping.
    const std::vector<Case> cases = {
        {"count times size overflows", 258, 4, 0x40000001, 8},
        {"SHORT count times size overflows", 258, 3, 0x80000002, 8},
        {"values run past the end", 273, 4, 100, 8},
        {"values start past the end", 305, 2, 10, 0xFFFFFFF0},
        {"offset wraps with the MacBinary header", 305, 2, 10, 0xFFFFFFA0, true},
        {"ColorMap claims more than the file holds", 320, 3, 768, 8},
        {"RATIONAL past the end", 282, 5, 1, 0x7FFFFFFF},
    };
    for (const iw::Reading reading : {iw::Reading::Classic, iw::Reading::Extended}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TiffBuilder b;
            b.Entry(256, 3, {1}).RawEntry(c.tag, c.type, c.count, c.field).Entry(257, 3, {1});
            Session s;
            s.ctx.reading = reading;
            iw::TiffHandle h = s.OpenBytes(c.macBinary ? b.BuildMacBinary() : b.Build());
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(iw::ReadDirectory(*h, 1), 3);
            EXPECT_TRUE(s.messages.empty());
            EXPECT_EQ(h->imageLength, 1);  // entries after the damaged one are read too
            // The entry itself must be in the list; otherwise the null from GetTag would mean an
            // absent tag, which gives no message.
            ASSERT_NE(iw::FindTag(*h, c.tag), nullptr);
            EXPECT_EQ(iw::GetTag(*h, c.tag), nullptr);
            EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(Msg::TagStructureBad)});
            EXPECT_EQ(s.ctx.status, iw::Status::readFailed);
            // A failed GetTag leaves no tag counted as live, so the caller has nothing to free.
            EXPECT_EQ(s.ctx.tagimgCount, 0);
        }
    }
}

TEST(FindTag, FindsTheFirstEntryInFileOrder) {
    TiffBuilder b;
    // Tag 300 occurs twice, with 1 and then 3. Both entries stay in the list, and the lookup
    // returns the earlier one.
    b.Entry(300, 4, {1}).Entry(301, 4, {2}).Entry(300, 4, {3});
    Session s;
    iw::TiffHandle h = s.OpenBytes(b.Build());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(iw::ReadDirectory(*h, 1), 3);
    ASSERT_NE(iw::FindTag(*h, 300), nullptr);
    EXPECT_EQ(iw::FindTag(*h, 300)->value, 1u);
    EXPECT_EQ(iw::FindTag(*h, 301)->value, 2u);
    EXPECT_EQ(iw::FindTag(*h, 302), nullptr);
    // TagListHead is not a tag a file entry supplied, so looking it up finds nothing.
    EXPECT_EQ(iw::FindTag(*h, iw::TagListHead), nullptr);
    // Clearing the list makes lookups return null; pointers FindTag gave out earlier should not be
    // used after this.
    iw::ClearIfdList(*h);
    EXPECT_EQ(iw::FindTag(*h, 300), nullptr);
}

// In BigTIFF up to 8 bytes of values sit in the entry, which GetTag reads like any others.
TEST(GetTag, HandsOutValuesOfEveryReadableType) {
    for (const Variant v : Variants)
    for (const bool bigTiff : {false, true}) {
        SCOPED_TRACE(std::string(v.big ? "big-endian" : "little-endian") + (v.macBinary ? ", MacBinary" : "") +
                     (bigTiff ? ", BigTIFF" : ""));
        // Long lists span several read blocks.
        std::vector<std::uint32_t> manyLongs(1300), manyShorts(700);
        // From 256 on the product wraps, giving 0x01010100 for 256, so the bytes within a number
        // start to differ.
        for (std::uint32_t i = 0; i < manyLongs.size(); ++i) manyLongs[i] = i * 0x01010101u;
        // The largest value is 699 * 93 = 65007, which still fits a SHORT.
        for (std::uint32_t i = 0; i < manyShorts.size(); ++i) manyShorts[i] = i * 93;
        TiffBuilder b(v.big, bigTiff);
        b.Entry(303, 4, manyLongs).Entry(304, 3, manyShorts);
        // Two LONGs, or one RATIONAL, are exactly 8 bytes: stored in the entry in BigTIFF and
        // elsewhere in the file in classic TIFF. The results must be the same.
        b.Entry(306, 4, {5, 70000}).Entry(283, 5, {72, 1});
        // Three BitsPerSample values take 6 bytes and so fit in a BigTIFF entry, yet they must
        // stay in the list there too, because GetTag is expected to find them.
        b.Entry(258, 3, {8, 8, 8})
            .Entry(297, 3, {7, 9})
            .Entry(300, 4, {0x12345678})
            .Entry(301, 4, {1, 70000, 3})
            .Entry(282, 5, {300, 1, 7, 2})
            .Entry(315, 2, {'a', 'b', 'c', 'd'})
            .Entry(305, 2, {'l', 'o', 'n', 'g', 'e', 'r', 0})
            .Entry(302, 1, {1, 2, 3});
        Session s;
        iw::TiffHandle h = s.OpenBytes(Finish(b, v));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(iw::ReadDirectory(*h, 1), 12);

        // Numeric types come back in values, ASCII and BYTE in bytes. A RATIONAL gives two numbers
        // per count, so a count of 2 means four values. The bytes carry one extra zero beyond the
        // count: the 7 bytes of tag 305, which already end in a zero, come back as 8.
        struct Want {
            std::uint16_t tag;
            std::uint16_t type;
            std::uint16_t count;
            std::vector<std::uint32_t> values;
            std::vector<std::uint8_t> bytes;
        };
        const std::vector<Want> wants = {
            {303, 4, 1300, manyLongs, {}},
            {304, 3, 700, manyShorts, {}},
            {306, 4, 2, {5, 70000}, {}},
            {283, 5, 1, {72, 1}, {}},
            {258, 3, 3, {8, 8, 8}, {}},
            {297, 3, 2, {7, 9}, {}},
            {300, 4, 1, {0x12345678}, {}},
            {301, 4, 3, {1, 70000, 3}, {}},
            {282, 5, 2, {300, 1, 7, 2}, {}},
            {315, 2, 4, {}, {'a', 'b', 'c', 'd', 0}},
            {305, 2, 7, {}, {'l', 'o', 'n', 'g', 'e', 'r', 0, 0}},
            {302, 1, 3, {}, {1, 2, 3, 0}},
        };
        for (const Want& w : wants) {
            SCOPED_TRACE(w.tag);
            iw::TagPtr tag = iw::GetTag(*h, w.tag);
            ASSERT_NE(tag, nullptr);
            // tagimgCount follows the tags handed out: 1 while this one is held, and back to 0
            // after FreeTag has taken it over.
            EXPECT_EQ(s.ctx.tagimgCount, 1);
            EXPECT_EQ(tag->type, w.type);
            EXPECT_EQ(tag->count, w.count);
            EXPECT_EQ(tag->values, w.values);
            EXPECT_EQ(tag->bytes, w.bytes);
            iw::FreeTag(std::move(tag));
            EXPECT_EQ(s.ctx.tagimgCount, 0);
        }
        EXPECT_TRUE(s.messages.empty());
    }
}

// BigTIFF's 8-byte numbers and IFD pointers: one that fits 32 bits is a LONG; offsets and
// counts stay 8-byte for the strip reader; anything past 32 bits fails where it is read.
TEST(ReadDirectory, ReadsBigTiffEntries) {
    constexpr std::uint64_t Past32Bits = 0x100000000;
    for (const Variant v : Variants) {
        SCOPED_TRACE(std::string(v.big ? "big-endian" : "little-endian") + (v.macBinary ? ", MacBinary" : ""));
        TiffBuilder b(v.big, true);
        b.Entry8(256, iw::TypeLong8, {33}).Entry8(257, iw::TypeSLong8, {44}).Entry8(278, iw::TypeLong8, {2});
        b.Entry8(273, iw::TypeLong8, {16, 20, 24}).Entry8(279, iw::TypeLong8, {4, 4});
        b.Entry8(34665, iw::TypeIfd8, {8}).Entry(34853, iw::TypeIfd, {8});
        // Cut to 32 bits these would be 0 and 1, both believable numbers, so they must keep their
        // 8-byte type.
        b.Entry8(400, iw::TypeLong8, {Past32Bits}).Entry8(401, iw::TypeIfd8, {Past32Bits + 1});
        // Tag 402 has a count past 32 bits that would shrink to 3, tag 403 an offset that would
        // shrink to 0. Neither may turn into a readable entry.
        b.RawEntry(402, iw::TypeAscii, Past32Bits + 3, 16).RawEntry(403, iw::TypeLong, 3, Past32Bits);
        // Nothing lies at 0x1000; since one directory is asked for, the link is recorded but not
        // followed.
        b.NextDirectory(0x1000);
        Session s;
        iw::TiffHandle h = s.OpenBytes(Finish(b, v));
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->bigTiff);
        ASSERT_EQ(iw::ReadDirectory(*h, 1), 11);
        EXPECT_TRUE(s.messages.empty());
        EXPECT_EQ(h->imageWidth, 33);
        EXPECT_EQ(h->imageLength, 44);
        EXPECT_EQ(h->rowsPerStrip, 2u);
        const std::uint32_t headerOffset = v.macBinary ? 128 : 0;
        EXPECT_EQ(h->nextIfdOffset, 0x1000 + headerOffset);

        struct Kept {
            std::uint16_t tag, type;
            std::uint32_t count;
            std::uint16_t inlineValues;
            // Where no exact number is given, the test asks just that the position lies before the
            // end of the file.
            std::optional<std::uint32_t> value;   // nullopt: a position inside the file
        };
        // Pointers to 8 become plain LONGs held in the entry. The single 8-byte numbers of 400 and
        // 401 keep inlineValues 0 and a position instead. A count too large for 32 bits is stored
        // as 0xFFFFFFFF, and places that cannot be reached as UnreachablePosition, so a later
        // GetTag fails on them.
        const Kept kept[] = {
            {273, iw::TypeLong8, 3, 0, std::nullopt},
            {279, iw::TypeLong8, 2, 0, std::nullopt},
            {34665, iw::TypeLong, 1, 1, 8},
            {34853, iw::TypeLong, 1, 1, 8},
            {400, iw::TypeLong8, 1, 0, std::nullopt},
            {401, iw::TypeLong8, 1, 0, std::nullopt},
            {402, iw::TypeAscii, 0xFFFFFFFF, 0, iw::UnreachablePosition},
            {403, iw::TypeLong, 3, 0, iw::UnreachablePosition},
        };
        for (const Kept& k : kept) {
            SCOPED_TRACE(k.tag);
            const IfdEntry* e = iw::FindTag(*h, k.tag);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->type, k.type);
            EXPECT_EQ(e->count, k.count);
            EXPECT_EQ(e->inlineValues, k.inlineValues);
            if (k.value) EXPECT_EQ(e->value, *k.value);
            else EXPECT_LT(e->value, h->fileHandle.Size());
        }
        // Only the strip reader reads 8-byte numbers; values past 32 bits are found by nobody.
        EXPECT_EQ(iw::GetTag(*h, 400), nullptr);
        EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(Msg::TagTypeUnsupported)});
        for (const std::uint16_t tag : {402, 403}) {
            s.messages.clear();
            EXPECT_EQ(iw::GetTag(*h, tag), nullptr);
            EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(Msg::TagStructureBad)});
        }
        EXPECT_EQ(s.ctx.tagimgCount, 0);
    }
}

TEST(ReadDirectory, RefusesBigTiffEntriesThatCannotBe) {
    constexpr std::uint64_t Past32Bits = 0x100000000;
    struct Case {
        const char* name;
        std::function<void(TiffBuilder&)> add;
        std::vector<std::string> messages;
    };
    const std::string structure = Cp932(Msg::TagStructureBad);
    // A count of 0x8000 means no entries in classic TIFF but is an error here. Cut to 32 bits, the
    // count 0x100000001 would be 1 and the strip offset 0x100000008 would be 8, both plausible, so
    // they have to be refused. A single strip offset or byte count goes into a handle field and
    // fails at once when it is too large, unlike tags 400 and 401 above, which fail in GetTag.
    const Case cases[] = {
        {"more entries than a directory holds", [](TiffBuilder& b) { b.ClaimEntryCount(0x8000); },
         {Cp932(Msg::IfdStructureBad)}},
        {"entry count past 32 bits", [](TiffBuilder& b) { b.ClaimEntryCount(Past32Bits + 1); },
         {Cp932(Msg::IfdStructureBad)}},
        {"entries past the end", [](TiffBuilder& b) { b.ClaimEntryCount(5); }, {Cp932(Msg::TagIdUnreadable)}},
        {"image width past 32 bits", [](TiffBuilder& b) { b.Entry8(256, iw::TypeLong8, {Past32Bits}); }, {structure}},
        {"negative SLONG8 rows per strip", [](TiffBuilder& b) { b.Entry8(278, iw::TypeSLong8, {~std::uint64_t{0}}); },
         {structure}},
        {"one strip offset past 32 bits", [](TiffBuilder& b) { b.Entry8(273, iw::TypeLong8, {Past32Bits + 8}); },
         {structure}},
        {"one strip byte count past 32 bits", [](TiffBuilder& b) { b.Entry8(279, iw::TypeIfd8, {Past32Bits}); },
         {structure}},
        {"an SSHORT in the entry", [](TiffBuilder& b) { b.Entry(301, iw::TypeSShort, {1}); },
         {Cp932(Msg::FieldTypeRefused), "ID 12d data type is    8\n"}},
        {"type 14", [](TiffBuilder& b) { b.RawEntry(301, 14, 1, 0); },
         {Cp932(Msg::FieldTypeRefused), "ID 12d data type is    e\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(false, true);
        // A good entry comes first, so ClaimEntryCount(5) promises four more than the file has.
        b.Entry(257, 3, {1});
        c.add(b);
        Session s;
        iw::TiffHandle h = s.OpenBytes(b.Build());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(iw::ReadDirectory(*h, 1), -1);
        EXPECT_EQ(s.messages, c.messages);
    }
}

// Null has two meanings: an absent or consumed tag gives no message, a type GetTag cannot read
// gives one. In none of these cases does the status leave ok.
TEST(GetTag, AbsentConsumedAndUnsupportedTags) {
    TiffBuilder b;
    b.Entry(277, 3, {1}).Entry(400, 7, {1, 2, 3, 4, 5, 6});
    Session s;
    iw::TiffHandle h = s.OpenBytes(b.Build());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(iw::ReadDirectory(*h, 1), 2);
    EXPECT_EQ(iw::GetTag(*h, 277), nullptr);  // consumed into the handle
    EXPECT_EQ(iw::GetTag(*h, 999), nullptr);
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(iw::GetTag(*h, 400), nullptr);
    EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(Msg::TagTypeUnsupported)});
    EXPECT_EQ(s.ctx.tagimgCount, 0);
    EXPECT_EQ(s.ctx.status, iw::Status::ok);
}

TEST(GetTag, ValuesBeyondTheFileAreNeitherAllocatedNorRead) {
    TiffBuilder b;
    b.Entry(256, 3, {1});
    Session s;
    iw::TiffHandle h = s.OpenBytes(b.Build());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(iw::ReadDirectory(*h, 1), 1);
    // Entries as a caller might have left them: past the end, and too many to hold.
    h->ifdList.push_back(IfdEntry{500, iw::TypeLong, 4, 0, 0xFFFFFF00});
    // 0xFFFF RATIONALs need 524280 bytes and 0xFFFF characters 65535, far more than this file
    // holds after position 8. GetTag has to check the size itself, because these entries never
    // passed through ReadDirectory.
    h->ifdList.push_back(IfdEntry{501, iw::TypeRational, 0xFFFF, 0, 8});
    h->ifdList.push_back(IfdEntry{502, iw::TypeAscii, 0xFFFF, 0, 8});
    for (std::uint16_t tag : {500, 501, 502}) {
        SCOPED_TRACE(tag);
        s.messages.clear();
        // The status is reset along with the messages, so that each tag has to set readFailed by
        // itself instead of inheriting it from the one before.
        s.ctx.status = iw::Status::ok;
        EXPECT_EQ(iw::GetTag(*h, tag), nullptr);
        EXPECT_EQ(s.messages, std::vector<std::string>{Cp932(Msg::TagStructureBad)});
        EXPECT_EQ(s.ctx.status, iw::Status::readFailed);
        EXPECT_EQ(s.ctx.tagimgCount, 0);
    }
}

}  // namespace
