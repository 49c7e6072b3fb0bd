#include "front/console.h"

#include <cstdarg>
#include <cstring>

#include "os/platform.h"

namespace pixfeed {

imgwork::Charset CharsetFromEnvironment() {
    const char* value = imgwork::GetEnvironment("PIXFEED_CHARSET");
    return value != nullptr && std::strcmp(value, "UTF-8") == 0 ? imgwork::Charset::Utf8
                                                                 : imgwork::Charset::Cp932;
}

void Console::Print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
}

void Console::Say(PlainText message) { std::fputs(Text(message.id, charset_), out_); }

void Console::Say(NumberText message, int value) { std::fprintf(out_, Text(message.id, charset_), value); }

}  // namespace pixfeed
