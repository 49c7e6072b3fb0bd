// Class detection as the library runs it: the first directory is read, compressions and
// layouts this reading cannot take are refused, and the class rules (tiff/detect.h) give
// the image its TiffClass. The strip layer's steps come in between, where the rules and
// the refusals after them need what they find: whether the codec reads the image, how its
// strips or chunks lie (chunks narrow wide samples to the bits the class is decided on),
// and whether its rows come straight from the file.
#include "codec/codec.h"
#include "strip/decoder_state.h"
#include "tiff/detect.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

constexpr std::uint32_t T4Uncompressed = 0x2;
constexpr std::uint16_t PhotometricRowsUnread = 14;  // never read straight from the file
constexpr std::uint16_t Towns32kMaxSample = 0x7FFF;

// The compression is read in this reading, in a shape its codec reads; Group 3's
// uncompressed mode never is.
bool IsSupportedCompression(TIFFIMG& h) {
    h.codecForm = 0;
    const CompressionRow& row = CompressionRowOf(h.compression);
    if (CodecOf(h) != nullptr && row.codec->detect != nullptr && !row.codec->detect(h)) return false;
    if (CodecOf(h) == nullptr) return false;
    return !(h.compression == CompressionGroup3 && (T4OptionsOf(h) & T4Uncompressed) != 0);
}

// Rows per strip, strips per image and whether rows can come straight from the file;
// false for an inconsistent planar strip count.
bool DecideStripLayout(TIFFIMG& h) {
    const IfdEntry* offsets = FindTag(h, TagStripOffsets);
    if (h.rowsPerStrip == 0) h.rowsPerStrip = h.imageLength;
    // Only a file that left RowsPerStrip out has its strips split evenly over the image.
    if (!h.hasRowsPerStrip && h.planarConfig == PlanarChunky && offsets != nullptr && offsets->count != 0) {
        h.rowsPerStrip /= offsets->count;
        if (h.rowsPerStrip == 0 && h.imageLength != 0) h.rowsPerStrip = 1;
    }
    StripInfo& info = *h.stripInfo;
    h.stripsPerImage = 1;
    info.directRead = 1;
    if (h.rowsPerStrip == h.imageLength) {
        if (h.planarConfig == PlanarSeparate) {
            if (offsets == nullptr || offsets->count > h.samplesPerPixel) return false;
            h.stripsPerImage = h.samplesPerPixel;
            info.directRead = 0;
        }
    } else if (h.rowsPerStrip < h.imageLength) {
        if (offsets != nullptr)
            h.stripsPerImage = static_cast<std::uint16_t>((h.imageLength + h.rowsPerStrip - 1) / h.rowsPerStrip);
        else
            h.rowsPerStrip = h.imageLength;
        if (h.stripsPerImage > 1) info.directRead = 0;
    }
    return true;
}

int DetectClassSteps(TIFFIMG& h) {
    ImgContext& ctx = *h.ctx;
    if (IsReadable(h) && ReadDirectory(h, 1) < 0) return Fail(ctx, Status::directoryFailed);

    if (!IsSupportedCompression(h)) {
        Report(ctx, Msg::CompressionUnsupported, CompressionName(h));
        return -1;
    }
    // The extended reading takes separate planes and tiles through the chunk reader.
    const bool extended = ctx.reading == Reading::Extended;
    const bool planesRefused = h.planarConfig > PlanarChunky && h.samplesPerPixel != 1;
    if (planesRefused && !extended) {
        Report(ctx, Msg::LayoutUnsupported);
        return -1;
    }
    const bool interchange = CodecOf(h) != nullptr && CodecOf(h)->oneStream;
    // A tiled image has no strips; its own header must not be read as pixels.
    if (!h.hasStripOffsets && !interchange && !(extended && FindTag(h, TagTileOffsets) != nullptr)) {
        Report(ctx, Msg::LayoutUnsupported);
        return -1;
    }

    CompleteSamples(h);
    if (extended) GuessPhotometric(h);
    if (const Codec* codec = CodecOf(h); codec != nullptr && codec->asDecoded != nullptr) codec->asDecoded(h);
    const bool towns32k =
        h.photometric == PhotometricBlackIsZero && h.bitsPerSample == 16 && h.maxSampleValue == Towns32kMaxSample;
    if (NeedsChunkReader(h, towns32k)) {
        if (!PlanChunks(h, towns32k)) return -1;
    } else if (planesRefused) {
        // Planes that turn out to be no separate samples keep the classic refusal.
        Report(ctx, Msg::LayoutUnsupported);
        return -1;
    } else {
        if (!DecideStripLayout(h)) return -1;
        if (interchange) {
            // The one JPEG stream holds every row.
            h.rowsPerStrip = h.imageLength;
            h.stripsPerImage = 1;
            h.stripInfo->directRead = 0;
        }
    }

    const Codec* coded = CompressionRowOf(h.compression).codec;
    h.lzwPredictor = coded != nullptr && coded->predictor && PredictorOf(h) == 2 ? 1 : 0;
    if (!TakePredictor(h)) return -1;
    if (h.stripInfo->directRead == 1 && (h.compression > CompressionNone || h.photometric == PhotometricRowsUnread))
        h.stripInfo->directRead = 0;

    int imageClass;
    if (towns32k) {
        imageClass = ClassTowns32k;
    } else {
        // Samples the chunk reader picked leave at most the one alpha it kept.
        const ChunkLayout& layout = h.stripInfo->layout;
        h.stripInfo->extraSamples = layout.shape ? layout.extrasOut : ExtraSamplesOf(h);
        const auto colourSamples = static_cast<std::uint16_t>(h.samplesPerPixel - h.stripInfo->extraSamples);
        h.hasColorMap = FindTag(h, TagColorMap) != nullptr ? 1 : 0;
        const bool ycbcrAsRgb = CodecOf(h) != nullptr && CodecOf(h)->ycbcrAsRgb;
        imageClass = DecideClass(h, colourSamples, h.stripInfo->extraSamples, ycbcrAsRgb);
        if (imageClass < 0) return -1;
    }
    h.imageClass = static_cast<std::int16_t>(imageClass);
    // The extended reading turns FillOrder 2's bytes round before any decoder sees them,
    // as libtiff does, save where the decoder takes the order itself and JPEG's, which
    // libtiff leaves; a Towns 16-colour image's order is its low nibble first.
    const bool jpeg = h.compression == CompressionJpeg || h.compression == CompressionJpegTables;
    const bool takesOrder = coded != nullptr && coded->appliesFillOrder;
    h.bitsReversed = extended && h.fillOrder == 2 && !takesOrder && !jpeg && imageClass != ClassTowns16;
    return imageClass;
}

}  // namespace

int DetectClass(TIFFIMG& h) {
    const int imageClass = DetectClassSteps(h);
    if (imageClass < 0) Fail(*h.ctx, Status::classRefused);
    return imageClass;
}

}  // namespace imgwork
