#include "codec/ojpeg.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "codec/io.h"
#include "codec/jpeg.h"
#include "convert/colour_spaces.h"
#include "convert/pixel_forms.h"
#include "strip/decoder_state.h"
#include "strip/entry_values.h"

namespace imgwork {

namespace {

constexpr std::uint16_t TagJpegProc = 512, TagJpegRestartInterval = 515, TagJpegQTables = 519,
                        TagJpegDcTables = 520, TagJpegAcTables = 521,
                        TagYCbCrSubSampling = 530;
constexpr std::uint32_t JpegProcLossless = 14;

// JPEG markers.
constexpr std::uint8_t MarkerStart = 0xFF, StartOfImage = 0xD8, EndOfImage = 0xD9, StartOfScan = 0xDA,
                       StartOfFrame = 0xC0, DefineQuant = 0xDB, DefineHuffman = 0xC4, DefineRestart = 0xDD;

// What codecForm holds: 0 (not yet looked at) reads the whole stream.
constexpr std::uint8_t FormRebuilt = 1, FormUnread = 2;

// True when the stream begins a JPEG image and reaches a scan with data after its
// header: a stream of tables and headers alone holds no picture, its scan data lying in
// the strips. Walks the marker segments, each one moving on; lossless tells a frame of
// the lossless process met on the way.
bool ReachesJpegScan(TIFFIMG& h, const StripEntry& stream, bool& lossless) {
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
        // Lossless frames, Huffman or arithmetic coded, sequential or hierarchical.
        lossless = lossless || marker[1] == 0xC3 || marker[1] == 0xC7 || marker[1] == 0xCB || marker[1] == 0xCF;
        if (marker[1] == StartOfScan) return at + 2 + (std::uint32_t{marker[2]} << 8 | marker[3]) < stream.byteCount;
        if (marker[1] == EndOfImage || marker[1] == StartOfImage) return false;
        at += 2 + (std::uint32_t{marker[2]} << 8 | marker[3]);
    }
    return false;
}

// `size` bytes of the file from `at`; false when they are not all there.
bool ReadAt(TIFFIMG& h, std::uint64_t at, std::uint8_t* to, std::size_t size) {
    const std::uint64_t fileSize = h.fileHandle.Size();
    if (at > fileSize || size > fileSize - at) return false;
    return h.fileHandle.Seek(at) == static_cast<std::int64_t>(at) &&
           h.fileHandle.Read(to, size) == static_cast<std::int64_t>(size);
}

// The first value of a tag of one or two values; `absent` when the tag is missing.
std::uint32_t FirstValue(const TIFFIMG& h, std::uint16_t tag, std::uint32_t absent) {
    const IfdEntry* e = FindTag(h, tag);
    return e != nullptr && e->inlineValues != 0 && e->count >= 1 ? InlineValue(*e, 0) : absent;
}

void PutMarker(std::vector<std::uint8_t>& out, std::uint8_t marker, std::size_t length) {
    out.insert(out.end(), {MarkerStart, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length & 0xFF)});
}

// How the stream of each strip is rebuilt: the tables (a JPEG stream's start, its
// quantisation and Huffman tables and restart interval), then per strip a frame and a
// scan header for the strip's size, then the strip's scan data. Every strip is a
// stream of its own, its DC predictions starting afresh, as at a restart marker.
struct OldJpegHeader {
    std::vector<std::uint8_t> tables;
    unsigned components = 0;
    unsigned subH = 1, subV = 1;
    // Each component's quantisation table, and its DC and AC Huffman tables (DC << 4 |
    // AC): numbered as the component itself where the tables come from the tags.
    std::array<std::uint8_t, 3> quantOf{0, 1, 2};
    std::array<std::uint8_t, 3> huffmanOf{0x00, 0x11, 0x22};
};

// The tag's offsets of the image's tables, one per component.
bool TableOffsets(TIFFIMG& h, std::uint16_t tag, unsigned components, std::array<std::uint32_t, 3>& at) {
    const IfdEntry* e = FindTag(h, tag);
    if (e == nullptr || e->count < components) return false;
    return ReadEntryValues(h, *e, components, [&](std::uint32_t i, std::uint64_t v) {
        if (v > UINT32_MAX) return false;
        at[i] = static_cast<std::uint32_t>(v);
        return true;
    });
}

