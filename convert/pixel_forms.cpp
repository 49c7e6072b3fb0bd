// Sample kinds, odd depths, extra samples, deep palettes, YCbCr and CIE L*a*b*: what the
// chunk reader makes of them, decided once from the tags, then applied row by row.
#include "convert/pixel_forms.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "codec/codec.h"
#include "strip/chunks.h"
#include "strip/decoder_state.h"
#include "strip/entry_values.h"
#include "tiff/imgwork.h"

namespace imgwork {

namespace {

// A flag of the image's codec; false for a compression without one.
bool CodecFlag(const TIFFIMG& h, bool Codec::*flag) {
    const Codec* codec = CompressionRowOf(h.compression).codec;
    return codec != nullptr && codec->*flag;
}

constexpr std::uint16_t TagWhitePoint = 318, TagYCbCrCoefficients = 529, TagYCbCrSubSampling = 530,
                        TagReferenceBlackWhite = 532, TagSMinSampleValue = 340, TagSMaxSampleValue = 341;
constexpr std::uint16_t PhotometricIccLab = 9, PhotometricItuLab = 10;
constexpr std::uint32_t FormatUnsigned = 1, FormatSigned = 2, FormatFloat = 3, FormatVoid = 4;
constexpr std::uint32_t ExtraAssociated = 1, ExtraUnassociated = 2;
constexpr unsigned MaxPaletteBits = 16;
constexpr int FloatPredictor = 3;

bool Refuse(TIFFIMG& h, const char* why) {
    Report(*h.ctx, Msg::LayoutUnsupported);
    ReportText(*h.ctx, "%s", why);
    return false;
}

bool IsLab(std::uint16_t photometric) {
    return photometric == PhotometricCieLab || photometric == PhotometricIccLab || photometric == PhotometricItuLab;
}

// The values of a SHORT or LONG tag, none when it is absent or unreadable.
std::vector<std::uint32_t> NumbersOf(TIFFIMG& h, std::uint16_t tag) {
    std::vector<std::uint32_t> values;
    if (FindTag(h, tag) == nullptr) return values;
    TagPtr record = GetTag(h, tag);
    if (record && record->type != TypeRational) values = record->values;
    FreeTag(std::move(record));
    return values;
}

// The values of a RATIONAL tag as floats; false when it is absent or has fewer than n.
// Whole numbers count as the rationals they stand for, as libtiff reads them.
bool RationalsOf(TIFFIMG& h, std::uint16_t tag, float* out, std::size_t n) {
    const IfdEntry* e = FindTag(h, tag);
    if (e == nullptr || (e->type != TypeRational && e->type != TypeShort && e->type != TypeLong)) return false;
    const std::size_t per = e->type == TypeRational ? 2 : 1;
    TagPtr record = GetTag(h, tag);
    const bool found = record && record->values.size() >= per * n;
    if (found)
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t d = per == 2 ? record->values[2 * i + 1] : 1;
            out[i] = d == 0 ? 0.0f : static_cast<float>(static_cast<double>(record->values[per * i]) / d);
        }
    FreeTag(std::move(record));
    return found;
}

// The first value of SMinSampleValue or SMaxSampleValue, of whatever numeric type.
bool FirstRealOf(TIFFIMG& h, std::uint16_t tag, double& out) {
    const IfdEntry* e = FindTag(h, tag);
    if (e == nullptr || e->count == 0) return false;
    unsigned size;
    switch (e->type) {
        case TypeShort: case TypeSShort: size = 2; break;
        case TypeLong: case TypeSLong: case TypeFloat: size = 4; break;
        case TypeDouble: size = 8; break;
        default: return false;
    }
    std::uint64_t v = e->value;
    if (e->inlineValues == 0) {
        std::uint8_t raw[8];
        FileHandle& file = h.fileHandle;
        if (e->value > file.Size() || file.Size() - e->value < size ||
            file.Seek(e->value) != static_cast<std::int64_t>(e->value) || file.Read(raw, size) != size)
            return false;
        v = 0;
        for (unsigned k = 0; k < size; ++k) v |= std::uint64_t{raw[k]} << (h.byteOrder != 0 ? 8 * (size - 1 - k) : 8 * k);
    } else if (size == 8) {
        return false;
    } else if (size == 2) {
        v &= 0xFFFF;
    }
    switch (e->type) {
        case TypeShort: case TypeLong: out = static_cast<double>(v); break;
        case TypeSShort: out = static_cast<std::int16_t>(v); break;
        case TypeSLong: out = static_cast<std::int32_t>(v); break;
        case TypeFloat: out = std::bit_cast<float>(static_cast<std::uint32_t>(v)); break;
        default: out = std::bit_cast<double>(v); break;
    }
    return true;
}

// The one SampleFormat of all samples; 0 when they differ.
std::uint32_t SampleFormatOf(TIFFIMG& h) {
    const std::vector<std::uint32_t> formats = NumbersOf(h, TagSampleFormat);
    if (formats.empty()) return FormatUnsigned;
    const std::uint32_t first = formats[0] == FormatVoid ? FormatUnsigned : formats[0];
    for (std::uint32_t f : formats)
        if ((f == FormatVoid ? FormatUnsigned : f) != first) return 0;
    return first;
}

// Colour samples of a pixel before its extra samples.
unsigned ColourSamplesOf(const TIFFIMG& h, std::size_t extras) {
    const unsigned samples = h.samplesPerPixel;
    if (FindTag(h, TagExtraSamples) != nullptr) return samples > extras ? static_cast<unsigned>(samples - extras) : 0;
    switch (h.photometric) {
        case PhotometricWhiteIsZero: case PhotometricBlackIsZero: case PhotometricPalette: return std::min(samples, 1u);
        case PhotometricSeparated: return std::min(samples, 4u);
        default: return std::min(samples, 3u);
    }
}

// Predictor 3 where the compression has predictors (others ignore the tag).
bool HasFloatPredictor(const TIFFIMG& h) {
    const IfdEntry* p = FindTag(h, TagPredictor);
    return p != nullptr && (p->value & 0xFFFF) == FloatPredictor && CodecFlag(h, &Codec::predictor);
}

bool IsClassicDepth(unsigned bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Reads the palette's 3 x 2^bits values, each cut to its upper 8 bits as the palette
// classes take them.
bool LoadDeepMap(TIFFIMG& h, PixelShape& shape) {
    const IfdEntry* e = FindTag(h, TagColorMap);
    if (e == nullptr) {
        Report(*h.ctx, Msg::ColorMapMissing);
        return false;
    }
    const std::uint32_t n = std::uint32_t{1} << shape.bits;
    const std::uint64_t size = h.fileHandle.Size();
    if (e->type != TypeShort || e->count < 3 * n || e->inlineValues != 0 || e->value > size ||
        std::uint64_t{6} * n > size - e->value) {
        Report(*h.ctx, Msg::ColorMapTruncated);
        return false;
    }
    if (!TryAssign(shape.map, std::size_t{3} * n, std::uint8_t{0})) {
        Report(*h.ctx, Msg::ColorMapBufferShort);
        return false;
    }
    std::uint8_t* map = shape.map.data();
    return ReadEntryValues(h, *e, 0, 3 * n, [&](std::uint32_t i, std::uint64_t v) {
        map[std::size_t{i % n} * 3 + i / n] = static_cast<std::uint8_t>((v & 0xFFFF) >> 8);
        return true;
    });
}

// The ExtraSamples meaning of the first alpha, and its place among the extra samples.
std::optional<std::pair<std::uint32_t, unsigned>> FirstAlpha(const std::vector<std::uint32_t>& extras) {
    for (unsigned i = 0; i < extras.size(); ++i)
        if (extras[i] == ExtraAssociated || extras[i] == ExtraUnassociated) return std::pair{extras[i], i};
    return std::nullopt;
}

// Values of a bit stream, first bit highest, or of 16-bit numbers.
class IndexReader {
public:
    IndexReader(const std::uint8_t* src, unsigned bits, bool bigEndian) : src_(src), bits_(bits), big_(bigEndian) {}
    std::uint32_t Next() {
        if (bits_ == 16) {
            const std::uint32_t v = big_ ? (std::uint32_t{src_[0]} << 8 | src_[1]) : (std::uint32_t{src_[1]} << 8 | src_[0]);
            src_ += 2;
            return v;
        }
        if (bits_ == 8) return *src_++;
        while (heldBits_ < bits_) {
            held_ = held_ << 8 | *src_++;
            heldBits_ += 8;
        }
        heldBits_ -= bits_;
        return static_cast<std::uint32_t>(held_ >> heldBits_) & ((1u << bits_) - 1);
    }

private:
    const std::uint8_t* src_;
    unsigned bits_;
    bool big_;
    std::uint32_t held_ = 0;
    unsigned heldBits_ = 0;
};

std::uint32_t Load16(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? (std::uint32_t{p[0]} << 8 | p[1]) : (std::uint32_t{p[1]} << 8 | p[0]);
}

}  // namespace

void UndoFloatPredictor(std::uint8_t* row, std::size_t count, unsigned bytes, unsigned samples, std::uint8_t* scratch) {
    const std::size_t n = count * bytes;
    if (n == 0) return;
    for (std::size_t i = samples; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - samples]);
    std::memcpy(scratch, row, n);
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned b = 0; b < bytes; ++b) row[i * bytes + b] = scratch[b * count + i];
}

