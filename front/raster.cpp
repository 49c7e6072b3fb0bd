#include "front/raster.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pixfeed {

RasterStream::~RasterStream() { Close(); }

bool RasterStream::Create(const std::string& path) { return output_.Open(path) && Opened(); }

bool RasterStream::CreateOnStandardOutput() { return output_.OpenStandardOutput() && Opened(); }

bool RasterStream::Opened() {
    fd_ = output_.fd();
    // Without the buffer every write simply goes straight out.
    buffer_.reset(bufferSize_ > 0 ? new (std::nothrow) std::uint8_t[bufferSize_] : nullptr);
    capacity_ = buffer_ ? bufferSize_ : 0;
    used_ = 0;
    failed_ = false;
    error_ = 0;
    return true;
}

bool RasterStream::WriteOut(const void* data, std::size_t bytes) {
    errno = 0;
    if (!imgwork::WriteFully(fd_, data, bytes)) Failed(errno != 0 ? errno : EIO);
    return !failed_;
}

void RasterStream::Failed(int error) {
    failed_ = true;
    if (error_ == 0) error_ = error;
}

bool RasterStream::HasRoomFor(std::uint64_t bytes) {
    if (output_.HasRoomFor(bytes)) return true;
    Failed(output_.WithinSizeLimit(bytes) ? ENOSPC : EFBIG);
    return false;
}

std::size_t RasterStream::Write(const void* data, std::size_t size, std::size_t count) {
    if (fd_ < 0 || count == 0 || size == 0 || failed_) return 0;
    if (count > SIZE_MAX / size) return 0;
    const std::size_t bytes = size * count;
    if (bytes > capacity_ - used_) {
        if (!Flush()) return 0;
        // A block as large as the buffer gains nothing from a copy.
        if (bytes >= capacity_) return WriteOut(data, bytes) ? count : 0;
    }
    std::memcpy(buffer_.get() + used_, data, bytes);
    used_ += bytes;
    return count;
}

std::uint8_t* RasterStream::Claim(std::size_t bytes) {
    if (fd_ < 0 || failed_ || bytes == 0 || bytes > capacity_) return nullptr;
    if (bytes > capacity_ - used_ && !Flush()) return nullptr;
    return buffer_.get() + used_;
}

bool RasterStream::Flush() {
    if (fd_ < 0 || failed_) return false;
    const std::size_t pending = used_;
    used_ = 0;
    return pending == 0 || WriteOut(buffer_.get(), pending);
}

bool RasterStream::Close() {
    if (fd_ < 0) return true;
    const bool flushed = Flush();
    errno = 0;
    const bool closed = imgwork::CloseDescriptor(fd_);
    if (!closed) Failed(errno != 0 ? errno : EIO);
    fd_ = -1;
    buffer_.reset();
    capacity_ = used_ = 0;
    return flushed && closed;
}

bool RasterStream::Commit() {
    if (!Close()) return false;
    errno = 0;
    if (output_.Commit()) return true;
    Failed(errno != 0 ? errno : EIO);
    return false;
}

namespace {

// Twice each weight as a fraction of 2^16, with the half to round: for every byte this
// is the integer part of 2 v w + 1/2 formed exactly, so no floating point is needed.
constexpr std::uint32_t RedWeight = 39189;
constexpr std::uint32_t GreenWeight = 76937;
constexpr std::uint32_t BlueWeight = 14943;
constexpr std::uint32_t WeightRounding = 32764;

constexpr std::array<std::int16_t, 256> WeightTable(std::uint32_t weight) {
    std::array<std::int16_t, 256> table{};
    for (std::uint32_t v = 0; v < 256; ++v) table[v] = static_cast<std::int16_t>((v * weight + WeightRounding) >> 16);
    return table;
}

}  // namespace

GreyTables BuildGreyTables() {
    GreyTables tables;
    tables.red = WeightTable(RedWeight);
    tables.green = WeightTable(GreenWeight);
    tables.blue = WeightTable(BlueWeight);
    return tables;
}

int WriteRgbRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t, std::int32_t pixelCount) {
    return static_cast<int>(target.file.Write(outBuff, 3, static_cast<std::size_t>(pixelCount)));
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Byte lanes of one component of 16 pixels, taken from each of the three 16-byte loads
// that hold them; 0x80 clears the lane.
constexpr std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> ComponentLanes = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> lanes{};
    for (int c = 0; c < 3; ++c)
        for (int part = 0; part < 3; ++part)
            for (int lane = 0; lane < 16; ++lane) {
                const int index = 3 * lane + c;
                lanes[c][part][lane] = static_cast<std::int8_t>(index / 16 == part ? index % 16 : 0x80);
            }
    return lanes;
}();

__attribute__((target("ssse3"))) inline __m128i Component(__m128i a, __m128i b, __m128i c, int component) {
    const auto& lanes = ComponentLanes[component];
    const auto mask = [&](int part) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[part].data())); };
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask(0)), _mm_shuffle_epi8(b, mask(1))),
                        _mm_shuffle_epi8(c, mask(2)));
}

