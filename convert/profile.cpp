// The embedded ICC profile applied with Little CMS 2, a row per call. Each transform has a
// context of its own, so that lcms2 keeps no state between conversions; its error
// reports go to that context's handler, which says nothing: a profile it cannot use only
// leaves the picture as it is.
//
// An RGB matrix-shaper profile (curves and a 3 x 3 matrix, as most cameras and editors
// write) is applied by tables of our own instead: the same arithmetic lcms2 uses for 8-bit
// matrix-shapers, but inline, where lcms2 calls through three pointers a pixel. The tables
// are kept only when they give lcms2's own result on a grid of test colours.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "convert/row_kit.h"
#include "strip/parallel_plan.h"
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

// 8-bit RGB to RGB through input curves, a matrix and output curves, in 1.14 fixed point.
// Each input level's table entry holds its matrix column times its linear value (the
// rounding half in red's), so that a pixel is the sum of three entries: the same integers
// lcms2 gets from its products.
struct MatrixShaper {
    static constexpr int One = 1 << 14;
    struct alignas(16) Column {
        std::array<std::int32_t, 4> out;  // the fourth is padding
    };
    std::array<std::array<Column, 256>, 3> columns{};
    std::array<std::array<std::uint8_t, One + 1>, 3> encoded{};  // 1.14 linear light to 8 bits
    // Where the output's three curves are one (as sRGB's), one table serves all three, so
    // that the tables fit the first-level cache.
    std::array<const std::uint8_t*, 3> to{};  // into encoded: no copies

    MatrixShaper() = default;
    MatrixShaper(const MatrixShaper&) = delete;
    MatrixShaper& operator=(const MatrixShaper&) = delete;

    void Share() {
        for (int c = 0; c < 3; ++c) to[c] = encoded[c] == encoded[0] ? encoded[0].data() : encoded[c].data();
    }

    void Apply(std::uint8_t* rgb, std::uint32_t count) const {
        // Locals, as a store of a byte could otherwise change them.
        const std::uint8_t* const toR = to[0];
        const std::uint8_t* const toG = to[1];
        const std::uint8_t* const toB = to[2];
        for (std::uint32_t i = 0; i < count; ++i, rgb += 3) {
            const Column& r = columns[0][rgb[0]];
            const Column& g = columns[1][rgb[1]];
            const Column& b = columns[2][rgb[2]];
#if defined(__SSE2__) && defined(__x86_64__)
            __m128i sum = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(r.out.data())),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(g.out.data())));
            sum = _mm_add_epi32(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(b.out.data())));
            // 32 to 16 bits saturates, so the clamp to 0 to 1 can work on words.
            __m128i words = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
            words = _mm_min_epi16(_mm_max_epi16(words, _mm_setzero_si128()), _mm_set1_epi16(One));
            // One move out of the vector register, the three words split apart by shifts.
            const auto levels = static_cast<std::uint64_t>(_mm_cvtsi128_si64(words));
            const std::uint8_t u = toR[levels & 0xFFFF];
            const std::uint8_t v = toG[(levels >> 16) & 0xFFFF];
            const std::uint8_t w = toB[(levels >> 32) & 0xFFFF];
#else
            const auto level = [&](int c) { return std::clamp((r.out[c] + g.out[c] + b.out[c]) >> 14, 0, One); };
            const std::uint8_t u = toR[level(0)];
            const std::uint8_t v = toG[level(1)];
            const std::uint8_t w = toB[level(2)];
#endif
            rgb[0] = u;
            rgb[1] = v;
            rgb[2] = w;
        }
    }
};

std::int32_t Fixed14(double v) { return static_cast<std::int32_t>(std::floor(v * 16384.0 + 0.5)); }

// The profile's colorants as the columns of a matrix, and its three curves.
bool ReadMatrixShaper(cmsHPROFILE profile, std::array<std::array<double, 3>, 3>& columns,
                      std::array<const cmsToneCurve*, 3>& curves) {
    // A table for the perceptual intent takes precedence over the matrix in lcms2.
    if (!cmsIsMatrixShaper(profile) || cmsGetColorSpace(profile) != cmsSigRgbData ||
        cmsGetPCS(profile) != cmsSigXYZData || cmsIsCLUT(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) ||
        cmsIsCLUT(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT))
        return false;
    constexpr std::array<cmsTagSignature, 3> colorants = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                          cmsSigBlueColorantTag};
    constexpr std::array<cmsTagSignature, 3> trcs = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[c]));
        curves[c] = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcs[c]));
        if (xyz == nullptr || curves[c] == nullptr) return false;
        columns[0][c] = xyz->X;
        columns[1][c] = xyz->Y;
        columns[2][c] = xyz->Z;
    }
    return true;
}

bool Invert(const std::array<std::array<double, 3>, 3>& m, std::array<std::array<double, 3>, 3>& inverse) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(std::fabs(det) > 1e-9)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            inverse[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return true;
}

