// Class detection: the first directory is read, unreadable compressions and layouts
// are refused, missing attributes are completed, and the image gets its TiffClass.
#include <array>

#include "codec/codec.h"
#include "strip/decoder_state.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

// The classic reading's names: codes between and beyond these are named by the
// nearest below (as 7 to 32771 read "CCITT 1D/Word").
struct CompressionNaming {
    std::uint16_t code;
    const char* name;
};
constexpr CompressionNaming CompressionNames[] = {
    {CompressionUnset, "UnKnown"}, {CompressionNone, "Un"}, {CompressionCcittRle, "CCITT 1D"},
    {CompressionGroup3, "Group 3 Fax"}, {CompressionGroup4, "Group 4 Fax"}, {CompressionLzw, "LZW"},
    {CompressionJpeg, "JPEG"}, {7, "CCITT 1D/Word"}, {32772, "PackBits"},
};

// Colour samples a pixel has for photometric 0..8 when the file names no extra samples.
constexpr std::array<std::uint16_t, 9> ExpectedColourSamples = {1, 1, 3, 1, 1, 3, 3, 3, 3};

constexpr std::uint32_t T4Uncompressed = 0x2;
constexpr std::uint16_t PhotometricRowsUnread = 14;  // never read straight from the file
constexpr std::uint16_t Towns32kMaxSample = 0x7FFF;
constexpr std::uint32_t TownsStripOffset = 512;
constexpr double TownsResolution = 75.0;

bool IsReadable(const TIFFIMG& h) { return (h.openMode & 1) != 0; }

// JPEG markers met on the way to the first scan.
constexpr std::uint8_t MarkerStart = 0xFF, StartOfImage = 0xD8, EndOfImage = 0xD9, StartOfScan = 0xDA;

// True when the stream begins a JPEG image and reaches a scan: a stream of tables and a
// frame header alone holds no picture. Walks the marker segments, each one moving on.
bool ReachesJpegScan(TIFFIMG& h, const StripEntry& stream) {
    FileHandle& file = h.fileHandle;
    std::uint8_t marker[4];
    if (stream.byteCount < 4 || file.Seek(stream.offset) != static_cast<std::int64_t>(stream.offset) ||
        file.Read(marker, 2) != 2 || marker[0] != MarkerStart || marker[1] != StartOfImage)
        return false;
    std::uint64_t at = 2;
    while (at + 4 <= stream.byteCount) {
        const std::uint64_t position = stream.offset + at;
        if (file.Seek(position) != static_cast<std::int64_t>(position) || file.Read(marker, 4) != 4) return false;
        if (marker[0] != MarkerStart) return false;
        // Fill bytes before a marker.
        if (marker[1] == MarkerStart) {
            ++at;
            continue;
        }
        if (marker[1] == StartOfScan) return true;
        if (marker[1] == EndOfImage || marker[1] == StartOfImage) return false;
        at += 2 + (std::uint32_t{marker[2]} << 8 | marker[3]);
    }
    return false;
}

// The compression is read in this reading; Group 3's uncompressed mode never is, and
// an old-style JPEG only where a whole JPEG image lies at JPEGInterchangeFormat.
bool IsSupportedCompression(TIFFIMG& h) {
    const Codec* codec = CodecOf(h);
    if (codec == nullptr) return false;
    if (h.compression == CompressionGroup3 && (T4OptionsOf(h) & T4Uncompressed) != 0) return false;
    if (codec->oneStream) {
        StripEntry stream;
        return JpegInterchangeOf(h, stream) && ReachesJpegScan(h, stream);
    }
    return true;
}

// Photometric values past the table count every sample as a colour sample.
std::uint16_t ExtraSamplesOf(const TIFFIMG& h) {
    if (const IfdEntry* e = FindTag(h, TagExtraSamples)) return static_cast<std::uint16_t>(e->count & 0xFFFF);
    if (h.photometric >= ExpectedColourSamples.size()) return 0;
    // Fewer samples than the colour needs leave none over, rather than wrapping round.
    const std::uint16_t expected = ExpectedColourSamples[h.photometric];
    return h.samplesPerPixel > expected ? static_cast<std::uint16_t>(h.samplesPerPixel - expected) : 0;
}

// A directory without Photometric, read as libtiff reads it: the samples that are not
// extra samples make one grey level (min-is-black) or three RGB, and an old-style JPEG
// holds YCbCr. A fax, and any other count, keeps the default, min-is-white.
void GuessPhotometric(TIFFIMG& h) {
    const bool fax = h.compression == CompressionCcittRle || h.compression == CompressionGroup3 ||
                     h.compression == CompressionGroup4;
    if (h.hasPhotometric || fax) return;
    const IfdEntry* extra = FindTag(h, TagExtraSamples);
    const std::uint32_t extraCount = extra != nullptr ? extra->count : 0;
    const std::uint32_t colour = h.samplesPerPixel > extraCount ? h.samplesPerPixel - extraCount : 0;
    if (colour == 3 && h.compression == CompressionJpeg) h.photometric = PhotometricYCbCr;
    else if (colour == 3) h.photometric = PhotometricRgb;
    else if (colour == 1) h.photometric = PhotometricBlackIsZero;
}