// The tables the JPEGQTables, JPEGDCTables and JPEGACTables tags point at: 64 bytes of
// a quantisation table, 16 counts and their values of a Huffman table, each numbered as
// the component it serves.
bool TablesFromTags(TIFFIMG& h, OldJpegHeader& header) {
    const unsigned n = header.components;
    std::array<std::uint32_t, 3> quant{}, dc{}, ac{};
    if (!TableOffsets(h, TagJpegQTables, n, quant) || !TableOffsets(h, TagJpegDcTables, n, dc) ||
        !TableOffsets(h, TagJpegAcTables, n, ac))
        return false;
    std::vector<std::uint8_t>& out = header.tables;
    std::uint8_t table[16 + 256];
    for (unsigned i = 0; i < n; ++i) {
        if (!ReadAt(h, quant[i], table, 64)) return false;
        PutMarker(out, DefineQuant, 2 + 1 + 64);
        out.push_back(static_cast<std::uint8_t>(i));
        out.insert(out.end(), table, table + 64);
        header.quantOf[i] = static_cast<std::uint8_t>(i);
        header.huffmanOf[i] = static_cast<std::uint8_t>(i << 4 | i);
    }
    for (unsigned kind = 0; kind < 2; ++kind)
        for (unsigned i = 0; i < n; ++i) {
            const std::uint32_t at = (kind == 0 ? dc : ac)[i];
            if (!ReadAt(h, at, table, 16)) return false;
            unsigned values = 0;
            for (unsigned k = 0; k < 16; ++k) values += table[k];
            // No Huffman table codes more than 256 values.
            if (values == 0 || values > 256 || !ReadAt(h, std::uint64_t{at} + 16, table + 16, values)) return false;
            PutMarker(out, DefineHuffman, 2 + 1 + 16 + values);
            out.push_back(static_cast<std::uint8_t>(kind << 4 | i));
            out.insert(out.end(), table, table + 16 + values);
        }
    return true;
}

// What a JPEGInterchangeFormat stream without a scan holds: its quantisation, Huffman
// and restart segments as they stand, and from its frame header the sampling and each
// component's quantisation table.
struct InterchangeHeader {
    std::vector<std::uint8_t> segments;
    bool quant = false, huffman = false, frame = false;
    unsigned subH = 0, subV = 0;
    std::array<std::uint8_t, 3> quantOf{};
    // The Huffman tables of its scan header, where it ends with one.
    bool scan = false;
    std::array<std::uint8_t, 3> huffmanOf{};
};

constexpr std::size_t InterchangeTablesLimit = 64u << 10;

bool ReadInterchange(TIFFIMG& h, const StripEntry& stream, unsigned components, InterchangeHeader& out) {
    std::uint8_t marker[4];
    if (!ReadAt(h, stream.offset, marker, 2) || marker[0] != MarkerStart || marker[1] != StartOfImage) return false;
    std::vector<std::uint8_t> segment;
    std::uint64_t at = 2;
    while (at + 4 <= stream.byteCount) {
        if (!ReadAt(h, stream.offset + at, marker, 4) || marker[0] != MarkerStart) break;
        if (marker[1] == MarkerStart) {
            ++at;
            continue;
        }
        const std::size_t length = std::size_t{marker[2]} << 8 | marker[3];
        if (marker[1] == StartOfScan) {
            std::uint8_t scan[5 + 2 * 3];
            if (ReadAt(h, stream.offset + at, scan, 5 + 2 * components) && scan[4] == components) {
                out.scan = true;
                for (unsigned i = 0; i < components; ++i) out.huffmanOf[i] = scan[6 + 2 * i];
            }
        }
        if (marker[1] == EndOfImage || marker[1] == StartOfScan || length < 2 || at + 2 + length > stream.byteCount)
            break;
        const bool kept = marker[1] == DefineQuant || marker[1] == DefineHuffman || marker[1] == DefineRestart;
        if (kept || marker[1] == StartOfFrame) {
            if (!TryAssign(segment, 2 + length, std::uint8_t{0}) ||
                !ReadAt(h, stream.offset + at, segment.data(), segment.size()))
                return false;
            // Four quantisation and eight Huffman tables take a few KiB; more is no header.
            if (kept && out.segments.size() + segment.size() > InterchangeTablesLimit) return false;
            if (kept) out.segments.insert(out.segments.end(), segment.begin(), segment.end());
            out.quant = out.quant || marker[1] == DefineQuant;
            out.huffman = out.huffman || marker[1] == DefineHuffman;
            if (marker[1] == StartOfFrame && length >= 8 + 3 * components && segment[9] == components) {
                out.frame = true;
                out.subH = segment[11] >> 4;
                out.subV = segment[11] & 15;
                for (unsigned i = 0; i < components; ++i) out.quantOf[i] = segment[10 + 3 * i + 2] & 3;
            }
        }
        at += 2 + length;
    }
    return true;
}

