#include <cstdarg>
#include <cstdio>

#include <new>

#include "tiff/imgwork.h"

namespace imgwork {

void DefaultReporter(const char* message) {
    std::fprintf(stderr, "(IMGWORK v%u.%u.%u) %s\n", VersionMajor, VersionMinor, VersionPatch, message);
}

namespace {

template <class Value>
void Deliver(ImgContext& ctx, const char* format, Value value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    if (ctx.reporter) ctx.reporter(text);
}

}  // namespace

static void DeliverList(ImgContext& ctx, const char* format, std::va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    if (ctx.reporter) ctx.reporter(text);
}

void Report(ImgContext& ctx, MessageOf<Msg, Placeholder::None> message) {
    Deliver(ctx, "%s", Text(message.id, ctx.charset));
}

void Report(ImgContext& ctx, MessageOf<Msg, Placeholder::String> message, const char* value) {
    Deliver(ctx, Text(message.id, ctx.charset), value);
}

void Report(ImgContext& ctx, MessageOf<Msg, Placeholder::HexLong> message, unsigned long value) {
    Deliver(ctx, Text(message.id, ctx.charset), value);
}

void ReportText(ImgContext& ctx, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    DeliverList(ctx, format, args);
    va_end(args);
}

void TagReleaser::operator()(TAGIMG* record) const {
    if (record == nullptr) return;
    if (record->owner != nullptr) --record->owner->tagimgCount;
    delete record;
}

void FreeTag(TagPtr record) { record.reset(); }

}  // namespace imgwork
