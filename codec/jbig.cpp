#include "codec/jbig.h"

extern "C" {
#include <jbig.h>
}

#include "codec/library_parts.h"

namespace imgwork {

namespace {

constexpr std::size_t HeaderBytes = 20;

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

WholeResult JbigState::Decode(std::uint8_t* bie, std::size_t size, const JbigShape& shape) {
    if (!decoder_) decoder_.reset(new (std::nothrow) Decoder);
    if (!decoder_) return WholeResult::memoryShort;
    decoder_->Close();
    if (size < HeaderBytes) return WholeResult::damaged;
    // libtiff writes the BIE's bits reversed under FillOrder 1 and as they are under
    // FillOrder 2; other writers keep them as they are. The header tells which.
    if (!HeaderFits(bie, shape.width)) {
        std::uint8_t head[HeaderBytes];
        for (std::size_t i = 0; i < HeaderBytes; ++i) head[i] = Reversed(bie[i]);
        if (!HeaderFits(head, shape.width)) return WholeResult::wrongShape;
        for (std::size_t i = 0; i < size; ++i) bie[i] = Reversed(bie[i]);
    }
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

const std::uint8_t* JbigState::Image() const { return jbg_dec_getimage(&decoder_->s, 0); }

std::size_t JbigState::ImageBytes() const { return jbg_dec_getsize(&decoder_->s); }

std::uint64_t JbigState::WorkerBytes(std::uint64_t decodedBytes) {
    // The image libjbig holds, its layer below, and the coded strip.
    const std::uint64_t decoded = decodedBytes < DecodedLimit ? decodedBytes : DecodedLimit;
    return decoded * 2 + (std::uint64_t{64} << 10);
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
    .makeState = &MakeLibraryState<JbigState>,
    .workerBytes = &LibraryWorkerBytes<JbigState>,
    .decode = MakeDecodeTable<WholeKernel<JbigState>>(),
};

}  // namespace imgwork