// Samples per pixel and bits per sample that the directory left out or kept in the list.
void CompleteSamples(TIFFIMG& h) {
    if (h.samplesPerPixel == 0 && FindTag(h, TagSamplesPerPixel) == nullptr) h.samplesPerPixel = 1;
    if (const IfdEntry* bits = FindTag(h, TagBitsPerSample); bits && (bits->count & 0xFFFF) != h.samplesPerPixel)
        h.samplesPerPixel = static_cast<std::uint16_t>(bits->count & 0xFFFF);
    if (h.bitsPerSample == 0) {
        TagPtr bits = GetTag(h, TagBitsPerSample);
        h.bitsPerSample = bits && !bits->values.empty() ? static_cast<std::uint16_t>(bits->values[0]) : 1;
        FreeTag(std::move(bits));
    }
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

// An 8-bit one-sample image is the Towns 256-colour class only at 75 by 75 dpi with
// the Towns subfile marks and its one strip at offset 512.
int Decide256ColourClass(TIFFIMG& h) {
    if (IsReadable(h)) {
        // Without both resolutions the image cannot be a Towns picture: plain grey.
        if (FindTag(h, TagXResolution) == nullptr || FindTag(h, TagYResolution) == nullptr) return ClassGrey8;
        if (LoadResolution(h) != 0) return -1;
    }
    int candidate = ClassGrey8;
    if (h.xResolution == TownsResolution && h.yResolution == TownsResolution && h.photometric == PhotometricBlackIsZero) {
        if (const IfdEntry* e = FindTag(h, TagSubfileType); e && (e->value & 0xFFFF) != 0) candidate = ClassTowns256;
        if (const IfdEntry* e = FindTag(h, TagNewSubfileType); e && (e->value & 0xFFFF) == 0) candidate = ClassTowns256;
        if (FindTag(h, TagStripOffsets) != nullptr || h.stripOffset != TownsStripOffset) candidate = ClassGrey8;
    }
    return candidate;
}

// The class by bit depth and photometric interpretation; -1 when there is none.
int DecideClass(TIFFIMG& h, std::uint16_t colourSamples) {
    const bool palette = h.hasColorMap == 1 && h.photometric == PhotometricPalette;
    switch (h.bitsPerSample) {
        case 1:
            if (h.lzwPredictor == 1) return -1;
            if (h.photometric == PhotometricWhiteIsZero || h.photometric == PhotometricBlackIsZero) return ClassBilevel;
            return h.photometric == PhotometricPalette ? ClassPalette1 : -1;
        case 2:
            if (h.lzwPredictor == 1) return -1;
            return h.photometric == PhotometricPalette ? ClassPalette2 : ClassGrey2;
        case 4:
            if (palette) return ClassPalette4;
            if (colourSamples == 1) {
                h.townsCandidate = h.fillOrder == 2 ? 1 : 0;
                return h.townsCandidate == 1 && h.photometric == PhotometricBlackIsZero ? ClassTowns16 : ClassGrey4;
            }
            break;
        case 8:
            if (palette) return ClassPalette8;
            if (h.photometric == PhotometricSeparated && h.samplesPerPixel >= 3) return ClassCmyk;
            if (h.photometric == PhotometricYCbCr && h.samplesPerPixel == 3)
                return CodecOf(h) != nullptr && CodecOf(h)->ycbcrAsRgb ? ClassRgb : ClassYCbCr;
            if (colourSamples == 1) return h.townsCandidate == 0 ? ClassGrey8 : Decide256ColourClass(h);
            break;
        default: break;
    }
    if (h.photometric == PhotometricRgb) {
        if (h.bitsPerSample != 4 && h.bitsPerSample != 8) return -1;
        if (h.bitsPerSample == 4 && h.stripInfo->extraSamples != 0 && h.lzwPredictor == 1)
            return -1;
        return ClassRgb;
    }
    return h.photometric == PhotometricCieLab ? ClassCieLab : -1;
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
        imageClass = DecideClass(h, colourSamples);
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

const char* ClassName(int imageClass) { return ClassInfoOf(imageClass).name; }

const char* CompressionName(const TIFFIMG& handle) {
    if (handle.ctx != nullptr && handle.ctx->reading == Reading::Extended)
        return CompressionRowOf(handle.compression).name;
    const char* name = CompressionNames[0].name;
    for (const CompressionNaming& n : CompressionNames)
        if (n.code <= handle.compression) name = n.name;
    return name;
}

int PredictorOf(const TIFFIMG& handle) {
    const IfdEntry* e = FindTag(handle, TagPredictor);
    return e != nullptr && (e->value & 0xFFFF) == 2 ? 2 : 1;
}

std::uint32_t T4OptionsOf(const TIFFIMG& handle) {
    const IfdEntry* e = FindTag(handle, TagT4Options);
    if (e == nullptr) return 0;
    return e->type == TypeLong ? e->value : e->value & 0xFFFF;
}

namespace {

// Numerator over denominator of a resolution tag; false when it holds no value.
bool ResolutionOf(TIFFIMG& h, std::uint16_t tag, double& resolution) {
    TagPtr record = GetTag(h, tag);
    if (!record) return false;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    bool found = true;
    if (record->type == TypeRational && record->values.size() >= 2) {
        numerator = record->values[0];
        denominator = record->values[1];
    } else if ((record->type == TypeShort || record->type == TypeLong) && !record->values.empty()) {
        numerator = record->values[0];
    } else if (record->type == TypeByte && record->count != 0) {
        numerator = record->bytes[0];
    } else {
        found = false;
    }
    FreeTag(std::move(record));
    if (found) resolution = denominator == 0 ? 1.0 : static_cast<double>(numerator) / denominator;
    return found;
}

}  // namespace

int LoadResolution(TIFFIMG& handle) {
    if (!ResolutionOf(handle, TagXResolution, handle.xResolution)) return -1;
    if (!ResolutionOf(handle, TagYResolution, handle.yResolution)) return -1;
    return 0;
}

}  // namespace imgwork
