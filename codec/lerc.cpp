/*
 * Turns one LERC-coded strip or tile into chunky samples with liblerc, after taking the blob out
 * of a zlib stream or zstd frame where the tags call for it. Prepare reads what the tags say once
 * into file_, ShapeOf copies that and adds one piece's width and rows, and Decode checks the
 * blob's header against the result before it writes a sample. Prepare therefore has to come before
 * ShapeOf. The decompressors and the buffers for blob and mask stay in the state from piece to
 * piece.
 */
#include "codec/lerc.h"

#include <Lerc_c_api.h>
#include <libdeflate.h>
#include <zstd.h>

#include <climits>
#include <cstring>

#include "codec/library_parts.h"

namespace imgwork {

namespace {

// liblerc's data types.
constexpr unsigned LercChar = 0, LercByte = 1, LercShort = 2, LercUShort = 3, LercInt = 4, LercUInt = 5,
                   LercFloat = 6, LercDouble = 7;

// For floats the type is set before the width is judged, so it means something only when true
// comes back: 16-bit floats leave LercDouble there and return false.
bool DataTypeOf(const LercShape& shape, unsigned& type) {
    if (shape.floatSamples) {
        type = shape.bitsPerSample == 32 ? LercFloat : LercDouble;
        return !shape.signedSamples && (shape.bitsPerSample == 32 || shape.bitsPerSample == 64);
    }
    switch (shape.bitsPerSample) {
        case 8: type = shape.signedSamples ? LercChar : LercByte; return true;
        case 16: type = shape.signedSamples ? LercShort : LercUShort; return true;
        case 32: type = shape.signedSamples ? LercInt : LercUInt; return true;
        default: return false;
    }
}

// The order of liblerc's info array.
enum Info { InfoVersion, InfoType, InfoDims, InfoCols, InfoRows, InfoBands, InfoValid, InfoBlobSize, InfoMasks, InfoCount };

}  // namespace

// Each decompressor is made by the first piece that needs it and then reused, so a file with one
// wrapping never allocates the other's.
struct LercState::Unwrappers {
    struct FreeInflater {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    struct FreeZstd {
        void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
    };
    std::unique_ptr<libdeflate_decompressor, FreeInflater> inflater;
    std::unique_ptr<ZSTD_DCtx, FreeZstd> zstd;
};

// Defined here because deleting unwrap_ needs the complete Unwrappers, which the header only
// declares.
LercState::LercState() = default;
LercState::~LercState() = default;

WholeResult LercState::Decode(const std::uint8_t* coded, std::size_t size, std::uint8_t* out, const LercShape& shape) {
    unsigned type = 0;
    if (!DataTypeOf(shape, type) || shape.width == 0 || shape.rows == 0 || shape.samples == 0 ||
        (shape.alphaLast && (shape.samples < 2 || shape.bitsPerSample != 8 || shape.signedSamples || shape.floatSamples)))
        return WholeResult::wrongShape;
    const std::uint64_t decoded = shape.DecodedBytes();
    const std::uint8_t* blob = coded;
    std::size_t blobSize = size;
    if (shape.wrapping != LercWrapping::none) {
        // A blob is at most its samples with a little over, as the writer sizes it.
        const std::size_t room = static_cast<std::size_t>(256 + decoded + decoded / 3);
        // For a 256 x 256 RGB piece of 8 bits the room is 256 + 196608 + 65536 = 262400 bytes; a
        // stream that unpacks to more fails as damaged.
        std::uint8_t* to = blob_.Sized(room);
        if (!unwrap_) unwrap_.reset(new (std::nothrow) Unwrappers);
        if (to == nullptr || !unwrap_) return WholeResult::memoryShort;
        if (shape.wrapping == LercWrapping::deflate) {
            if (!unwrap_->inflater) unwrap_->inflater.reset(libdeflate_alloc_decompressor());
            if (!unwrap_->inflater) return WholeResult::memoryShort;
            // Asking for the size lets libdeflate accept output shorter than the room; with a null
            // pointer it would demand an exact fill.
            std::size_t got = 0;
            if (libdeflate_zlib_decompress(unwrap_->inflater.get(), coded, size, to, room, &got) != LIBDEFLATE_SUCCESS)
                return WholeResult::damaged;
            blobSize = got;
        } else if (shape.wrapping == LercWrapping::zstd) {
            if (!unwrap_->zstd) unwrap_->zstd.reset(ZSTD_createDCtx());
            if (!unwrap_->zstd) return WholeResult::memoryShort;
            // Into memory that holds the whole blob zstd needs no window of its own.
            const std::size_t got = ZSTD_decompressDCtx(unwrap_->zstd.get(), to, room, coded, size);
            if (ZSTD_isError(got)) return WholeResult::damaged;
            blobSize = got;
        } else {
            return WholeResult::wrongShape;
        }
        blob = to;
    }
    // liblerc takes the size as an unsigned int, and the casts below would cut a larger one short.
    if (blobSize > UINT_MAX) return WholeResult::damaged;
    unsigned info[InfoCount] = {};
    if (lerc_getBlobInfo(blob, static_cast<unsigned>(blobSize), info, nullptr, InfoCount, 0) != 0)
        return WholeResult::damaged;
    // An 8-bit alpha of only 0 and 255 is stored as the blob's mask, one dimension fewer.
    const bool alphaAsMask = shape.alphaLast && info[InfoDims] == shape.samples - 1u;
    const unsigned dims = alphaAsMask ? shape.samples - 1u : shape.samples;
    // This must pass before lerc_decode, which fills out by these dimensions and has no size for
    // it. The blob has to span its bytes exactly, so trailing bytes are refused too.
    if (info[InfoType] != type || info[InfoDims] != dims || info[InfoCols] != shape.width ||
        info[InfoRows] != shape.rows || info[InfoBands] != 1 || info[InfoBlobSize] != blobSize || info[InfoMasks] > 1)
        return WholeResult::wrongShape;
    const std::size_t pixels = std::size_t{shape.width} * shape.rows;
    std::uint8_t* mask = nullptr;
    if (alphaAsMask) {
        mask = mask_.Sized(pixels);
        if (mask == nullptr) return WholeResult::memoryShort;
    }
    if (lerc_decode(blob, static_cast<unsigned>(blobSize), alphaAsMask ? 1 : 0, mask, static_cast<int>(dims),
                    static_cast<int>(shape.width), static_cast<int>(shape.rows), 1, type, out) != 0)
        return WholeResult::damaged;
    if (alphaAsMask) {
        // The pixels move apart from the last, so that none is overwritten before it moves.
        const std::size_t from = dims, to = shape.samples;
        // With two RGBA pixels the colours arrive in bytes 0 to 5. Pixel 1 goes from 3..5 to 4..6
        // and its alpha to 7; only then may pixel 0's alpha take byte 3. The ranges overlap, hence
        // memmove.
        for (std::size_t i = pixels; i-- > 0;) {
            std::memmove(out + i * to, out + i * from, from);
            out[i * to + from] = mask[i] != 0 ? 255 : 0;
        }
    }
    return WholeResult::ok;
}

std::uint64_t LercState::WorkerBytes(std::uint64_t decodedBytes) {
    // The coded piece, the blob out of its wrapping, the decoded piece, the mask and
    // liblerc's own bit mask and blocks.
    const std::uint64_t decoded = decodedBytes < DecodedLimit ? decodedBytes : DecodedLimit;
    // The cap makes the most this returns 4 x 512 KiB + 256 KiB = 2304 KiB, and keeps the product
    // from overflowing.
    return decoded * 4 + (std::uint64_t{256} << 10);
}

namespace {

constexpr std::uint16_t TagLercParameters = 50674;
constexpr std::uint32_t UnassociatedAlpha = 2;
constexpr std::uint32_t SignedSamples = 2, FloatSamples = 3;

}  // namespace

bool LercState::Prepare(const TIFFIMG& image) {
    // The first image's tags hold for the state's whole life; later calls change nothing.
    if (fileRead_) return true;
    const IfdEntry* extra = FindTag(image, TagExtraSamples);
    file_.samples = PieceSamples(image);
    file_.bitsPerSample = PieceBits(image);
    const std::uint32_t format = EntryValueOf(image, TagSampleFormat, 0, 1);
    file_.signedSamples = format == SignedSamples;
    file_.floatSamples = format == FloatSamples;
    // The count is tested first because count - 1 would wrap at zero. Comparing with
    // samplesPerPixel keeps a single plane of a multi-sample image from being taken for one with
    // alpha.
    file_.alphaLast = extra != nullptr && extra->count > 0 && file_.samples == image.samplesPerPixel &&
                      EntryValueOf(image, TagExtraSamples, extra->count - 1, 0) == UnassociatedAlpha &&
                      file_.bitsPerSample == 8 && format == 1;
    // A wrapping it does not know names no blob: Decode refuses it.
    const std::uint32_t wrapping = EntryValueOf(image, TagLercParameters, 1, 0);
    // Without the range test the cast to eight bits would turn 258 into 2, which is zstd.
    file_.wrapping = static_cast<LercWrapping>(wrapping <= 2 ? wrapping : 0xFF);
    fileRead_ = true;
    return true;
}

bool LercState::ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const {
    shape = file_;
    shape.width = piece.width;
    shape.rows = PieceImageRows(image, piece.rows, piece.fullRows);
    return fileRead_;
}

// A damaged blob gives no rows at all.
const Codec LercCodec{
    .onDamage = OnDamage::failStrip,
    // Unbounded: a blob of one value is its header alone, whatever its size.
    .expansion = {.bounded = false},
    .makeState = &MakeLibraryState<LercState>,
    .prepare = &PrepareLibraryState<LercState>,
    .workerBytes = &LibraryWorkerBytes<LercState>,
    .decode = MakeDecodeTable<WholeKernel<LercState>>(),
};

}  // namespace imgwork
