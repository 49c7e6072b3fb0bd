// YCbCr and CIE L*a*b* pixels to RGB, as libtiff's RGBA reader renders them: YCbCr
// through fixed-point tables made from the coefficients and ReferenceBlackWhite, L*a*b*
// through XYZ onto an sRGB display with its gamma ramp.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace imgwork::convert {

class YCbCrToRgb {
public:
    // luma: YCbCrCoefficients; reference: ReferenceBlackWhite. False for values no
    // conversion can be made from (a green coefficient of 0, NaN).
    bool Setup(const std::array<float, 3>& luma, const std::array<float, 6>& reference) {
        for (float v : luma)
            if (std::isnan(v)) return false;
        for (float v : reference)
            if (std::isnan(v)) return false;
        if (luma[1] == 0.0f) return false;
        // The tables take black as a whole number; far past any sample's range a reference
        // point means no other picture than at its edge.
        std::array<float, 6> edges = reference;
        for (float& v : edges) v = Clamp(v, -ReferenceLimit, ReferenceLimit);
        const float f1 = 2 - 2 * luma[0];
        const std::int32_t d1 = Fix(Clamp(f1, 0.0f, 2.0f));
        const float f2 = luma[0] * f1 / luma[1];
        const std::int32_t d2 = -Fix(Clamp(f2, 0.0f, 2.0f));
        const float f3 = 2 - 2 * luma[2];
        const std::int32_t d3 = Fix(Clamp(f3, 0.0f, 2.0f));
        const float f4 = luma[2] * f3 / luma[1];
        const std::int32_t d4 = -Fix(Clamp(f4, 0.0f, 2.0f));
        for (int i = 0, x = -128; i < 256; ++i, ++x) {
            const auto cr = static_cast<std::int32_t>(
                Clamp(CodeToValue(x, edges[4] - 128.0f, edges[5] - 128.0f, 127), -128.0f * 32, 128.0f * 32));
            const auto cb = static_cast<std::int32_t>(
                Clamp(CodeToValue(x, edges[2] - 128.0f, edges[3] - 128.0f, 127), -128.0f * 32, 128.0f * 32));
            crRed_[i] = (d1 * cr + Half) >> Shift;
            cbBlue_[i] = (d3 * cb + Half) >> Shift;
            crGreen_[i] = d2 * cr;
            cbGreen_[i] = d4 * cb + Half;
            y_[i] = static_cast<std::int32_t>(
                Clamp(CodeToValue(x + 128, edges[0], edges[1], 255), -128.0f * 32, 128.0f * 32));
        }
        return true;
    }

    void Put(std::uint8_t* rgb, unsigned y, unsigned cb, unsigned cr) const {
        const std::int32_t luma = y_[y];
        rgb[0] = Byte(luma + crRed_[cr]);
        rgb[1] = Byte(luma + ((cbGreen_[cb] + crGreen_[cr]) >> Shift));
        rgb[2] = Byte(luma + cbBlue_[cb]);
    }

private:
    static constexpr int Shift = 16;
    static constexpr float ReferenceLimit = 65536.0f;
    static constexpr std::int32_t Half = 1 << (Shift - 1);
    static std::int32_t Fix(float x) { return static_cast<std::int32_t>(static_cast<double>(x) * (1L << Shift) + 0.5); }
    // NaN goes to the low end.
    static float Clamp(float f, float low, float high) { return !(f >= low) ? low : f > high ? high : f; }
    static float CodeToValue(int c, float black, float white, int range) {
        return static_cast<float>(c - static_cast<std::int32_t>(black)) * static_cast<float>(range) /
               (white != black ? white - black : 1.0f);
    }
    static std::uint8_t Byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

    std::array<std::int32_t, 256> crRed_{}, cbBlue_{}, crGreen_{}, cbGreen_{}, y_{};
};

class LabToRgb {
public:
    // white: the WhitePoint's chromaticity x, y.
    void Setup(float whiteX, float whiteY) {
        x0_ = whiteX / whiteY * 100.0f;
        y0_ = 100.0f;
        z0_ = (1.0f - whiteX - whiteY) / whiteY * 100.0f;
        step_ = (DisplayWhite - DisplayBlack) / static_cast<float>(Range);
        for (int i = 0; i <= Range; ++i)
            ramp_[i] = 255.0f * static_cast<float>(std::pow(static_cast<double>(i) / Range, 1.0 / Gamma));
    }

    // L in 0..100, a and b as they are.
    void Put(std::uint8_t* rgb, float l, float a, float b) const {
        float y, cby;
        if (l < 8.856f) {
            y = l * y0_ / 903.292f;
            cby = 7.787f * (y / y0_) + 16.0f / 116.0f;
        } else {
            cby = (l + 16.0f) / 116.0f;
            y = y0_ * cby * cby * cby;
        }
        float t = a / 500.0f + cby;
        const float x = t < 0.2069f ? x0_ * (t - 0.13793f) / 7.787f : x0_ * t * t * t;
        t = cby - b / 200.0f;
        const float z = t < 0.2069f ? z0_ * (t - 0.13793f) / 7.787f : z0_ * t * t * t;
        rgb[0] = Level(3.2410f * x + -1.5374f * y + -0.4986f * z);
        rgb[1] = Level(-0.9692f * x + 1.8760f * y + 0.0416f * z);
        rgb[2] = Level(0.0556f * x + -0.2040f * y + 1.0570f * z);
    }

private:
    static constexpr int Range = 1500;
    static constexpr float DisplayBlack = 1.0f, DisplayWhite = 100.0f;
    static constexpr double Gamma = 2.4;

    std::uint8_t Level(float luminance) const {
        luminance = std::min(std::max(luminance, DisplayBlack), DisplayWhite);
        const auto i = std::min<std::size_t>(Range, static_cast<std::size_t>((luminance - DisplayBlack) / step_));
        const float v = ramp_[i];
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(v + 0.5f), 255));
    }

    float x0_ = 0, y0_ = 0, z0_ = 0, step_ = 1;
    std::array<float, Range + 1> ramp_{};
};

}  // namespace imgwork::convert