std::uint64_t PixelShape::RowBytes(std::uint64_t width) const {
    if (form == PixelForm::YCbCr && (subH > 1 || subV > 1))
        return (width + subH - 1) / subH * (std::uint64_t{subH} * subV + 2);
    return (width * fileSamples * bits + 7) / 8;
}

void PixelShape::Run(const SampleNarrower& narrower, const std::uint8_t* src, std::uint32_t cols, std::uint8_t* out,
                     std::size_t stride, unsigned rows, std::uint8_t* scratch) const {
    switch (form) {
        case PixelForm::Samples: {
            if (keepsAll) {
                narrower.Run(src, std::size_t{cols} * fileSamples, out, 1);
                return;
            }
            narrower.Run(src, std::size_t{cols} * fileSamples, scratch, 1);
            for (std::uint32_t x = 0; x < cols; ++x)
                for (unsigned k = 0; k < outSamples; ++k)
                    out[std::size_t{x} * outSamples + k] = scratch[std::size_t{x} * fileSamples + keep[k]];
            return;
        }
        case PixelForm::Palette: {
            IndexReader indices(src, bits, bigEndian);
            for (std::uint32_t x = 0; x < cols; ++x) std::memcpy(out + std::size_t{x} * 3, &map[std::size_t{indices.Next()} * 3], 3);
            return;
        }
        case PixelForm::YCbCr: {
            if (subH == 1 && subV == 1) {
                for (std::uint32_t x = 0; x < cols; ++x) {
                    const std::uint8_t* p = src + std::size_t{x} * fileSamples;
                    std::uint8_t* o = out + std::size_t{x} * outSamples;
                    ycbcr.Put(o, p[0], p[1], p[2]);
                    if (alphaAt != NoSlot) o[3] = p[alphaAt];
                }
                return;
            }
            const unsigned block = subH * subV;
            for (std::uint32_t bx = 0; bx * subH < cols; ++bx) {
                const std::uint8_t* b = src + std::size_t{bx} * (block + 2);
                const unsigned cb = b[block], cr = b[block + 1];
                for (unsigned j = 0; j < rows; ++j)
                    for (unsigned i = 0; i < subH && bx * subH + i < cols; ++i)
                        ycbcr.Put(out + j * stride + (std::size_t{bx} * subH + i) * 3, b[j * subH + i], cb, cr);
            }
            return;
        }
        case PixelForm::CieLab: {
            for (std::uint32_t x = 0; x < cols; ++x) {
                std::uint8_t* o = out + std::size_t{x} * outSamples;
                float l = 0, a = 0, b = 0;
                unsigned alpha = 0;
                if (bits == 8) {
                    const std::uint8_t* p = src + std::size_t{x} * fileSamples;
                    l = static_cast<float>(p[0]) * 100.0f / 255.0f;
                    switch (lab) {
                        case LabCoding::Cie: a = static_cast<std::int8_t>(p[1]); b = static_cast<std::int8_t>(p[2]); break;
                        case LabCoding::Icc: a = static_cast<float>(p[1]) - 128.0f; b = static_cast<float>(p[2]) - 128.0f; break;
                        case LabCoding::Itu:
                            a = -85.0f + static_cast<float>(p[1]) * 170.0f / 255.0f;
                            b = -75.0f + static_cast<float>(p[2]) * 200.0f / 255.0f;
                            break;
                    }
                    if (alphaAt != NoSlot) alpha = p[alphaAt];
                } else {
                    const std::uint8_t* p = src + std::size_t{x} * fileSamples * 2;
                    const std::uint32_t lv = Load16(p, bigEndian), av = Load16(p + 2, bigEndian), bv = Load16(p + 4, bigEndian);
                    l = static_cast<float>(lv) * 100.0f / 65535.0f;
                    switch (lab) {
                        case LabCoding::Cie:
                            a = static_cast<float>(static_cast<std::int16_t>(av)) / 256.0f;
                            b = static_cast<float>(static_cast<std::int16_t>(bv)) / 256.0f;
                            break;
                        case LabCoding::Icc:
                            a = (static_cast<float>(av) - 32768.0f) / 256.0f;
                            b = (static_cast<float>(bv) - 32768.0f) / 256.0f;
                            break;
                        case LabCoding::Itu:
                            a = -85.0f + static_cast<float>(av) * 170.0f / 65535.0f;
                            b = -75.0f + static_cast<float>(bv) * 200.0f / 65535.0f;
                            break;
                    }
                    if (alphaAt != NoSlot) alpha = NarrowValue(Load16(p + 2 * alphaAt, bigEndian), 16);
                }
                labRgb.Put(o, l, a, b);
                if (alphaAt != NoSlot) o[3] = static_cast<std::uint8_t>(alpha);
            }
            return;
        }
    }
}

