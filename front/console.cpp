#include "front/console.h"

#include <cstdarg>
#include <cstring>

#include "tiff/platform.h"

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

void Console::Say(imgwork::Msg message, ...) {
    std::va_list args;
    va_start(args, message);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    std::vfprintf(out_, imgwork::Text(message, charset_), args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    va_end(args);
}

}  // namespace pixfeed
