// The context's and the handle's own members, where the strip layer's state they hold
// is a complete type.
#include <new>

#include "strip/decoder_state.h"
#include "tiff/imgwork.h"

namespace imgwork {

ImgContext::ImgContext() : work(new (std::nothrow) DecoderState()) {}
ImgContext::~ImgContext() = default;

bool ImgContext::ResetForOpen() {
    readError = 0;
    status = Status::ok;
    lastStrip = DecodeStatus::ok;
    tagimgCount = 0;
    outputMask = 0;
    work.reset();
    work.reset(new (std::nothrow) DecoderState());
    return work != nullptr;
}

TIFFIMG::TIFFIMG() = default;
TIFFIMG::~TIFFIMG() = default;
TIFFIMG::TIFFIMG(TIFFIMG&&) noexcept = default;
TIFFIMG& TIFFIMG::operator=(TIFFIMG&&) noexcept = default;

bool NewStripState(TIFFIMG& handle) {
    handle.stripInfo.reset(new (std::nothrow) StripInfo());
    return handle.stripInfo != nullptr;
}

void ReleaseStripState(TIFFIMG& handle) {
    if (handle.ctx != nullptr) StopStripQueue(*handle.ctx);
    handle.stripInfo.reset();
}

void ReleaseDecoderStates(ImgContext& ctx) {
    if (ctx.work) ctx.work->codecStates.Clear();
}

}  // namespace imgwork