// The first stored piece's offset: a strip's, or a tile's.
bool FirstPieceOffset(TIFFIMG& h, std::uint64_t& offset) {
    const IfdEntry* e = FindTag(h, TagStripOffsets);
    if (e == nullptr) e = FindTag(h, TagTileOffsets);
    if (e == nullptr && h.hasStripOffsets) {
        // A lone offset the directory reader kept as a field.
        offset = h.stripOffset;
        return true;
    }
    if (e == nullptr || e->count == 0) return false;
    return ReadEntryValues(h, *e, 1, [&](std::uint32_t, std::uint64_t v) {
        offset = v + HeaderOffsetOf(h);
        return true;
    });
}

// Where the tables are the file's own, the Huffman tables each component takes, from
// the scan header the first piece begins with (the rest of the interchange stream's
// header); the usual ones (luma's and chroma's) without it.
void HuffmanFromFirstScan(TIFFIMG& h, std::uint64_t first, OldJpegHeader& header) {
    header.huffmanOf = {0x00, 0x11, 0x11};
    std::uint8_t scan[4 + 1 + 2 * 3];
    const std::size_t size = 5 + 2 * header.components;
    if (!ReadAt(h, first, scan, size) || scan[0] != MarkerStart || scan[1] != StartOfScan ||
        scan[4] != header.components)
        return;
    for (unsigned i = 0; i < header.components; ++i) header.huffmanOf[i] = scan[6 + 2 * i];
}

// The rebuilt stream's tables, from the tags or else from JPEGInterchangeFormat; false
// for a file whose shape or tables cannot make one.
bool LoadHeader(TIFFIMG& h, OldJpegHeader& header) {
    // Read before the samples are completed: as CompleteSamples will have them.
    unsigned samples = h.samplesPerPixel != 0 || FindTag(h, TagSamplesPerPixel) != nullptr ? h.samplesPerPixel : 1;
    unsigned bits = h.bitsPerSample;
    if (const IfdEntry* e = FindTag(h, TagBitsPerSample)) {
        if ((e->count & 0xFFFF) != samples) samples = e->count & 0xFFFF;
        if (bits == 0) {
            TagPtr record = GetTag(h, TagBitsPerSample);
            bits = record && !record->values.empty() ? record->values[0] : 1;
            FreeTag(std::move(record));
        }
    }
    if (FirstValue(h, TagJpegProc, 1) != 1 || bits != 8) return false;
    if (samples != 1 && samples != 3) return false;
    if (h.planarConfig > PlanarChunky && samples != 1) return false;
    header.components = samples;
    const auto valid = [](unsigned v) { return v == 1 || v == 2 || v == 4; };

    StripEntry stream;
    InterchangeHeader interchange;
    const bool hasInterchange = JpegInterchangeOf(h, stream);
    std::uint64_t first = 0;
    if (!FirstPieceOffset(h, first)) return false;
    if (hasInterchange) {
        // Strips inside the interchange stream are that stream's bytes, no scans of their own.
        if (first >= stream.offset && first - stream.offset < stream.byteCount) return false;
        if (!ReadInterchange(h, stream, samples, interchange)) return false;
    }
    if (samples == 3 && h.photometric == PhotometricYCbCr) {
        const IfdEntry* e = FindTag(h, TagYCbCrSubSampling);
        header.subH = e != nullptr && e->inlineValues != 0 ? InlineValue(*e, 0) : 2;
        header.subV = e != nullptr && e->inlineValues != 0 && e->count >= 2 ? InlineValue(*e, 1) : 2;
        // The JPEG data's own sampling counts over the tag, as libtiff takes it.
        if (interchange.frame && valid(interchange.subH) && valid(interchange.subV)) {
            header.subH = interchange.subH;
            header.subV = interchange.subV;
        }
        if (!valid(header.subH) || !valid(header.subV)) return false;
    }

    header.tables = {MarkerStart, StartOfImage};
    // An interchange stream with a frame header holds the tables as libtiff takes them;
    // the tags' tables serve otherwise.
    const bool fromInterchange = interchange.quant && interchange.huffman &&
                                 (interchange.frame || FindTag(h, TagJpegQTables) == nullptr);
    if (fromInterchange) {
        header.tables.insert(header.tables.end(), interchange.segments.begin(), interchange.segments.end());
        header.quantOf = interchange.frame ? interchange.quantOf : std::array<std::uint8_t, 3>{0, 1, 1};
        if (interchange.scan)
            header.huffmanOf = interchange.huffmanOf;
        else
            HuffmanFromFirstScan(h, first, header);
    } else if (!TablesFromTags(h, header)) {
        return false;
    }
    if (const std::uint32_t restart = FirstValue(h, TagJpegRestartInterval, 0); restart != 0 && restart <= 0xFFFF) {
        PutMarker(header.tables, DefineRestart, 4);
        header.tables.push_back(static_cast<std::uint8_t>(restart >> 8));
        header.tables.push_back(static_cast<std::uint8_t>(restart & 0xFF));
    }
    return true;
}