// Every level of each channel alone and of grey, and a coarse grid of mixtures.
bool SameAsLcms(const MatrixShaper& shaper, cmsHTRANSFORM transform) {
    std::vector<std::uint8_t> probe;
    for (int v = 0; v < 256; ++v)
        for (const std::array<int, 3>& p : {std::array{v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, v, v}})
            probe.insert(probe.end(), {std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2])});
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) probe.insert(probe.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    std::vector<std::uint8_t> ours = probe;
    const auto count = static_cast<std::uint32_t>(probe.size() / 3);
    shaper.Apply(ours.data(), count);
    cmsDoTransform(transform, probe.data(), probe.data(), count);
    return ours == probe;
}

std::unique_ptr<MatrixShaper> BuildMatrixShaper(cmsHPROFILE input, cmsHPROFILE output, cmsHTRANSFORM transform) {
    std::array<std::array<double, 3>, 3> in{}, out{}, outInverse{};
    std::array<const cmsToneCurve*, 3> inCurves{}, outCurves{};
    if (!ReadMatrixShaper(input, in, inCurves) || !ReadMatrixShaper(output, out, outCurves) ||
        !Invert(out, outInverse))
        return nullptr;
    std::array<std::array<std::int32_t, 256>, 3> linear{};
    std::array<std::int64_t, 3> largest{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const float y = cmsEvalToneCurveFloat(inCurves[c], static_cast<float>(v / 255.0));
            if (!(std::fabs(y) <= 16.0f)) return nullptr;
            linear[c][v] = Fixed14(y);
            largest[c] = std::max<std::int64_t>(largest[c], std::abs(linear[c][v]));
        }
    std::array<std::array<std::int32_t, 3>, 3> matrix{};
    for (int i = 0; i < 3; ++i) {
        std::int64_t bound = 0x2000;
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += outInverse[i][k] * in[k][j];
            if (!(std::fabs(sum) <= 16.0)) return nullptr;
            matrix[i][j] = Fixed14(sum);
            bound += std::abs(std::int64_t{matrix[i][j]}) * largest[j];
        }
        // A pixel's sum must stay inside 32 bits.
        if (bound > std::numeric_limits<std::int32_t>::max()) return nullptr;
    }
    auto shaper = std::make_unique<MatrixShaper>();
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            for (int i = 0; i < 3; ++i)
                shaper->columns[c][v].out[i] = matrix[i][c] * linear[c][v] + (c == 0 ? 0x2000 : 0);
    for (int c = 0; c < 3; ++c) {
        struct CurveFree {
            void operator()(cmsToneCurve* t) const { cmsFreeToneCurve(t); }
        };
        const std::unique_ptr<cmsToneCurve, CurveFree> reverse(cmsReverseToneCurve(outCurves[c]));
        if (!reverse) return nullptr;
        for (int i = 0; i <= MatrixShaper::One; ++i) {
            const float v = std::clamp(cmsEvalToneCurveFloat(reverse.get(), static_cast<float>(i / 16384.0)), 0.0f, 1.0f);
            const auto word = static_cast<std::uint32_t>(std::lround(static_cast<double>(v) * 65535.0));
            shaper->encoded[c][i] = static_cast<std::uint8_t>((word * 65281u + 8388608u) >> 24);
        }
    }
    shaper->Share();
    if (!SameAsLcms(*shaper, transform)) return nullptr;
    return shaper;
}

}  // namespace

struct ColourProfile::State {
    ContextPtr context;
    TransformPtr transform;
    std::unique_ptr<MatrixShaper> shaper;  // in place of the transform when it agrees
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
    if (handle.imageClass == ClassRgb)
        state->shaper = BuildMatrixShaper(static_cast<cmsHPROFILE>(input.get()),
                                          static_cast<cmsHPROFILE>(srgb.get()),
                                          static_cast<cmsHTRANSFORM>(state->transform.get()));
    state->cmyk = cmyk;
    if (cmyk && !TryAssign(state->inks, std::size_t{4} * handle.imageWidth, std::uint8_t{0})) return false;
    state_ = std::move(state);
    return true;
}

bool ColourProfile::TakesDecodedRows() const { return state_ && state_->cmyk; }

void ColourProfile::Apply(std::uint8_t* entries, std::uint32_t count) const {
    if (!state_ || count == 0) return;
    if (state_->shaper) {
        state_->shaper->Apply(entries, count);
        return;
    }
    cmsDoTransform(static_cast<cmsHTRANSFORM>(state_->transform.get()), entries, entries, count);
}

// Our tables took 2.3 ns a pixel on an 8,000 x 6,000 picture; lcms2's own paths take
// several times that.
double ColourProfile::PixelNs() const {
    if (!state_) return 0;
    return state_->shaper ? 2.5 : 8.0;
}

unsigned ProfileHelpers(const TIFFIMG& handle, const ColourProfile& profile) {
    if (!profile.Active() || profile.TakesDecodedRows() || !handle.ctx || !handle.stripInfo) return 0;
    const double pixels = static_cast<double>(handle.imageWidth) * handle.imageLength;
    return RowHelpersFor(handle, pixels * profile.PixelNs());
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