// (v weight + 32764) >> 16 for 16-bit lanes and a weight below 2^16: the high half of
// the product, plus one where the low half and the rounding carry into it.
__attribute__((target("ssse3"))) inline __m128i WeightedTerm(__m128i v, std::uint16_t weight) {
    const __m128i w = _mm_set1_epi16(static_cast<std::int16_t>(weight));
    const __m128i high = _mm_mulhi_epu16(v, w);
    const __m128i low = _mm_mullo_epi16(v, w);
    // low + rounding carries when low >= 2^16 - rounding, that is when low + rounding - 1
    // saturates.
    const __m128i saturated = _mm_adds_epu16(low, _mm_set1_epi16(static_cast<std::int16_t>(WeightRounding - 1)));
    const __m128i carry = _mm_cmpeq_epi16(saturated, _mm_set1_epi16(-1));
    return _mm_sub_epi16(high, carry);
}

__attribute__((target("ssse3"))) inline __m128i GreyOf(__m128i r, __m128i g, __m128i b) {
    // Green's weight is 2^16 + 11401: the value itself plus the smaller term.
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(WeightedTerm(r, RedWeight), WeightedTerm(b, BlueWeight)),
                                      _mm_add_epi16(g, WeightedTerm(g, GreenWeight - 65536)));
    return _mm_srli_epi16(sum, 1);
}

// The grey values (or with Grey false the first bytes) of the entries of the first
// count - count % 16 pixels; returns how many were done.
template <bool Grey>
__attribute__((target("ssse3"))) std::int32_t Blocks(const std::uint8_t* in, std::int32_t count, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const std::uint8_t* p = in + 3 * static_cast<std::size_t>(i);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i r = Component(a, b, c, 0);
        if constexpr (Grey) {
            const __m128i g = Component(a, b, c, 1), bl = Component(a, b, c, 2);
            const __m128i low = GreyOf(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(bl, zero));
            const __m128i high = GreyOf(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(bl, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
        }
    }
    return i;
}
#else
template <bool Grey>
std::int32_t Blocks(const std::uint8_t*, std::int32_t, std::uint8_t*) { return 0; }
#endif

}  // namespace

namespace {

// A row of one byte a pixel made in the stream's room (claimed) or in the work buffer.
int Hand(RasterStream& file, const std::uint8_t* out, const std::uint8_t* claimed, std::int32_t pixelCount) {
    const auto bytes = static_cast<std::size_t>(pixelCount);
    if (claimed == nullptr) return static_cast<int>(file.Write(out, 1, bytes));
    file.Advance(bytes);
    return pixelCount;
}

}  // namespace

int WriteGreyRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t, std::int32_t pixelCount) {
    std::uint8_t* const claimed = target.file.Claim(static_cast<std::size_t>(pixelCount));
    std::uint8_t* out = claimed != nullptr ? claimed : target.workBuff;
    const GreyTables& grey = target.grey;
    // Sixteen pixels at a time where the processor can; the same sums, so the same bytes.
    std::int32_t i = imgwork::CpuHasSsse3() ? Blocks<true>(outBuff, pixelCount, out) : 0;
    for (; i < pixelCount; ++i) {
        const std::uint8_t* p = outBuff + 3 * i;
        out[i] = static_cast<std::uint8_t>(grey.Grey(p[0], p[1], p[2]));
    }
    return Hand(target.file, out, claimed, pixelCount);
}

int WriteIndexRow(WriteTarget& target, const std::uint8_t* outBuff, std::int32_t, std::int32_t pixelCount) {
    std::uint8_t* const claimed = target.file.Claim(static_cast<std::size_t>(pixelCount));
    std::uint8_t* out = claimed != nullptr ? claimed : target.workBuff;
    std::int32_t i = imgwork::CpuHasSsse3() ? Blocks<false>(outBuff, pixelCount, out) : 0;
    for (; i < pixelCount; ++i) out[i] = outBuff[3 * i];
    return Hand(target.file, out, claimed, pixelCount);
}

std::size_t WriteRasterHeader(RasterStream& file, std::uint16_t width, std::uint16_t height,
                              std::uint16_t depth) {
    std::uint8_t header[RasterHeaderSize] = {'M', 'X', '2', '1', '0', 'K'};
    const std::uint16_t words[3] = {width, height, depth};
    for (int i = 0; i < 3; ++i) {
        header[6 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        header[7 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return file.Write(header, RasterHeaderSize, 1);
}

int WritePalette(const imgwork::TIFFIMG& handle, RasterStream& file) {
    std::array<std::uint8_t, 3 * PaletteEntries> block{};
    // No more entries than the block holds or the colour table has.
    std::size_t entries = handle.bitsPerSample >= 8 ? PaletteEntries : std::size_t{1} << handle.bitsPerSample;
    entries = std::min({entries, handle.clutRed.size(), handle.clutGreen.size(), handle.clutBlue.size()});
    for (std::size_t e = 0; e < entries; ++e) {
        block[3 * e] = static_cast<std::uint8_t>(handle.clutRed[e] & 0xFF);
        block[3 * e + 1] = static_cast<std::uint8_t>(handle.clutGreen[e] & 0xFF);
        block[3 * e + 2] = static_cast<std::uint8_t>(handle.clutBlue[e] & 0xFF);
    }
    // Written out at once: a palette that cannot be stored fails here, not rows later.
    return file.Write(block.data(), 3, PaletteEntries) == PaletteEntries && file.Flush() ? 0 : -1;
}

}  // namespace pixfeed
