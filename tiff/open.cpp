// Placeholder until the handle routines land.
#include "tiff/imgwork.h"

namespace imgwork {
ErrorReporter SetReporter(ImgContext& ctx, ErrorReporter reporter) { ctx.reporter = reporter; return reporter; }
TiffHandle TiffOpen(ImgContext&, const char*, std::uint16_t) { return nullptr; }
void TiffClose(TiffHandle) {}
int SetOutputMask(ImgContext& ctx, int value) { int old = ctx.outputMask; if (value != -1) ctx.outputMask = static_cast<std::uint16_t>(value); return old; }
std::uint32_t LibraryVersion() { return LibraryVersionNumber; }
}  // namespace imgwork
