#include "codec/jbig.h"

extern "C" {
#include <jbig.h>
#include <jbig85.h>
}

#include "codec/library_parts.h"

namespace imgwork {

namespace {

// The header's order and option bits.
constexpr std::uint8_t OptionVlength = 0x20, OptionTpdon = 0x10, OptionDpon = 0x04, OptionDpPrivate = 0x02;

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint8_t Reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The header: lowest layer 0, one plane (bilevel), a zero byte, then the width.
bool HeaderFits(const std::uint8_t* head, std::uint32_t width) {
    return head[0] == 0 && head[2] == 1 && head[3] == 0 && Big32(head + 4) == width;
}

}  // namespace

struct JbigState::Decoder {
    jbg_dec_state s{};
    bool open = false;
    void Close() {
        if (open) jbg_dec_free(&s);
        open = false;
    }
    ~Decoder() { Close(); }
};

JbigState::JbigState() = default;
JbigState::~JbigState() = default;

WholeResult JbigState::DecodeBie(std::uint8_t* bie, std::size_t size, const JbigShape& shape) {
    if (!decoder_) decoder_.reset(new (std::nothrow) Decoder);
    if (!decoder_) return WholeResult::memoryShort;
    decoder_->Close();
    if (size < HeaderBytes) return WholeResult::damaged;
    // Begin put the header right already.
    if (reversed_)
        for (std::size_t i = HeaderBytes; i < size; ++i) bie[i] = Reversed(bie[i]);
    // A fax's header may give its height only at the end (NEWLEN): that height counts.
    jbg_newlen(bie, size);
    const std::uint32_t width = Big32(bie + 4), height = Big32(bie + 8);
    if (height == 0 || height > shape.rows) return WholeResult::wrongShape;
    jbg_dec_init(&decoder_->s);
    decoder_->open = true;
    jbg_dec_maxsize(&decoder_->s, width, height);
    std::size_t used = 0;
    const int status = jbg_dec_in(&decoder_->s, bie, size, &used);
    if (status == JBG_ENOMEM) return WholeResult::memoryShort;
    if (status != JBG_EOK || jbg_dec_getwidth(&decoder_->s) != width || jbg_dec_getheight(&decoder_->s) > shape.rows)
        return WholeResult::damaged;
    return jbg_dec_getimage(&decoder_->s, 0) != nullptr ? WholeResult::ok : WholeResult::damaged;
}

// The line-by-line decoder: three lines, the bytes fed, and where its lines go.
struct JbigState::Lines {
    jbg85_dec_state s{};
    CodecBlock lineBuffer;
    std::uint8_t feed[FeedBytes];
    std::size_t at = 0, held = 0;
    JbigLines* to = nullptr;
    bool stopped = false;

