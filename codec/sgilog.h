// SGILog decoding of one strip (Compression 34676): LogLuv pixels of 32 bits, or LogL
// pixels of 16, each row as byte planes of runs, most significant plane first. Put out
// as 8-bit RGB (LogLuv) or grey (LogL) through the common display mapping: CCIR 709
// primaries and a gamma of 2.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "codec/codec.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

namespace sgilog {

// Y of a 16-bit LogL value: a sign and 15 bits of log2 Y in 256ths, offset by 64.
inline double LogLToY(unsigned p) {
    const unsigned le = p & 0x7FFF;
    if (le == 0) return 0.0;
    const double y = std::exp(M_LN2 / 256.0 * (le + 0.5) - M_LN2 * 64.0);
    return (p & 0x8000) != 0 ? -y : y;
}

// 0 at or below 0, 255 at or above 1, 256 sqrt(v) between.
inline std::uint8_t Gamma2(double v) {
    if (v <= 0.0) return 0;
    if (v >= 1.0) return 255;
    return static_cast<std::uint8_t>(256.0 * std::sqrt(v));
}

// CIE XYZ, held in floats as the display mapping holds them, to 8-bit RGB.
inline void XyzToRgb(const float (&xyz)[3], std::uint8_t* rgb) {
    const double X = xyz[0], Y = xyz[1], Z = xyz[2];
    rgb[0] = Gamma2(2.690 * X + -1.276 * Y + -0.414 * Z);
    rgb[1] = Gamma2(-1.022 * X + 1.978 * Y + 0.044 * Z);
    rgb[2] = Gamma2(0.061 * X + -0.224 * Y + 1.163 * Z);
}

inline void LogLuvToRgb(std::uint32_t p, std::uint8_t* rgb) {
    const double y = LogLToY(p >> 16);
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    if (y > 0.0) {
        // u' and v' in 410ths; the chromaticity and Y give X and Z.
        const double u = ((p >> 8 & 0xFF) + 0.5) / 410.0;
        const double v = ((p & 0xFF) + 0.5) / 410.0;
        const double s = 1.0 / (6.0 * u - 16.0 * v + 12.0);
        const double x = 9.0 * u * s, yc = 4.0 * v * s;
        xyz[0] = static_cast<float>(x / yc * y);
        xyz[1] = static_cast<float>(y);
        xyz[2] = static_cast<float>((1.0 - x - yc) / yc * y);
    }
    XyzToRgb(xyz, rgb);
}

}  // namespace sgilog

// One row of pixels as the planes put them together.
class SgiLogState {
public:
    // A row for the width; false when memory is short.
    bool Prepare(std::uint16_t width);
    std::uint32_t* Row() const { return row_.get(); }

private:
    std::unique_ptr<std::uint32_t[]> row_;
    std::uint16_t width_ = 0;
};

// Decodes `rows` rows of `width` pixels into sink, LogL when logL (two planes) else LogLuv
// (four). ok when the rows are done or the strip's bytes end between rows, truncated
// when they end inside a row (the row goes out with what it got), sinkFull when the
// sink fills first. A run past the row's end is cut there.
template <class Source, class Sink>
DecodeStatus DecodeSgiLog(SgiLogState& state, Source& source, Sink& sink, std::uint16_t width, std::uint32_t rows,
                          bool logL) {
    std::uint32_t* row = state.Row();
    const int planes = logL ? 2 : 4;
    for (std::uint32_t y = 0; y < rows; ++y) {
        if (sink.Full()) return DecodeStatus::sinkFull;
        DecodeStatus status = DecodeStatus::ok;
        std::fill_n(row, width, 0u);
        for (int plane = planes - 1; plane >= 0 && status == DecodeStatus::ok; --plane) {
            const unsigned shift = 8u * static_cast<unsigned>(plane);
            for (std::uint32_t x = 0; x < width;) {
                const int control = source.NextByte();
                if (control == EndOfData) {
                    status = plane == planes - 1 && x == 0 ? DecodeStatus::ok : DecodeStatus::truncated;
                    if (status == DecodeStatus::ok) return status;
                    break;
                }
                if (control >= 128) {
                    const int value = source.NextByte();
                    if (value == EndOfData) {
                        status = DecodeStatus::truncated;
                        break;
                    }
                    const std::uint32_t bits = static_cast<std::uint32_t>(value) << shift;
                    for (std::uint32_t n = static_cast<std::uint32_t>(control) - 126; n > 0 && x < width; --n)
                        row[x++] |= bits;
                } else {
                    for (int n = control; n > 0; --n) {
                        const int value = source.NextByte();
                        if (value == EndOfData) {
                            status = DecodeStatus::truncated;
                            break;
                        }
                        if (x < width) row[x++] |= static_cast<std::uint32_t>(value) << shift;
                    }
                    if (status != DecodeStatus::ok) break;
                }
            }
        }
        // Out in place: a pixel's bytes out never pass its 32 bits in.
        auto* out = reinterpret_cast<std::uint8_t*>(row);
        if (logL) {
            for (std::uint32_t x = 0; x < width; ++x) out[x] = sgilog::Gamma2(sgilog::LogLToY(row[x]));
            sink.PutBytes(out, width);
        } else {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t p = row[x];
                sgilog::LogLuvToRgb(p, out + 3 * std::size_t{x});
            }
            sink.PutBytes(out, 3 * std::size_t{width});
        }
        if (status != DecodeStatus::ok) return status;
    }
    return DecodeStatus::ok;
}

extern const Codec SgiLogCodec;

}  // namespace imgwork
