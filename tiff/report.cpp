#include <cstdarg>
#include <cstdio>

#include "tiff/imgwork.h"

namespace imgwork {

void DefaultReporter(const char* message) {
    std::fprintf(stderr, "(IMGWORK v%d.%d.%d) %s\n", 1, 30, 0, message);
}

void ImgContext::ResetForOpen() {
    readError = 0;
    tagimgCount = 0;
    outputMask = 0;
    whiteRunByte = 0;
    blackRunByte = 0;
    ccittLsbFirst = false;
    lzwTable.reset();
    huffman.reset();
    strip = StripState{};
}

static void Deliver(ImgContext& ctx, const char* format, std::va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    if (ctx.reporter) ctx.reporter(text);
}

void Report(ImgContext& ctx, Msg message, ...) {
    std::va_list args;
    va_start(args, message);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    Deliver(ctx, Text(message, ctx.charset), args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    va_end(args);
}

void ReportText(ImgContext& ctx, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    Deliver(ctx, format, args);
    va_end(args);
}

void TagReleaser::operator()(TAGIMG* record) const {
    if (record == nullptr) return;
    if (record->owner != nullptr) --record->owner->tagimgCount;
    delete record;
}

void FreeTag(TagPtr record) { record.reset(); }

}  // namespace imgwork