    // Each line straight to the sink; one the strip has no room for stops the decoder.
    static int LineOut(const jbg85_dec_state*, unsigned char* start, std::size_t len, unsigned long, void* file) {
        Lines& l = *static_cast<Lines*>(file);
        l.stopped = !l.to->Take(start, len);
        return l.stopped ? 1 : 0;
    }
};

JbigStart JbigState::Begin(std::uint8_t* head, std::size_t size, const JbigShape& shape) {
    if (size < HeaderBytes) return JbigStart::damaged;
    // libtiff writes the BIE's bits reversed under FillOrder 1 and as they are under
    // FillOrder 2; other writers keep them as they are. The header tells which.
    reversed_ = !HeaderFits(head, shape.width);
    if (reversed_) {
        std::uint8_t put[HeaderBytes];
        for (std::size_t i = 0; i < HeaderBytes; ++i) put[i] = Reversed(head[i]);
        if (!HeaderFits(put, shape.width)) return JbigStart::wrongShape;
        std::memcpy(head, put, HeaderBytes);
    }
    if (shape.DecodedBytes() <= DecodedLimit) return JbigStart::whole;
    // One layer without a private table of deterministic prediction: the layer order and
    // the prediction of layers that are not there change nothing, and a decoder of one
    // layer takes it once they are cleared.
    const std::uint8_t options = head[19];
    if (head[1] != 0 || ((options & OptionDpon) != 0 && (options & OptionDpPrivate) != 0))
        return JbigStart::beyondMemory;
    const std::uint32_t height = Big32(head + 8);
    if (height == 0 || ((options & OptionVlength) == 0 && height > shape.rows)) return JbigStart::wrongShape;
    head[18] = 0;
    head[19] = static_cast<std::uint8_t>(options & ~(OptionTpdon | OptionDpon));
    if (!lines_) lines_.reset(new (std::nothrow) Lines);
    const std::size_t lineBytes = 3 * ((std::size_t{shape.width} + 7) / 8);
    if (!lines_ || lines_->lineBuffer.Sized(lineBytes) == nullptr) return JbigStart::beyondMemory;
    Lines& l = *lines_;
    jbg85_dec_init(&l.s, l.lineBuffer.Sized(lineBytes), lineBytes, &Lines::LineOut, &l);
    std::memcpy(l.feed, head, HeaderBytes);
    l.at = 0;
    l.held = HeaderBytes;
    l.stopped = false;
    return JbigStart::lines;
}

std::uint8_t* JbigState::FeedArea() { return lines_->feed; }

void JbigState::Fed(std::size_t n) {
    Lines& l = *lines_;
    if (reversed_)
        for (std::size_t i = 0; i < n; ++i) l.feed[i] = Reversed(l.feed[i]);
    l.at = 0;
    l.held = n;
}

JbigLine JbigState::Decode(JbigLines& to, bool last) {
    Lines& l = *lines_;
    l.to = &to;
    while (l.at < l.held) {
        std::size_t used = 0;
        const int status = jbg85_dec_in(&l.s, l.feed + l.at, l.held - l.at, &used);
        l.at += used <= l.held - l.at ? used : l.held - l.at;
        if (l.stopped) return JbigLine::stopped;
        if (status != JBG_EOK && status != JBG_EAGAIN) return JbigLine::damaged;
        if (jbg85_dec_finished(&l.s)) return JbigLine::ended;
    }
    if (jbg85_dec_finished(&l.s)) return JbigLine::ended;
    // A BIE that stops before its last stripe's end is damaged.
    return last ? JbigLine::damaged : JbigLine::needBytes;
}

const std::uint8_t* JbigState::Image() const { return jbg_dec_getimage(&decoder_->s, 0); }

std::size_t JbigState::ImageBytes() const { return jbg_dec_getsize(&decoder_->s); }

std::uint64_t JbigState::WorkerBytes(std::uint64_t decodedBytes) {
    // The image libjbig holds, its layer below, and the coded strip; or three lines and
    // the bytes fed.
    if (decodedBytes > DecodedLimit) return (std::uint64_t{64} << 10) + sizeof(Lines);
    return decodedBytes * 2 + (std::uint64_t{64} << 10);
}

bool JbigState::ShapeOf(const TIFFIMG& image, const StripPiece& piece, Shape& shape) const {
    shape = {piece.width, piece.rows};
    return image.bitsPerSample == 1 && PieceSamples(image) == 1;
}

// The BIE's bit order is told by its header, whatever FillOrder says; a damaged BIE
// gives no rows at all.
const Codec JbigCodec{
    .onDamage = OnDamage::failStrip,
    .appliesFillOrder = true,
    // Unbounded: typical prediction codes a line as the one above it in one decision of
    // the coder's least probability, so a few bytes stand for any number of rows.
    .expansion = {.bounded = false},
    .makeState = &MakeLibraryState<JbigState>,
    .workerBytes = &LibraryWorkerBytes<JbigState>,
    .decode = MakeDecodeTable<WholeKernel<JbigState>>(),
};

}  // namespace imgwork
