#include "front/driver.h"

#include <algorithm>

#include "front/orientation.h"
#include "front/profiled_rows.h"
#include "front/progress.h"
#include "front/resampler.h"

namespace pixfeed {

namespace {

// What the raster holds in colour mode: RGB entries, grey levels through an index, or
// palette indices behind the palette.
enum class RasterForm : std::uint8_t { Rgb, GreyIndex, PaletteIndex };

// The output plan's choice for each class in colour mode.
struct ClassOutput {
    RasterForm form;
    int mask;                    // the OutputMask the plan sets; -1 leaves it
    bool maskUnlessWhiteIsZero;  // WhiteIsZero values go through the (inverted) table
};

constexpr int PaletteMask = imgwork::PaletteMask;
constexpr int PalettePairMask = imgwork::PaletteMask | imgwork::Mask2Bit;

// One row per TiffClass, indexed by it.
constexpr ClassOutput ClassOutputs[imgwork::ClassCount] = {
    {RasterForm::Rgb, -1, false},                     // UnKnown
    {RasterForm::GreyIndex, -1, false},               // B
    {RasterForm::GreyIndex, -1, false},               // G 2
    {RasterForm::GreyIndex, -1, false},               // G 4
    {RasterForm::GreyIndex, PaletteMask, true},       // G 8
    {RasterForm::Rgb, -1, false},                     // R
    {RasterForm::PaletteIndex, PalettePairMask, false},   // P 1
    {RasterForm::PaletteIndex, PalettePairMask, false},   // P 2
    {RasterForm::PaletteIndex, PaletteMask, false},   // P 4
    {RasterForm::PaletteIndex, PaletteMask, false},   // P 8
    {RasterForm::PaletteIndex, PaletteMask, false},   // Towns 16
    {RasterForm::PaletteIndex, PaletteMask, false},   // Towns 256
    {RasterForm::Rgb, -1, false},                     // Towns 32K
    {RasterForm::Rgb, -1, false},                     // S
    {RasterForm::Rgb, -1, false},                     // Y
    {RasterForm::Rgb, -1, false},                     // CIELAB
};

// A class whose indices come with the palette is written as indices.
constexpr bool ClassOutputsAgree() {
    for (int c = 0; c < imgwork::ClassCount; ++c)
        if (imgwork::ClassTable[c].palette != (ClassOutputs[c].form == RasterForm::PaletteIndex)) return false;
    return true;
}
static_assert(ClassOutputsAgree());

const ClassOutput& ClassOutputOf(int imageClass) {
    return ClassOutputs[imageClass >= 0 && imageClass < imgwork::ClassCount ? imageClass : imgwork::ClassUnknown];
}

}  // namespace

OutputPlan PlanOutput(const RunOptions& options, int imageClass, std::uint16_t photometric,
                      bool squarePixels) {
    OutputPlan plan;
    if (!options.colourMode) {
        plan.depth = DepthGrey;
        plan.writer = WriterKind::Grey;
    } else {
        const ClassOutput& info = ClassOutputOf(imageClass);
        switch (info.form) {
            case RasterForm::GreyIndex:
                plan.depth = DepthGrey;
                plan.writer = WriterKind::Index;
                break;
            case RasterForm::PaletteIndex:
                plan.depth = DepthIndex;
                plan.writer = WriterKind::Index;
                break;
            case RasterForm::Rgb:
                break;
        }
        // Stored WhiteIsZero grey is not inverted when handed out raw; through the
        // colour table (the inverted ramp) white stays white.
        if (!info.maskUnlessWhiteIsZero || photometric != imgwork::PhotometricWhiteIsZero) plan.mask = info.mask;
    }

    const bool boxRequested = options.requestWidth != 0 && options.requestHeight != 0;
    if (!squarePixels || boxRequested) {
        plan.scaling = true;
        plan.targetWidth = options.requestWidth != 0 ? options.requestWidth : ScaleLimit;
        plan.targetHeight = options.requestHeight != 0 ? options.requestHeight : ScaleLimit;
        plan.mask = 0;
        if (options.colourMode) {
            plan.depth = DepthRgb;
            plan.writer = WriterKind::ScaledRgb;
        } else {
            plan.writer = WriterKind::ScaledGrey;
        }
    } else if (options.colourMode && options.forceRgb) {
        plan.mask = 0;
        plan.depth = DepthRgb;
        plan.writer = WriterKind::Rgb;
    }
    return plan;
}

RowWriter WriterFor(WriterKind kind) {
    switch (kind) {
        case WriterKind::Index: return WriteIndexRow;
        case WriterKind::Grey: return WriteGreyRow;
        case WriterKind::ScaledRgb: return WriteScaledRgbRow;
        case WriterKind::ScaledGrey: return WriteScaledGreyRow;
        case WriterKind::Rgb: break;
    }
    return WriteRgbRow;
}

namespace {

// The strip memory goes back to the library (which also removes a temporary file) on
// every way out of the row loop.
class StripMemory {
public:
    explicit StripMemory(imgwork::TIFFIMG& handle) : handle_(handle), memory_(imgwork::AllocateStripMemory(handle)) {}
    StripMemory(const StripMemory&) = delete;
    StripMemory& operator=(const StripMemory&) = delete;
    ~StripMemory() { imgwork::ReleaseStripMemory(handle_, memory_); }
    imgwork::ZeroBlock& block() { return memory_; }

private:
    imgwork::TIFFIMG& handle_;
    imgwork::ZeroBlock memory_;
};

// The meaning of the image's first extra sample as the entry holds it; 0 when it says none.
std::uint32_t FirstExtraSample(const imgwork::TIFFIMG& handle) {
    const imgwork::IfdEntry* entry = imgwork::FindTag(handle, imgwork::TagExtraSamples);
    if (entry == nullptr || entry->count == 0 || entry->inlineValues != 1 || entry->type != imgwork::TypeShort)
        return 0;
    return entry->value & 0xFFFF;
}

// What the extended reading changes in the plan so that the raster shows the picture as
// it looks. An 8-bit grey or palette image with an alpha, and a grey image with a colour
// profile, go through their converter instead of out as stored; a palette's colours laid
// on white are no longer its entries, so they go out as RGB.
void LookAsTheFileSays(const imgwork::TIFFIMG& handle, bool profiled, OutputPlan& plan) {
    if (plan.writer != WriterKind::Index) return;
    const imgwork::ClassInfo& info = imgwork::ClassInfoOf(handle.imageClass);
    const RasterForm form = ClassOutputOf(handle.imageClass).form;
    const std::uint32_t extra = FirstExtraSample(handle);
    const bool alpha = info.family == imgwork::ConverterFamily::EightBit && handle.samplesPerPixel >= 2 &&
                       (extra == 1 || extra == 2);
    if (form == RasterForm::GreyIndex && (alpha || profiled)) {
        plan.mask = 0;
    } else if (form == RasterForm::PaletteIndex && alpha) {
        plan.mask = 0;
        plan.depth = DepthRgb;
        plan.writer = WriterKind::Rgb;
    }
}

bool SameRatio(const Resolutions& r) {
    // Exactly 1 only when the two resolutions are equal.
    return static_cast<long double>(r.x) / static_cast<long double>(r.y) == 1.0L;
}

}  // namespace

int ConvertImage(imgwork::TIFFIMG& handle, RasterStream& file, const RunOptions& options, Console& console) {
    imgwork::ImgContext& ctx = *handle.ctx;
    Resampler resampler;
    resampler.Reset();
    const GreyTables grey = BuildGreyTables();
    const bool extended = ctx.reading == imgwork::Reading::Extended;

    const Resolutions aspect = LoadAspect(handle);
    OutputPlan plan = PlanOutput(options, handle.imageClass, handle.photometric, SameRatio(aspect));
    imgwork::ColourProfile profile;
    if (extended) {
        profile.Load(handle);
        LookAsTheFileSays(handle, profile.Active(), plan);
    }

    // The picture upright: a quarter turn swaps its axes and its resolutions.
    const Orientation orientation = extended ? ReadOrientation(handle) : Orientation{};
    const std::int32_t pictureWidth = orientation.swapAxes ? handle.imageLength : handle.imageWidth;
    const std::int32_t pictureHeight = orientation.swapAxes ? handle.imageWidth : handle.imageLength;
    std::int32_t outWidth = pictureWidth;
    std::int32_t outHeight = pictureHeight;
    if (plan.scaling) {
        resampler.SetTarget(plan.targetWidth, plan.targetHeight);
        // Read again, as the resolutions always were for the box (a damaged tag says so twice).
        const Resolutions r = LoadAspect(handle);
        const double ratio = orientation.swapAxes ? r.y / r.x : r.x / r.y;
        if (resampler.SetupFor(pictureWidth, pictureHeight, ratio) != 0) {
            console.Say(FrontMsg::WorkAreaInitFailed);
            console.LineEnd();
            if (resampler.TooLarge())
                console.Why(options.inputPath, "30000 pixels or more wide or high at square pixels, too large to scale");
            return -1;
        }
        outWidth = resampler.OutputWidth();
        outHeight = resampler.OutputHeight();
    }
    if (plan.scaling || outWidth != handle.imageWidth || outHeight != handle.imageLength)
        console.Print("Output Image size: %d x %d\n", static_cast<int>(outWidth), static_cast<int>(outHeight));
    imgwork::SetOutputMask(ctx, plan.mask);

    // Three bytes per output pixel for the writers, and a stored row's index bytes.
    imgwork::ZeroBlock workBuff;
    const std::int32_t workWidth = std::max<std::int32_t>(outWidth, handle.imageWidth);
    if (plan.writer != WriterKind::Rgb && !workBuff.Allocate(3 * static_cast<std::size_t>(workWidth))) {
        console.Say(FrontMsg::WorkBuffShort);
        console.LineEnd();
        return -1;
    }

    // A raster that its filesystem cannot hold is refused now, not after gigabytes; the
    // header is checked like a row, as a raster without rows or columns is its header alone.
    if (!file.HasRoomFor(RasterFileSize(static_cast<std::uint64_t>(outWidth), static_cast<std::uint64_t>(outHeight),
                                        plan.depth)) ||
        WriteRasterHeader(file, static_cast<std::uint16_t>(outWidth), static_cast<std::uint16_t>(outHeight),
                          static_cast<std::uint16_t>(plan.depth)) != 1) {
        console.Say(FrontMsg::OutputWriteFailed);
        console.LineEnd();
        return -1;
    }

    const imgwork::RowConverter converter = imgwork::SelectConverter(handle);
    if (converter == nullptr) {
        console.Say(FrontMsg::ClassUnsupported, static_cast<int>(handle.imageClass));
        return -1;
    }
    if (imgwork::PrepareStrips(handle) != 0) {
        console.Say(FrontMsg::WorkAreaInitFailed);
        console.LineEnd();
        return -1;
    }
    if (imgwork::PassThroughOf(handle) != 0 && imgwork::ClassInfoOf(handle.imageClass).palette &&
        WritePalette(handle, file) != 0) {
        console.Say(FrontMsg::OutputWriteFailed);
        console.LineEnd();
        return -1;
    }

    StripMemory memory(handle);
    imgwork::ZeroBlock outBuff = imgwork::AllocateOutputRow(handle);
    if (!outBuff) {
        console.Say(FrontMsg::OutBuffShort);
        console.LineEnd();
        return -1;
    }

    const RowWriter writer = WriterFor(plan.writer);
    // Rows handed out unconverted go out as they are, not widened to entries and picked back.
    const imgwork::IndexRowMaker indexRows =
        plan.writer == WriterKind::Index ? imgwork::SelectIndexRows(handle) : nullptr;
    // The profile applied by helper threads where they pay; they stop before it goes.
    ProfiledRows profiledRows;
    if (indexRows == nullptr) profiledRows.Start(profile, handle.imageWidth, imgwork::ProfileHelpers(handle, profile));
    WriteTarget target{file, workBuff.data(), grey, &resampler};
    const auto writeRow = [&](const std::uint8_t* pixels, std::int32_t number) {
        const std::int64_t written =
            indexRows != nullptr
                ? static_cast<std::int64_t>(file.Write(pixels, 1, static_cast<std::size_t>(pictureWidth)))
                : writer(target, pixels, number, pictureWidth);
        if (written >= outWidth) return true;
        console.Say(FrontMsg::OutputWriteFailed);
        console.LineEnd();
        return false;
    };
    Turner turner;
    if (!orientation.Upright() &&
        !turner.Begin(orientation, handle.imageWidth, handle.imageLength, indexRows != nullptr ? 1 : 3)) {
        console.Say(FrontMsg::WorkAreaInitFailed);
        console.LineEnd();
        return -1;
    }
    // The workers decoding ahead leave these threads and buffers to the rows.
    imgwork::ReserveForRows(handle, profiledRows.Helpers(),
                            profiledRows.Bytes() + turner.Bytes() +
                                (profile.Active() ? imgwork::ColourProfile::ResidentBytes : 0));
    const auto turnFailed = [&]() {
        console.Say(FrontMsg::OutputWriteFailed);
        console.LineEnd();
        return -1;
    };
    // A converted row on to the turner or the writer; false when it failed, said.
    std::int32_t rowsOut = 0;
    const auto putRow = [&](const std::uint8_t* pixels) {
        if (turner.Holds()) {
            if (!turner.Put(pixels)) {
                turnFailed();
                return false;
            }
        } else if (!writeRow(turner.Pass(pixels), rowsOut)) {
            return false;
        }
        ++rowsOut;
        return true;
    };
    Progress progress(console.err());
    console.Flush();
    // The length as its 16-bit field reads signed.
    progress.Start(static_cast<std::int16_t>(handle.imageLength));

    // Entry rows that go out unchanged, the picture upright, are converted straight into
    // the output stream.
    const bool inPlace = plan.writer == WriterKind::Rgb && indexRows == nullptr && !profile.TakesDecodedRows() &&
                         orientation.Upright();
    const std::size_t rowBytes = std::size_t{3} * handle.imageWidth;
    const std::int32_t imageLength = handle.imageLength;
    const std::uint32_t rowsPerStrip = handle.rowsPerStrip;
    std::int32_t rowNumber = 0;
    for (std::uint32_t k = 0; k < handle.stripsPerImage && rowNumber < imageLength; ++k) {
        if (imgwork::ReadStrip(handle, static_cast<std::uint16_t>(k), memory.block()) != 0) {
            console.Say(FrontMsg::StripUnreadable, static_cast<int>(k));
            return -1;
        }
        for (std::uint32_t i = 0; i < rowsPerStrip && rowNumber < imageLength; ++i) {
            progress.Step(rowNumber);
            const std::uint8_t* row = imgwork::FetchRow(handle, i, memory.block());
            if (row == nullptr) {
                console.Say(FrontMsg::LineUnreadable, static_cast<int>(i));
                return -1;
            }
            ++rowNumber;
            if (profiledRows.Active()) {
                converter(handle, row, profiledRows.Place());
                if (!profiledRows.Filled(putRow)) return -1;
                continue;
            }
            const std::uint8_t* pixels;
            if (indexRows != nullptr) {
                pixels = indexRows(handle, row, workBuff.data());
            } else if (profile.TakesDecodedRows()) {
                profile.ConvertDecoded(handle, row, outBuff.data());
                pixels = outBuff.data();
            } else if (std::uint8_t* const room = inPlace ? file.Claim(rowBytes) : nullptr) {
                // The row is made where the stream would have copied it to.
                converter(handle, row, room);
                profile.Apply(room, handle.imageWidth);
                file.Advance(rowBytes);
                ++rowsOut;
                continue;
            } else {
                converter(handle, row, outBuff.data());
                profile.Apply(outBuff.data(), handle.imageWidth);
                pixels = outBuff.data();
            }
            if (!putRow(pixels)) return -1;
        }
    }
    if (!profiledRows.Finish(putRow)) return -1;
    if (turner.Holds()) {
        if (!turner.Finish()) return turnFailed();
        for (std::int32_t r = 0; r < pictureHeight; ++r) {
            const std::uint8_t* pixels = turner.Next();
            if (pixels == nullptr) return turnFailed();
            if (!writeRow(pixels, r)) return -1;
        }
    }
    progress.End();
    return 0;
}

}  // namespace pixfeed