bool NeedsPixelShape(TIFFIMG& h) {
    // A codec that puts out samples of its own (SGILog's 8-bit RGB) is not read by the tags.
    if (const Codec* codec = CompressionRowOf(h.compression).codec; codec != nullptr && codec->asDecoded != nullptr)
        return false;
    const unsigned bits = h.bitsPerSample;
    if (SampleFormatOf(h) != FormatUnsigned) return true;
    // Taken only with floats; libtiff refuses it with any other samples.
    if (HasFloatPredictor(h)) return true;
    if (IsLab(h.photometric)) return true;
    if (h.photometric == PhotometricYCbCr) return !CodecFlag(h, &Codec::ycbcrAsRgb);
    const std::vector<std::uint32_t> extras = NumbersOf(h, TagExtraSamples);
    if (extras.size() > 1) return true;
    switch (h.photometric) {
        case PhotometricPalette: return !IsClassicDepth(bits);
        case PhotometricWhiteIsZero: case PhotometricBlackIsZero:
            return bits < 8 && (!IsClassicDepth(bits) || (!extras.empty() && h.samplesPerPixel > 1));
        case PhotometricRgb: return bits < 8 && !(bits == 4 && h.samplesPerPixel == 4);
        case PhotometricSeparated: return bits < 8;
        default: return false;
    }
}

