// The handle: opening a file (also behind a MacBinary header), closing it, and the
// library-wide switches that go with it.
#include <new>

#include "tiff/imgwork.h"

namespace imgwork {

namespace {

// A MacBinary header is this long; the TIFF file follows it.
constexpr std::uint32_t MacBinaryHeaderSize = 128;
constexpr std::uint16_t ModeRead = 1;

// Reads the two byte-order bytes at the current position; false when fewer come.
bool ReadByteOrderMark(FileHandle& file, char (&mark)[4]) {
    mark[0] = mark[1] = mark[2] = mark[3] = 0;
    return file.Read(mark, 2) == 2;
}

constexpr std::uint16_t BigTiffVersion = 43;
constexpr std::uint16_t BigTiffOffsetSize = 8;

// The rest of a BigTIFF header: the offset size 8, a reserved 0 and an 8-byte first
// directory offset. False as the classic header fails: a wrong word is no TIFF file,
// a missing offset fails without a message.
bool ReadBigTiffHeader(ImgContext& ctx, TIFFIMG& handle) {
    FileHandle& file = handle.fileHandle;
    const std::uint16_t offsetSize = ReadWord(ctx, file, handle.byteOrder);
    const std::uint16_t reserved = ReadWord(ctx, file, handle.byteOrder);
    if (ctx.readError != 0 || offsetSize != BigTiffOffsetSize || reserved != 0) {
        Report(ctx, Msg::NotTiff);
        return false;
    }
    const std::uint64_t first = ReadLong8(ctx, file, handle.byteOrder);
    if (ctx.readError == -1) return false;
    handle.bigTiff = true;
    // Positions are 32 bits: a directory beyond them is reported where it is sought.
    const std::uint64_t position = first + static_cast<std::uint64_t>(handle.headerOffset);
    handle.firstIfdOffset = position < UnreachablePosition ? static_cast<std::uint32_t>(position) : UnreachablePosition;
    return true;
}

// Runs the header steps on a freshly allocated handle; false on failure (reported
// where a message belongs).
bool OpenAndReadHeader(ImgContext& ctx, TIFFIMG& handle, const char* path, std::uint16_t mode) {
    const std::uint16_t baseMode = mode & 0x0F;
    // The writer side (modes 2 and 3) is not part of this library.
    if (baseMode != ModeRead) {
        Report(ctx, Msg::OpenModeUnimplemented);
        return false;
    }
    if (path == nullptr || !handle.fileHandle.OpenRead(path)) return false;

    FileHandle& file = handle.fileHandle;
    char mark[4];
    if (!ReadByteOrderMark(file, mark)) {
        Report(ctx, Msg::ByteOrderMarkMissing);
        return false;
    }
    // Only a first byte that cannot begin a TIFF header sends us behind a MacBinary header.
    if (mark[0] != 'M' && mark[0] != 'I') {
        if (file.Seek(MacBinaryHeaderSize) != MacBinaryHeaderSize || !ReadByteOrderMark(file, mark)) {
            Report(ctx, Msg::ByteOrderMarkMissing);
            return false;
        }
        handle.headerOffset = static_cast<std::int16_t>(MacBinaryHeaderSize);
    }
    if (mark[0] == 'I' && mark[1] == 'I') {
        handle.byteOrder = 0;
    } else if (mark[0] == 'M' && mark[1] == 'M') {
        handle.byteOrder = 128;
    } else {
        Report(ctx, Msg::NotTiff);
        return false;
    }
    const std::uint16_t version = ReadWord(ctx, file, handle.byteOrder);
    if (ctx.readError == 0 && version == BigTiffVersion && ctx.reading == Reading::Extended)
        return ReadBigTiffHeader(ctx, handle);
    if (version != 42 || ctx.readError != 0) {
        Report(ctx, Msg::NotTiff);
        return false;
    }
    handle.firstIfdOffset = ReadLong(ctx, file, handle.byteOrder);
    if (ctx.readError == -1) return false;
    // 32-bit arithmetic, as for every offset of the format: one near the top wraps round.
    handle.firstIfdOffset += static_cast<std::uint32_t>(static_cast<std::int32_t>(handle.headerOffset));
    return true;
}

}  // namespace

ErrorReporter SetReporter(ImgContext& ctx, ErrorReporter reporter) {
    ctx.reporter = std::move(reporter);
    return ctx.reporter;
}

namespace {

TiffHandle OpenSteps(ImgContext& ctx, const char* path, std::uint16_t mode) {

    TiffHandle handle(new (std::nothrow) TIFFIMG());
    if (!handle) {
        Report(ctx, Msg::HandleMemoryShort);
        Fail(ctx, Status::memoryShort);
        return nullptr;
    }
    if (!NewStripState(*handle)) {
        handle.reset();
        Report(ctx, Msg::StripInfoMemoryShort);
        Fail(ctx, Status::memoryShort);
        return nullptr;
    }
    handle->ctx = &ctx;
    handle->headerOffset = 0;
    // A failed read of an earlier file must not fail this file's header.
    ctx.readError = 0;

    if (!OpenAndReadHeader(ctx, *handle, path, mode)) {
        TiffClose(std::move(handle));
        return nullptr;
    }

    ClearIfdList(*handle);
    handle->openMode = mode;
    handle->imageClass = 0;
    handle->compression = 0;
    handle->nextIfdOffset = 0;
    handle->fillOrder = 1;
    handle->stripOffset = 0;
    handle->lzwPredictor = 0;
    handle->townsCandidate = 1;
    handle->clutRed.clear();
    handle->clutGreen.clear();
    handle->clutBlue.clear();
    handle->invertTable.reset();

    if (!ctx.ResetForOpen()) {
        Report(ctx, Msg::StripInfoMemoryShort);
        Fail(ctx, Status::memoryShort);
        TiffClose(std::move(handle));
        return nullptr;
    }

    if (BuildGammaClut(*handle, 1.0) != 0) {
        TiffClose(std::move(handle));
        return nullptr;
    }
    return handle;
}

}  // namespace

TiffHandle TiffOpen(ImgContext& ctx, const char* path, std::uint16_t mode) {
    if (!ctx.reporter) ctx.reporter = DefaultReporter;
    ctx.status = Status::ok;
    TiffHandle handle = OpenSteps(ctx, path, mode);
    if (!handle) Fail(ctx, Status::openFailed);
    return handle;
}

void TiffClose(TiffHandle handle) {
    if (!handle) return;
    // Workers still decoding read the file.
    ReleaseStripState(*handle);
    handle->fileHandle.Close();
    ClearIfdList(*handle);
    handle->clutRed = {};
    handle->clutGreen = {};
    handle->clutBlue = {};
    handle->invertTable.reset();
    ImgContext* ctx = handle->ctx;
    handle.reset();
    if (ctx == nullptr) return;
    ReleaseDecoderStates(*ctx);
    if (ctx->tagimgCount != 0) Report(*ctx, Msg::TagimgNotReleased);
}

int SetOutputMask(ImgContext& ctx, int value) {
    const int previous = ctx.outputMask;
    if (value != -1) ctx.outputMask = static_cast<std::uint16_t>(value);
    return previous;
}

std::uint32_t LibraryVersion() { return LibraryVersionNumber; }

}  // namespace imgwork
