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

// Bytes per value by field type; 0 for the types no file may use.
constexpr std::array<std::uint32_t, 13> TypeSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr bool IsKnownType(std::uint16_t type) { return type >= TypeByte && type <= TypeDouble; }

std::uint32_t TypeSize(std::uint16_t type) { return IsKnownType(type) ? TypeSizes[type] : 0; }

// Rationals and doubles are eight bytes each, so they never sit in the entry.
bool ValuesFit(std::uint16_t type, std::uint32_t count) {
    if (type == TypeRational || type == TypeSRational || type == TypeDouble) return false;
    return count <= 4 / TypeSize(type);
}

// Bytes 8-11 as they stand in the file, the first byte lowest.
std::uint32_t RawValueBytes(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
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
bool ConsumeEntry(TIFFIMG& h, const IfdEntry& e, std::uint32_t storedField) {
    const bool fits = e.inlineValues == 1;
    switch (e.tag) {
        case TagImageWidth: h.imageWidth = As16(e); return false;
        case TagImageLength: h.imageLength = As16(e); return false;
        case TagCompression: h.compression = As16(e); return false;
        case TagPhotometric: h.photometric = As16(e); return false;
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
        case TagColorMap: h.colorMapOffset = e.value; return true;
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

// Reads one directory at the position given; the entry count, or -1.
int ReadOneDirectory(TIFFIMG& h, std::uint32_t position) {
    ImgContext& ctx = *h.ctx;
    FileHandle& file = h.fileHandle;
    ClearIfdList(h);
    h.hasRowsPerStrip = false;
    h.hasStripOffsets = false;

    if (file.Seek(position) != static_cast<std::int64_t>(position)) {
        Report(ctx, Msg::IfdPositionBad, static_cast<unsigned long>(position));
        return -1;
    }
    const auto count = static_cast<std::int16_t>(ReadWord(ctx, file, h.byteOrder));
    if (ctx.readError == -1) {
        Report(ctx, Msg::IfdStructureBad);
        return -1;
    }
    const int entries = count > 0 ? count : 0;
    const std::uint64_t fileSize = file.Size();
    const auto headerOffset = static_cast<std::int64_t>(h.headerOffset);

    for (int i = 0; i < entries; ++i) {
        std::uint8_t raw[EntrySize];
        if (file.Read(raw, EntrySize) != static_cast<std::int64_t>(EntrySize)) {
            ctx.readError = -1;
            Report(ctx, Msg::TagIdUnreadable);
            return -1;
        }
        IfdEntry e;
        e.tag = SwapWord(ctx, raw, h.byteOrder);
        e.type = SwapWord(ctx, raw + 2, h.byteOrder);
        e.count = SwapLong(ctx, raw + 4, h.byteOrder);
        if (e.type == 0 && e.count == 0) continue;
        if (!IsKnownType(e.type)) {
            RefuseFieldType(ctx, e.tag, e.type);
            return -1;
        }
        const std::uint32_t size = TypeSize(e.type);
        const std::uint32_t storedField = SwapLong(ctx, raw + 8, h.byteOrder);
        // Values that cannot lie inside the file are a broken tag, whatever it is.
        if (e.count > UINT32_MAX / size) {
            Report(ctx, Msg::TagStructureBad);
            return -1;
        }
        e.inlineValues = ValuesFit(e.type, e.count) ? 1 : 0;
        if (e.inlineValues == 1 && e.count != 0) {
            switch (e.type) {
                case TypeShort:
                    e.value = static_cast<std::uint32_t>(SwapWord(ctx, raw + 8, h.byteOrder)) |
                              static_cast<std::uint32_t>(SwapWord(ctx, raw + 10, h.byteOrder)) << 16;
                    break;
                case TypeLong: e.value = storedField; break;
                case TypeSShort:
                case TypeSLong: RefuseFieldType(ctx, e.tag, e.type); return -1;
                default: e.value = RawValueBytes(raw + 8); break;  // bytes and FLOAT, unconverted
            }
        } else if (e.inlineValues == 1) {
            e.value = storedField;
        } else {
            const std::int64_t start = static_cast<std::int64_t>(storedField) + headerOffset;
            const std::uint64_t length = static_cast<std::uint64_t>(e.count) * size;
            if (e.count != 0 && (start < 0 || static_cast<std::uint64_t>(start) > fileSize ||
                                 length > fileSize - static_cast<std::uint64_t>(start))) {
                Report(ctx, Msg::TagStructureBad);
                return -1;
            }
            e.value = static_cast<std::uint32_t>(start);
        }
        if (ConsumeEntry(h, e, storedField) && !TryAppend(h.ifdList, e)) {
            Report(ctx, Msg::IfdListMemoryShort);
            return -1;
        }
    }
    KeepShortCountsOnlyForOffsets(h);

    h.nextIfdOffset = ReadLong(ctx, file, h.byteOrder);
    if (ctx.readError == -1) {
        h.nextIfdOffset = 0;
        ctx.readError = 0;
    } else if (h.nextIfdOffset != 0) {
        h.nextIfdOffset += static_cast<std::uint32_t>(static_cast<std::int32_t>(h.headerOffset));
    }
    return entries;
}

}  // namespace

int ReadDirectory(TIFFIMG& handle, int n) {
    if (n == 1) handle.nextIfdOffset = 0;
    // A stale failure of an earlier read must not make this directory look broken.
    handle.ctx->readError = 0;
    std::set<std::uint32_t> visited;
    int entries = 0;
    for (;;) {
        const std::uint32_t position = handle.nextIfdOffset != 0 ? handle.nextIfdOffset : handle.firstIfdOffset;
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
