// The embedded ICC profile applied with Little CMS 2, a row per call. Each transform has a
// context of its own, so that lcms2 keeps no state between conversions; its error
// reports go to that context's handler, which says nothing: a profile it cannot use only
// leaves the picture as it is.
#include <lcms2.h>

#include <vector>

#include "convert/row_kit.h"
#include "tiff/imgwork.h"

namespace imgwork {
namespace {

constexpr std::uint16_t TagIccProfile = 34675;

struct ContextFree {
    void operator()(void* c) const { cmsDeleteContext(static_cast<cmsContext>(c)); }
};
struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformFree {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
using ContextPtr = std::unique_ptr<void, ContextFree>;
using ProfilePtr = std::unique_ptr<void, ProfileClose>;
using TransformPtr = std::unique_ptr<void, TransformFree>;

void Silent(cmsContext, cmsUInt32Number, const char*) {}

// The profile's bytes, when the entry names a whole profile inside the file.
bool ReadProfileBytes(const TIFFIMG& handle, std::vector<std::uint8_t>& bytes) {
    const IfdEntry* entry = FindTag(handle, TagIccProfile);
    if (entry == nullptr || (entry->type != TypeUndefined && entry->type != TypeByte)) return false;
    // Smaller than its own header it is no profile.
    if (entry->count < 128 || entry->count > MaxProfileBytes || entry->inlineValues != 0) return false;
    const std::uint64_t size = handle.fileHandle.Size();
    if (entry->value > size || entry->count > size - entry->value) return false;
    if (!TryAssign(bytes, entry->count, std::uint8_t{0})) return false;
    return handle.fileHandle.ReadAt(bytes.data(), bytes.size(), entry->value) ==
           static_cast<std::int64_t>(bytes.size());
}

}  // namespace

struct ColourProfile::State {
    ContextPtr context;
    TransformPtr transform;
    bool cmyk = false;
    std::vector<std::uint8_t> inks;   // a CMYK row's samples, four a pixel
};

ColourProfile::ColourProfile() = default;
ColourProfile::~ColourProfile() = default;

bool ColourProfile::Load(TIFFIMG& handle) {
    state_.reset();
    cmsColorSpaceSignature space;
    cmsUInt32Number format;
    bool cmyk = false;
    switch (handle.imageClass) {
    case ClassGrey2: case ClassGrey4: case ClassGrey8:
        // The grey value is the first byte of each entry.
        space = cmsSigGrayData;
        format = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
        break;
    case ClassRgb:
        space = cmsSigRgbData;
        format = TYPE_RGB_8;
        break;
    case ClassCmyk:
        if (handle.samplesPerPixel < 4) return false;
        space = cmsSigCmykData;
        format = TYPE_CMYK_8;
        cmyk = true;
        break;
    default:
        return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadProfileBytes(handle, bytes)) return false;

    auto state = std::make_unique<State>();
    state->context.reset(cmsCreateContext(nullptr, nullptr));
    if (!state->context) return false;
    const auto context = static_cast<cmsContext>(state->context.get());
    cmsSetLogErrorHandlerTHR(context, Silent);
    const ProfilePtr input(cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    bytes = {};
    if (!input || cmsGetColorSpace(static_cast<cmsHPROFILE>(input.get())) != space) return false;
    const ProfilePtr srgb(cmsCreate_sRGBProfileTHR(context));
    if (!srgb) return false;
    state->transform.reset(cmsCreateTransformTHR(context, static_cast<cmsHPROFILE>(input.get()), format,
                                                 static_cast<cmsHPROFILE>(srgb.get()), TYPE_RGB_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (!state->transform) return false;
    state->cmyk = cmyk;
    if (cmyk && !TryAssign(state->inks, std::size_t{4} * handle.imageWidth, std::uint8_t{0})) return false;
    state_ = std::move(state);
    return true;
}

bool ColourProfile::TakesDecodedRows() const { return state_ && state_->cmyk; }

void ColourProfile::Apply(std::uint8_t* entries, std::uint32_t count) {
    if (!state_ || count == 0) return;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(state_->transform.get()), entries, entries, count);
}

void ColourProfile::ConvertDecoded(const TIFFIMG& handle, const std::uint8_t* row, std::uint8_t* outBuff) {
    using namespace convert;
    const std::uint32_t width = handle.imageWidth;
    const RowGeometry geometry = GeometryOf(handle);
    if (!state_ || geometry.bytesPerPixel < 4) {
        ClearEntries(outBuff, 0, width);
        return;
    }
    std::uint8_t* inks = state_->inks.data();
    const std::uint32_t count = PixelsFitting(geometry.rowBytes, geometry.bytesPerPixel, 4, width);
    WalkPixelsOf<4, 0, 4>(handle.lzwPredictor == 1, row, count, geometry.bytesPerPixel, inks,
                          [](std::uint8_t* pixel, const std::array<std::uint8_t, 4>& s) {
                              std::memcpy(pixel, s.data(), 4);
                          });
    if (count > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(state_->transform.get()), inks, outBuff, count);
    ClearEntries(outBuff, count, width);
}

}  // namespace imgwork