bool DetectOldJpeg(TIFFIMG& h) {
    StripEntry stream;
    bool lossless = false;
    const bool whole = JpegInterchangeOf(h, stream) && ReachesJpegScan(h, stream, lossless);
    // libjpeg decodes no lossless JPEG: named so in the refusal.
    if (lossless || FirstValue(h, TagJpegProc, 1) == JpegProcLossless) {
        h.codecForm = OldJpegLosslessForm;
        return false;
    }
    if (whole) return true;
    h.codecForm = FormUnread;
    OldJpegHeader header;
    if (!LoadHeader(h, header)) return false;
    h.codecForm = FormRebuilt;
    return true;
}

const Codec* OldJpegForImage(const Codec& self, const TIFFIMG& image, bool) {
    if (image.codecForm == FormRebuilt) return &RebuiltOldJpegCodec;
    return image.codecForm == 0 ? &self : nullptr;
}

Prepared PrepareOldJpeg(TIFFIMG&, CodecState& state, std::uint16_t) { return PrepareJpegDecompressor(state); }

struct OldJpeg {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeStatusOf(DecodeJpegInterchange(JpegStateIn(*call.state), source, sink, JpegShapeOf(call)));
    }
};

struct RebuiltState final : CodecState {
    JpegState jpeg;
    OldJpegHeader header;
    convert::YCbCrToRgb ycbcr;
    bool loaded = false;
};

CodecStatePtr MakeRebuiltState() { return CodecStatePtr(new (std::nothrow) RebuiltState); }

Prepared PrepareRebuilt(TIFFIMG& h, CodecState& codecState, std::uint16_t) {
    auto& state = static_cast<RebuiltState&>(codecState);
    if (!state.loaded) {
        if (!LoadHeader(h, state.header)) return Prepared::refused;
        if (!SetupYCbCr(h, state.ycbcr)) return Prepared::refused;
        state.loaded = true;
    }
    return state.jpeg.Prepare() ? Prepared::ready : Prepared::memoryShort;
}

// The rebuilt stream: the tables, a frame and a scan header made for the piece, then the
// piece's bytes.
template <class Source>
class RebuiltSource {
public:
    RebuiltSource(const OldJpegHeader& header, std::uint16_t width, std::uint32_t rows, Source& source)
        : header_(header), source_(source) {
        const unsigned n = header.components;
        std::uint8_t* p = frame_.data();
        const auto put = [&](std::initializer_list<unsigned> bytes) {
            for (unsigned b : bytes) *p++ = static_cast<std::uint8_t>(b);
        };
        const unsigned across = width;
        put({MarkerStart, StartOfFrame, 0, 8 + 3 * n, 8, rows >> 8 & 0xFF, rows & 0xFF, across >> 8, across & 0xFF, n});
        for (unsigned i = 0; i < n; ++i)
            put({i + 1, i == 0 ? (header.subH << 4 | header.subV) : 0x11, header.quantOf[i]});
        put({MarkerStart, StartOfScan, 0, 6 + 2 * n, n});
        for (unsigned i = 0; i < n; ++i) put({i + 1, header.huffmanOf[i]});
        put({0, 63, 0});
        frameSize_ = static_cast<std::size_t>(p - frame_.data());
    }

