// SGILog24 decoding of one strip (Compression 34677): LogLuv pixels of 24 bits stored as
// they stand, most significant byte first: 10 bits of log2 Y in 64ths offset by 12, then
// a 14-bit index of a cell of (u', v') in rows that cover the visible colours. Put out as
// 8-bit RGB through SGILog's display mapping.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "codec/codec.h"
#include "codec/sgilog.h"
#include "strip/byte_io.h"
#include "strip/decode_status.h"

namespace imgwork {

namespace sgilog24 {

// X / Y and Z / Y of an index's cell centre: with Y they give X and Z.
struct Chroma {
    double xPerY;
    double zPerY;
};
inline constexpr std::size_t Indices = 1u << 14;

// The cells' chromaticities, built once at compile time; indices past the last cell are
// the neutral grey.
const std::array<Chroma, Indices>& Chromas();

}  // namespace sgilog24

// The luminance of each log value, and one row of stored pixels.
class SgiLog24State {
public:
    // The table once and a row for the width; false when memory is short.
    bool Prepare(std::uint16_t width);
    std::uint8_t* Row() const { return row_.get(); }
    const std::array<double, 1024>& Luminance() const { return luminance_; }

private:
    std::unique_ptr<std::uint8_t[]> row_;
    std::uint16_t width_ = 0;
    bool tables_ = false;
    std::array<double, 1024> luminance_{};
};

namespace sgilog24 {

// A row of stored pixels to RGB in place: three bytes in, three out.
inline void RowToRgb(const SgiLog24State& state, std::uint8_t* row, std::size_t pixels) {
    const double* luminance = state.Luminance().data();
    const Chroma* chromas = Chromas().data();
    for (std::size_t x = 0; x < pixels; ++x) {
        std::uint8_t* p = row + 3 * x;
        const unsigned v = unsigned{p[0]} << 16 | unsigned{p[1]} << 8 | p[2];
        const double y = luminance[v >> 14];
        const Chroma& c = chromas[v & (Indices - 1)];
        // Black comes out of a zero Y whatever the chromaticity.
        const float xyz[3] = {static_cast<float>(c.xPerY * y), static_cast<float>(y), static_cast<float>(c.zPerY * y)};
        sgilog::XyzToRgb(xyz, p);
    }
}

}  // namespace sgilog24

// Decodes `rows` rows of `width` pixels into sink. ok when the rows are done or the
// strip's bytes end between rows, truncated when they end inside a row (the row goes
// out with black for what it lacks), sinkFull when the sink fills first.
template <class Source, class Sink>
DecodeStatus DecodeSgiLog24(const SgiLog24State& state, Source& source, Sink& sink, std::uint16_t width,
                            std::uint32_t rows) {
    std::uint8_t* row = state.Row();
    const std::size_t rowBytes = 3 * std::size_t{width};
    for (std::uint32_t y = 0; y < rows; ++y) {
        if (sink.Full()) return DecodeStatus::sinkFull;
        bool ended = false;
        const std::size_t got = Gather(source, row, rowBytes, ended);
        if (got == 0) return DecodeStatus::ok;
        std::fill(row + got, row + rowBytes, std::uint8_t{0});
        sgilog24::RowToRgb(state, row, width);
        sink.PutBytes(row, rowBytes);
        if (got < rowBytes) return DecodeStatus::truncated;
    }
    return DecodeStatus::ok;
}

extern const Codec SgiLog24Codec;

}  // namespace imgwork