bool SetupYCbCr(TIFFIMG& h, convert::YCbCrToRgb& ycbcr) {
    std::array<float, 3> luma = {0.299f, 0.587f, 0.114f};
    std::array<float, 6> reference = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
    RationalsOf(h, TagYCbCrCoefficients, luma.data(), 3);
    RationalsOf(h, TagReferenceBlackWhite, reference.data(), 6);
    return ycbcr.Setup(luma, reference);
}

bool PlanPixelShape(TIFFIMG& h, ChunkLayout& l) {
    if (!NeedsPixelShape(h)) return true;
    auto shape = std::make_shared<PixelShape>();
    PixelShape& s = *shape;
    s.bits = l.fileBits;
    s.bigEndian = l.bigEndian;
    s.fileSamples = l.pieceSamples;
    const unsigned bits = s.bits;

    const std::uint32_t format = SampleFormatOf(h);
    SampleKind kind = SampleKind::Unsigned;
    if (format == FormatSigned) {
        if (bits < 8 || bits > MaxSampleBits) return Refuse(h, "signed samples of this depth are not read");
        kind = SampleKind::Signed;
    } else if (format == FormatFloat) {
        if (bits != 16 && bits != 24 && bits != 32 && bits != 64)
            return Refuse(h, "floating-point samples of this depth are not read");
        kind = SampleKind::Float;
    } else if (format != FormatUnsigned) {
        return Refuse(h, "this sample format is not read");
    }
    if (bits == 0 || (kind == SampleKind::Unsigned && bits > MaxSampleBits))
        return Refuse(h, "samples of this depth are not read");

    if (HasFloatPredictor(h)) {
        if (kind != SampleKind::Float) return Refuse(h, "the floating-point predictor is read only with floating-point samples");
        l.floatPredictor = true;
        // The predictor leaves the numbers most significant byte first.
        s.bigEndian = true;
        l.bigEndian = true;
    }
    l.kind = kind;
    if (kind == SampleKind::Float) {
        double low = 0.0, high = 1.0;
        const bool hasLow = FirstRealOf(h, TagSMinSampleValue, low);
        const bool hasHigh = FirstRealOf(h, TagSMaxSampleValue, high);
        if (!hasLow) low = 0.0;
        if (!hasHigh) high = 1.0;
        if (!(high > low)) low = 0.0, high = 1.0;
        l.low = low;
        l.high = high;
    }

    const std::vector<std::uint32_t> extras = NumbersOf(h, TagExtraSamples);
    const unsigned colour = ColourSamplesOf(h, extras.size());
    const auto alpha = FirstAlpha(extras);
    const unsigned samples = h.samplesPerPixel;
    const bool planar = l.planes > 1;
    std::uint16_t photometric = h.photometric;
    std::uint32_t alphaMeaning = 0;

    if (h.photometric == PhotometricPalette) {
        if (kind != SampleKind::Unsigned || bits > MaxPaletteBits || colour != 1 || planar)
            return Refuse(h, "palette images of this depth are not read");
        s.form = PixelForm::Palette;
        if (!LoadDeepMap(h, s)) return false;
        s.outSamples = 3;
        photometric = PhotometricRgb;
    } else if (h.photometric == PhotometricYCbCr) {
        std::vector<std::uint32_t> sub = NumbersOf(h, TagYCbCrSubSampling);
        s.subH = sub.size() >= 1 ? sub[0] : 2;
        s.subV = sub.size() >= 2 ? sub[1] : 2;
        const auto valid = [](unsigned v) { return v == 1 || v == 2 || v == 4; };
        if (!valid(s.subH) || !valid(s.subV)) return Refuse(h, "this YCbCr subsampling is not read");
        const bool subsampled = s.subH > 1 || s.subV > 1;
        if (planar) return Refuse(h, subsampled ? "planar YCbCr with subsampling is not read" : "planar YCbCr is not read");
        if (kind != SampleKind::Unsigned || bits != 8 || colour != 3)
            return Refuse(h, "YCbCr other than 8-bit samples is not read");
        if (subsampled && samples != 3) return Refuse(h, "subsampled YCbCr with extra samples is not read");
        if (subsampled && h.rowsPerStrip != 0 && h.rowsPerStrip < h.imageLength && h.rowsPerStrip % s.subV != 0)
            return Refuse(h, "YCbCr strips that split a row of blocks are not read");
        if (subsampled && l.tiled && (l.pieceWidth % s.subH != 0 || l.pieceLength % s.subV != 0))
            return Refuse(h, "YCbCr tiles that split a block are not read");
        if (!SetupYCbCr(h, s.ycbcr)) return Refuse(h, "YCbCrCoefficients or ReferenceBlackWhite cannot be used");
        s.form = PixelForm::YCbCr;
        s.outSamples = 3;
        if (alpha && !subsampled) {
            s.alphaAt = static_cast<std::uint8_t>(colour + alpha->second);
            alphaMeaning = alpha->first;
            s.outSamples = 4;
        }
        l.blockCols = static_cast<std::uint16_t>(s.subH);
        l.blockRows = static_cast<std::uint16_t>(s.subV);
        photometric = PhotometricRgb;
    } else if (IsLab(h.photometric)) {
        if (planar) return Refuse(h, "planar L*a*b* is not read");
        if (kind != SampleKind::Unsigned || (bits != 8 && bits != 16) || colour != 3)
            return Refuse(h, "L*a*b* other than 8- or 16-bit samples is not read");
        // D50, as libtiff defaults it.
        const float sum = 96.4250f + 100.0f + 82.4680f;
        float white[2] = {96.4250f / sum, 100.0f / sum};
        float given[2];
        if (RationalsOf(h, TagWhitePoint, given, 2) && given[1] != 0.0f) white[0] = given[0], white[1] = given[1];
        s.labRgb.Setup(white[0], white[1]);
        s.lab = h.photometric == PhotometricCieLab ? LabCoding::Cie
                : h.photometric == PhotometricIccLab ? LabCoding::Icc
                                                     : LabCoding::Itu;
        s.form = PixelForm::CieLab;
        s.outSamples = 3;
        if (alpha) {
            s.alphaAt = static_cast<std::uint8_t>(colour + alpha->second);
            alphaMeaning = alpha->first;
            s.outSamples = 4;
        }
        photometric = PhotometricRgb;
    } else {
        if (colour == 0 || colour > 4) return Refuse(h, "this count of colour samples is not read");
        unsigned n = 0;
        for (unsigned k = 0; k < colour; ++k) s.keep[n++] = static_cast<std::uint8_t>(k);
        // A separated image's converter has no use for the alpha.
        if (alpha && h.photometric != PhotometricSeparated) {
            s.keep[n++] = static_cast<std::uint8_t>(colour + alpha->second);
            alphaMeaning = alpha->first;
        }
        s.outSamples = static_cast<std::uint16_t>(n);
        s.keepsAll = n == samples;
        for (unsigned k = 0; k < n; ++k) s.keepsAll = s.keepsAll && s.keep[k] == k;
        if (planar) {
            l.planeSlot.fill(NoSlot);
            for (unsigned k = 0; k < n; ++k) l.planeSlot[s.keep[k]] = static_cast<std::uint8_t>(k);
        }
    }
    l.outSamples = s.outSamples;
    l.alphaMeaning = static_cast<std::uint16_t>(alphaMeaning);
    l.extrasOut = alphaMeaning != 0 ? 1 : 0;
    l.rowBits = 8;
    h.photometric = photometric;
    h.samplesPerPixel = s.outSamples;
    l.shape = std::move(shape);
    return true;
}

}  // namespace imgwork