    std::size_t Take(const std::uint8_t*& span, std::size_t max) {
        if (phase_ == 0) Peek();
        const auto serve = [&](const std::uint8_t* from, std::size_t size) {
            const std::size_t n = std::min(size - at_, max);
            span = from + at_;
            at_ += n;
            if (at_ == size) {
                ++phase_;
                at_ = 0;
            }
            return n;
        };
        switch (phase_) {
            case 1: return serve(header_.tables.data(), header_.tables.size());
            case 2: return serve(frame_.data(), frameSize_);
            case 3:
                if (pendingSize_ > 0) return serve(pending_, pendingSize_);
                ++phase_;
                [[fallthrough]];
            default: break;
        }
        while (true) {
            const std::size_t n = source_.Take(span, max);
            if (n == 0 || skip_ < n) {
                span += n == 0 ? 0 : skip_;
                const std::size_t left = n == 0 ? 0 : n - skip_;
                skip_ = 0;
                return left;
            }
            skip_ -= n;
        }
    }

private:
    // A scan header the piece begins with (the first piece's, in files whose interchange
    // stream stops short of it) is passed over: the one made stands for it.
    void Peek() {
        phase_ = 1;
        pendingSize_ = source_.Take(pending_, SIZE_MAX);
        if (pendingSize_ < 4 || pending_[0] != MarkerStart || pending_[1] != StartOfScan) return;
        const std::size_t length = 2 + (std::size_t{pending_[2]} << 8 | pending_[3]);
        const std::size_t now = std::min(length, pendingSize_);
        pending_ += now;
        pendingSize_ -= now;
        skip_ = length - now;
    }

    const OldJpegHeader& header_;
    Source& source_;
    std::array<std::uint8_t, 40> frame_{};
    std::size_t frameSize_ = 0;
    int phase_ = 0;
    std::size_t at_ = 0;
    const std::uint8_t* pending_ = nullptr;
    std::size_t pendingSize_ = 0;
    std::size_t skip_ = 0;
};

struct RebuiltOldJpeg {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        auto& state = StateOf<RebuiltState>(call);
        JpegShape shape = JpegShapeOf(call);
        // Cut to the rows the piece holds: its frame says as much.
        shape.lastStrip = false;
        if (call.image.photometric == PhotometricYCbCr && state.header.components == 3) shape.ycbcr = &state.ycbcr;
        RebuiltSource<Source> rebuilt(state.header, call.piece.width, call.piece.rows, source);
        return DecodeStatusOf(DecodeJpegStrip(state.jpeg, nullptr, 0, rebuilt, sink, shape));
    }
};

}  // namespace

const Codec OldJpegCodec{
    .onShortStream = OnDamage::failStrip,
    .ycbcrAsRgb = true,
    .oneStream = true,
    .expansion = JpegExpansion,
    .makeState = &MakeJpegState,
    .prepare = &PrepareOldJpeg,
    .workerBytes = &JpegWorkerBytes,
    .forImage = &OldJpegForImage,
    .detect = &DetectOldJpeg,
    .decode = MakeDecodeTable<OldJpeg>(),
    .cost = {0.5, 5.0},
};

const Codec RebuiltOldJpegCodec{
    .onShortStream = OnDamage::failStrip,
    .ycbcrAsRgb = true,
    .expansion = JpegExpansion,
    .makeState = &MakeRebuiltState,
    .prepare = &PrepareRebuilt,
    .workerBytes = &JpegWorkerBytes,
    .decode = MakeDecodeTable<RebuiltOldJpeg>(),
    .cost = {0.5, 5.0},
};

}  // namespace imgwork
