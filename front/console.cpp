#include "front/console.h"

#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "os/platform.h"

namespace pixfeed {

imgwork::Charset CharsetFromEnvironment() {
    // Locales spell it utf-8, UTF8 or utf8 as often as UTF-8.
    const char* value = imgwork::GetEnvironment("PIXFEED_CHARSET");
    const bool utf8 = value != nullptr && (strcasecmp(value, "UTF-8") == 0 || strcasecmp(value, "UTF8") == 0);
    return utf8 ? imgwork::Charset::Utf8 : imgwork::Charset::Cp932;
}

void Console::Print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
}

void Console::Why(const std::string& path, int error) { Why(path, std::strerror(error)); }

void Console::Why(const std::string& path, const char* reason) {
    // The host's texts come first where both streams reach one terminal.
    std::fflush(out_);
    std::fprintf(err_, "pixfeed: %s: %s\n", path.c_str(), reason);
}

void Console::Say(PlainText message) { std::fputs(Text(message.id, charset_), out_); }

void Console::Say(NumberText message, int value) { std::fprintf(out_, Text(message.id, charset_), value); }

}  // namespace pixfeed
