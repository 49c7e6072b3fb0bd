// The image file directory: its entries become handle fields or stay in the IFD list,
// and a caller can have any kept tag's values as numbers or text.
#include <algorithm>
#include <array>
#include <iterator>
#include <new>
#include <set>

#include "tiff/imgwork.h"

namespace imgwork {

namespace {

constexpr std::size_t EntrySize = 12;
constexpr std::size_t BigEntrySize = 20;      // tag, type, 8-byte count, 8-byte value field
constexpr std::size_t BigValueField = 12;     // where the value field begins in a BigTIFF entry
constexpr std::uint64_t MaxBigEntries = 0x7FFF;  // as many entries as the entry count holds

// Bytes per value by field type; 0 for the types no file may use.
constexpr std::array<std::uint32_t, 19> TypeSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};

constexpr bool IsClassicType(std::uint16_t type) { return type >= TypeByte && type <= TypeDouble; }
constexpr bool IsWideType(std::uint16_t type) { return type == TypeLong8 || type == TypeSLong8; }

// The types a file of this kind may hold in this reading; IFD pointers are read as
// LONG, and BigTIFF's 8-byte numbers only in BigTIFF.
bool IsKnownType(const TIFFIMG& h, std::uint16_t type) {
    if (IsClassicType(type)) return true;
    if (h.ctx->reading == Reading::Classic) return false;
    return type == TypeIfd || (h.bigTiff && (IsWideType(type) || type == TypeIfd8));
}

std::uint16_t ReadAsType(std::uint16_t type) {
    if (type == TypeIfd) return TypeLong;
    if (type == TypeIfd8) return TypeLong8;
    return type;
}

std::uint32_t TypeSize(std::uint16_t type) { return type < TypeSizes.size() ? TypeSizes[type] : 0; }

// Rationals and doubles are eight bytes each, so they never sit in a 4-byte field.
bool ValuesFit(std::uint16_t type, std::uint32_t count) {
    if (type == TypeRational || type == TypeSRational || type == TypeDouble || !IsClassicType(type)) return false;
    return count <= 4 / TypeSize(type);
}

// Bytes 8-11 as they stand in the file, the first byte lowest.
std::uint32_t RawValueBytes(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The file position of values stored at `stored`, or UnreachablePosition when they
// cannot all lie within 32 bits; whether they lie in the file is asked as they are read.
std::uint32_t ValuePosition(const TIFFIMG& h, std::uint64_t stored, std::uint64_t length) {
    const std::uint64_t start = stored + static_cast<std::uint64_t>(std::max<std::int16_t>(h.headerOffset, 0));
    if (stored >= UnreachablePosition || start >= UnreachablePosition || length > UnreachablePosition - start)
        return UnreachablePosition;
    return static_cast<std::uint32_t>(start);
}

std::uint16_t As16(const IfdEntry& e) { return static_cast<std::uint16_t>(e.value & 0xFFFF); }
std::uint32_t As32(const IfdEntry& e) { return e.type == TypeLong ? e.value : e.value & 0xFFFF; }

void RefuseFieldType(ImgContext& ctx, std::uint16_t tag, std::uint16_t type) {
    Report(ctx, Msg::FieldTypeRefused);
    if (tag != 0) ReportText(ctx, "ID %03x data type is %4x\n", static_cast<unsigned>(tag), static_cast<unsigned>(type));
}

// Two SHORT values in the entry: the strip reader takes both halves from the kept entry.
bool IsShortPair(const IfdEntry& e) { return e.type == TypeShort && e.count == 2; }

// Moves what the library needs at once into the handle; true when the entry is kept.
bool ConsumeEntry(TIFFIMG& h, const IfdEntry& kept, std::uint32_t storedField) {
    const bool fits = kept.inlineValues == 1;
    // A field taken from an entry whose values lie elsewhere takes the stored offset plus
    // headerOffset, in 32 bits, even where the kept entry names no place for them.
    IfdEntry e = kept;
    if (!fits) e.value = storedField + static_cast<std::uint32_t>(static_cast<std::int32_t>(h.headerOffset));
    switch (e.tag) {
        case TagImageWidth: h.imageWidth = As16(e); return false;
        case TagImageLength: h.imageLength = As16(e); return false;
        case TagCompression: h.compression = As16(e); return false;
        case TagPhotometric:
            h.photometric = As16(e);
            h.hasPhotometric = true;
            return false;
        case TagFillOrder: h.fillOrder = As16(e); return false;
        case TagPlanarConfig: h.planarConfig = As16(e); return false;
        case TagRowsPerStrip:
            h.rowsPerStrip = As32(e);
            h.hasRowsPerStrip = true;
            return false;
        case TagBitsPerSample: h.bitsPerSample = fits ? As16(e) : 0; return !fits;
        case TagSamplesPerPixel: h.samplesPerPixel = fits ? As16(e) : 0; return !fits;
        case TagMinSampleValue: h.minSampleValue = fits ? As16(e) : 0; return !fits;
        case TagMaxSampleValue: h.maxSampleValue = fits ? As16(e) : 0; return !fits;
        case TagStripOffsets:
            if (e.count != 0) h.hasStripOffsets = true;
            if (fits) {
                h.stripOffset = As32(e) + static_cast<std::uint32_t>(static_cast<std::int32_t>(h.headerOffset));
                return IsShortPair(e);
            }
            // The position of the offsets as the entry stores it.
            h.stripOffset = e.type == TypeLong ? storedField : storedField & 0xFFFF;
            return true;
        case TagStripByteCounts:
            if (fits && !IsShortPair(e)) {
                h.stripByteCount = As32(e);
                return false;
            }
            h.stripByteCount = 0;
            return true;
        case TagColorMap: h.colorMapOffset = kept.value; return true;
        default: return true;
    }
}

// Two SHORT byte counts stay in the list only for the two strip offsets they belong
// to. Beside a single offset, the field takes the first count, as from any entry that
// holds its value itself.
void KeepShortCountsOnlyForOffsets(TIFFIMG& h) {
    if (FindTag(h, TagStripOffsets) != nullptr || h.stripByteCount != 0) return;
    // The last StripByteCounts entry kept is the one the field was set from.
    const auto last = std::find_if(h.ifdList.rbegin(), h.ifdList.rend(),
                                   [](const IfdEntry& e) { return e.tag == TagStripByteCounts; });
    if (last == h.ifdList.rend() || last->inlineValues != 1 || !IsShortPair(*last)) return;
    h.stripByteCount = As32(*last);
    h.ifdList.erase(std::next(last).base());
}

// Fills values with numbers of 2 or 4 bytes read from the current position, a block at
// a time rather than a read per value; false when the file ends first.
bool ReadNumbers(ImgContext& ctx, FileHandle& file, std::int16_t byteOrder, std::uint32_t size,
                 std::vector<std::uint32_t>& values) {
    constexpr std::size_t BlockValues = 512;
    std::uint8_t block[BlockValues * 4];
    for (std::size_t done = 0; done < values.size();) {
        const std::size_t n = std::min(BlockValues, values.size() - done);
        const std::size_t bytes = n * size;
        if (file.Read(block, bytes) != static_cast<std::int64_t>(bytes)) {
            ctx.readError = -1;
            return false;
        }
        for (std::size_t i = 0; i < n; ++i)
            values[done + i] = size == 2 ? SwapWord(ctx, block + 2 * i, byteOrder) : SwapLong(ctx, block + 4 * i, byteOrder);
        done += n;
    }
    return ctx.readError != -1;
}

enum class EntryOutcome : std::uint8_t { Keep, Skip, Refused };

// Values that fit a 4-byte field, taken from `field` by type; false after refusing the
// signed types, which no tag the library reads may hold there.
bool TakeInlineValues(TIFFIMG& h, IfdEntry& e, const std::uint8_t* field) {
    ImgContext& ctx = *h.ctx;
    switch (e.type) {
        case TypeShort:
            e.value = static_cast<std::uint32_t>(SwapWord(ctx, field, h.byteOrder)) |
                      static_cast<std::uint32_t>(SwapWord(ctx, field + 2, h.byteOrder)) << 16;
            return true;
        case TypeLong: e.value = SwapLong(ctx, field, h.byteOrder); return true;
        case TypeSShort:
        case TypeSLong: RefuseFieldType(ctx, e.tag, e.type); return false;
        default: e.value = RawValueBytes(field); return true;  // bytes and FLOAT, unconverted
    }
}

// A 12-byte entry of a classic file.
EntryOutcome DecodeEntry(TIFFIMG& h, const std::uint8_t* raw, IfdEntry& e, std::uint32_t& storedField) {
    ImgContext& ctx = *h.ctx;
    e.tag = SwapWord(ctx, raw, h.byteOrder);
    e.type = SwapWord(ctx, raw + 2, h.byteOrder);
    e.count = SwapLong(ctx, raw + 4, h.byteOrder);
    if (e.type == 0 && e.count == 0) return EntryOutcome::Skip;
    if (!IsKnownType(h, e.type)) {
        RefuseFieldType(ctx, e.tag, e.type);
        return EntryOutcome::Refused;
    }
    e.type = ReadAsType(e.type);
    storedField = SwapLong(ctx, raw + 8, h.byteOrder);
    e.inlineValues = ValuesFit(e.type, e.count) ? 1 : 0;
    if (e.inlineValues == 1 && e.count != 0) {
        if (!TakeInlineValues(h, e, raw + 8)) return EntryOutcome::Refused;
    } else if (e.inlineValues == 1) {
        e.value = storedField;
    } else {
        e.value = ValuePosition(h, storedField, std::uint64_t{e.count} * TypeSize(e.type));
    }
    return EntryOutcome::Keep;
}

// A 20-byte BigTIFF entry, kept in the shape of a classic one: values that fit 4 bytes
// sit in the entry, a single 8-byte number that fits 32 bits becomes a LONG, and any
// other values are read from their place in the file, which for up to 8 bytes is the
// entry's own value field at fieldPosition.
EntryOutcome DecodeBigEntry(TIFFIMG& h, const std::uint8_t* raw, std::uint32_t fieldPosition, IfdEntry& e,
                            std::uint32_t& storedField) {
    ImgContext& ctx = *h.ctx;
    e.tag = SwapWord(ctx, raw, h.byteOrder);
    e.type = SwapWord(ctx, raw + 2, h.byteOrder);
    const std::uint64_t count = SwapLong8(ctx, raw + 4, h.byteOrder);
    if (e.type == 0 && count == 0) return EntryOutcome::Skip;
    if (!IsKnownType(h, e.type)) {
        RefuseFieldType(ctx, e.tag, e.type);
        return EntryOutcome::Refused;
    }
    e.type = ReadAsType(e.type);
    const std::uint8_t* field = raw + BigValueField;
    const std::uint64_t stored = SwapLong8(ctx, field, h.byteOrder);
    storedField = static_cast<std::uint32_t>(stored);
    const std::uint32_t size = TypeSize(e.type);
    // No file holds more values than 32 bits count; such a tag fails when it is read.
    if (count > UINT32_MAX) {
        e.count = UINT32_MAX;
        e.value = UnreachablePosition;
        return EntryOutcome::Keep;
    }
    e.count = static_cast<std::uint32_t>(count);
    const std::uint64_t length = count * size;
    if (ValuesFit(e.type, e.count)) {
        e.inlineValues = 1;
        if (e.count == 0) {
            e.value = storedField;
            return EntryOutcome::Keep;
        }
        return TakeInlineValues(h, e, field) ? EntryOutcome::Keep : EntryOutcome::Refused;
    }
    const bool fitsLong = e.type == TypeLong8 || static_cast<std::int64_t>(stored) >= 0;
    if (IsWideType(e.type) && e.count == 1 && fitsLong && stored <= UINT32_MAX) {
        e.type = TypeLong;
        e.inlineValues = 1;
        e.value = storedField;
        return EntryOutcome::Keep;
    }
    e.value = length <= 8 ? fieldPosition : ValuePosition(h, stored, length);
    return EntryOutcome::Keep;
}

// Tags whose one value the directory reader moves into a 32-bit field of the handle.
bool FillsHandleField(std::uint16_t tag) {
    switch (tag) {
        case TagImageWidth: case TagImageLength: case TagBitsPerSample: case TagCompression:
        case TagPhotometric: case TagFillOrder: case TagSamplesPerPixel: case TagRowsPerStrip:
        case TagStripOffsets: case TagStripByteCounts: case TagMinSampleValue: case TagMaxSampleValue:
        case TagPlanarConfig: return true;
        default: return false;
    }
}

// The entry count at the current position: 0 for a classic count of 0 or below; false
// when it cannot be read or a BigTIFF count exceeds what a count holds.
bool ReadEntryCount(TIFFIMG& h, int& entries) {
    ImgContext& ctx = *h.ctx;
    if (h.bigTiff) {
        const std::uint64_t count = ReadLong8(ctx, h.fileHandle, h.byteOrder);
        if (ctx.readError == -1 || count > MaxBigEntries) return false;
        entries = static_cast<int>(count);
        return true;
    }
    const auto count = static_cast<std::int16_t>(ReadWord(ctx, h.fileHandle, h.byteOrder));
    if (ctx.readError == -1) return false;
    entries = count > 0 ? count : 0;
    return true;
}

// The next-directory offset at the current position, headerOffset added; 0 when there
// is none or it cannot be read, which ends the chain without a failure.
std::uint32_t ReadNextOffset(TIFFIMG& h) {
    ImgContext& ctx = *h.ctx;
    std::uint32_t next = 0;
    if (h.bigTiff) {
        const std::uint64_t stored = ReadLong8(ctx, h.fileHandle, h.byteOrder);
        next = ctx.readError == -1 || stored == 0 ? 0 : ValuePosition(h, stored, 0);
    } else {
        next = ReadLong(ctx, h.fileHandle, h.byteOrder);
        if (ctx.readError != -1 && next != 0)
            next += static_cast<std::uint32_t>(static_cast<std::int32_t>(h.headerOffset));
    }
    if (ctx.readError == -1) {
        next = 0;
        ctx.readError = 0;
    }
    return next;
}

std::size_t EntrySizeOf(const TIFFIMG& h) { return h.bigTiff ? BigEntrySize : EntrySize; }
// Bytes of the entry count: 8 in BigTIFF, 2 in a classic file.
std::uint32_t CountSizeOf(const TIFFIMG& h) { return h.bigTiff ? 8 : 2; }

// Reads one directory at the position given; the entry count, or -1.
int ReadOneDirectory(TIFFIMG& h, std::uint32_t position) {
    ImgContext& ctx = *h.ctx;
    FileHandle& file = h.fileHandle;
    ClearIfdList(h);
    h.hasRowsPerStrip = false;
    h.hasStripOffsets = false;
    h.hasPhotometric = false;

    if (file.Seek(position) != static_cast<std::int64_t>(position)) {
        Report(ctx, Msg::IfdPositionBad, static_cast<unsigned long>(position));
        return -1;
    }
    int entries = 0;
    if (!ReadEntryCount(h, entries)) {
        Report(ctx, Msg::IfdStructureBad);
        return -1;
    }
    const std::size_t entrySize = EntrySizeOf(h);
    std::uint64_t entryPosition = std::uint64_t{position} + CountSizeOf(h);

    for (int i = 0; i < entries; ++i, entryPosition += entrySize) {
        std::uint8_t raw[BigEntrySize];
        if (file.Read(raw, entrySize) != static_cast<std::int64_t>(entrySize)) {
            ctx.readError = -1;
            Report(ctx, Msg::TagIdUnreadable);
            return -1;
        }
        IfdEntry e;
        std::uint32_t storedField = 0;
        const std::uint64_t field = entryPosition + BigValueField;
        const std::uint32_t fieldPosition = field < UnreachablePosition ? static_cast<std::uint32_t>(field) : UnreachablePosition;
        const EntryOutcome outcome =
            h.bigTiff ? DecodeBigEntry(h, raw, fieldPosition, e, storedField) : DecodeEntry(h, raw, e, storedField);
        if (outcome == EntryOutcome::Skip) continue;
        if (outcome == EntryOutcome::Refused) return -1;
        // The directory reads these values itself: one that no 32-bit field holds is refused here.
        if (IsWideType(e.type) && e.count == 1 && FillsHandleField(e.tag)) {
            Report(ctx, Msg::TagStructureBad);
            return -1;
        }
        if (ConsumeEntry(h, e, storedField) && !TryAppend(h.ifdList, e)) {
            Report(ctx, Msg::IfdListMemoryShort);
            Fail(ctx, Status::memoryShort);
            return -1;
        }
    }
    KeepShortCountsOnlyForOffsets(h);

    h.nextIfdOffset = ReadNextOffset(h);
    return entries;
}

// A chain longer than ifdCount counts is cut there.
constexpr int MaxPages = 0x7FFF;

// Where the directory at position says the next one lies (0: none), from nothing but its
// entry count and next-directory offset; false when the directory cannot be reached or
// its count read. A directory cut short inside its entries still counts: reading it
// fails as it is read.
bool StepChain(TIFFIMG& h, std::uint32_t position, std::uint32_t& next) {
    FileHandle& file = h.fileHandle;
    int entries = 0;
    if (file.Seek(position) != static_cast<std::int64_t>(position) || !ReadEntryCount(h, entries)) return false;
    const std::uint64_t nextAt = std::uint64_t{position} + CountSizeOf(h) + std::uint64_t(entries) * EntrySizeOf(h);
    next = 0;
    if (nextAt < UnreachablePosition && file.Seek(static_cast<std::uint32_t>(nextAt)) == static_cast<std::int64_t>(nextAt))
        next = ReadNextOffset(h);
    return true;
}

}  // namespace

int SelectPage(TIFFIMG& handle, int page) {
    ImgContext& ctx = *handle.ctx;
    if (handle.ifdCount != 0) return -1;
    if (page < 1) return Fail(ctx, Status::pageMissing);
    // The walk's reads at the end of the chain must not look like a failure of the page's.
    const std::int16_t readErrorBefore = ctx.readError;
    std::set<std::uint32_t> visited;
    std::uint32_t position = handle.firstIfdOffset;
    std::uint32_t chosen = 0;
    int count = 0;
    while (count < MaxPages && visited.insert(position).second) {
        std::uint32_t next = 0;
        if (!StepChain(handle, position, next)) break;
        if (++count == page) chosen = position;
        if (next == 0) break;
        position = next;
    }
    ctx.readError = readErrorBefore;
    if (count < page) return Fail(ctx, Status::pageMissing);
    handle.pageIfdOffset = chosen;
    return count;
}

int ReadDirectory(TIFFIMG& handle, int n) {
    if (n == 1) handle.nextIfdOffset = 0;
    // A stale failure of an earlier read must not make this directory look broken.
    handle.ctx->readError = 0;
    std::set<std::uint32_t> visited;
    const std::uint32_t first = handle.pageIfdOffset != 0 ? handle.pageIfdOffset : handle.firstIfdOffset;
    int entries = 0;
    for (;;) {
        const std::uint32_t position = handle.nextIfdOffset != 0 ? handle.nextIfdOffset : first;
        visited.insert(position);
        entries = ReadOneDirectory(handle, position);
        if (entries < 0) return -1;
        ++handle.ifdCount;
        // A chain that comes back to a directory already read ends there.
        if (handle.ifdCount >= n || handle.nextIfdOffset == 0 || visited.count(handle.nextIfdOffset) != 0) break;
    }
    handle.entryCount = static_cast<std::int16_t>(entries);
    return entries;
}

void ClearIfdList(TIFFIMG& handle) { handle.ifdList.clear(); }

const IfdEntry* FindTag(const TIFFIMG& handle, std::uint16_t tag) {
    for (const IfdEntry& e : handle.ifdList)
        if (e.tag == tag) return &e;
    return nullptr;
}

TagPtr GetTag(TIFFIMG& handle, std::uint16_t tag) {
    ImgContext& ctx = *handle.ctx;
    const IfdEntry* entry = FindTag(handle, tag);
    if (entry == nullptr) return nullptr;
    FileHandle& file = handle.fileHandle;
    const std::uint16_t count = static_cast<std::uint16_t>(entry->count & 0xFFFF);

    auto failStructure = [&ctx]() -> TagPtr {
        Report(ctx, Msg::TagStructureBad);
        ctx.readError = -1;
        return nullptr;
    };
    auto failMemory = [&ctx]() -> TagPtr {
        Report(ctx, Msg::TagDataMemoryShort);
        Fail(ctx, Status::memoryShort);
        ctx.readError = -1;
        return nullptr;
    };
    if (entry->inlineValues == 0) {
        // Nothing is allocated for values the file cannot hold.
        const std::uint64_t length = static_cast<std::uint64_t>(count) * TypeSize(entry->type);
        if (entry->value > file.Size() || length > file.Size() - entry->value) return failStructure();
        if (file.Seek(entry->value) != static_cast<std::int64_t>(entry->value)) return failStructure();
    }

    TagPtr record(new (std::nothrow) TAGIMG());
    if (!record) {
        Report(ctx, Msg::TagDataMemoryShort);
        Fail(ctx, Status::memoryShort);
        ctx.readError = -1;
        return nullptr;
    }
    record->owner = &ctx;
    ++ctx.tagimgCount;
    record->count = count;
    record->type = entry->type;

    switch (entry->type) {
        case TypeByte:
        case TypeAscii:
            if (!TryAssign(record->bytes, static_cast<std::size_t>(count) + 1, std::uint8_t{0})) return failMemory();
            if (entry->inlineValues == 0) {
                if (file.Read(record->bytes.data(), count) != static_cast<std::int64_t>(count)) return failStructure();
            } else {
                for (std::uint16_t i = 0; i < count && i < 4; ++i)
                    record->bytes[i] = static_cast<std::uint8_t>(entry->value >> (8 * i));
            }
            break;
        case TypeShort:
        case TypeLong:
            if (!TryAssign(record->values, count, std::uint32_t{0})) return failMemory();
            if (entry->inlineValues == 1) {
                if (entry->type == TypeShort) {
                    for (std::uint16_t i = 0; i < count && i < 2; ++i) record->values[i] = (entry->value >> (16 * i)) & 0xFFFF;
                } else if (count != 0) {
                    record->values[0] = entry->value;
                }
            } else if (!ReadNumbers(ctx, file, handle.byteOrder, TypeSize(entry->type), record->values)) {
                return failStructure();
            }
            break;
        case TypeRational:
            if (!TryAssign(record->values, 2 * static_cast<std::size_t>(count), std::uint32_t{0})) return failMemory();
            if (!ReadNumbers(ctx, file, handle.byteOrder, 4, record->values)) return failStructure();
            break;
        default:
            record.reset();
            Report(ctx, Msg::TagTypeUnsupported);
            return nullptr;
    }
    return record;
}

}  // namespace imgwork
