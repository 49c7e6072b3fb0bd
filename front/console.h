// Where the run's texts go: messages and the description to standard output, the
// progress bar to standard error, in the console's encoding.
#pragma once

#include <cstdio>

#include "front/texts.h"
#include "tiff/messages.h"

namespace pixfeed {

// Code page 932 unless PIXFEED_CHARSET is exactly "UTF-8".
imgwork::Charset CharsetFromEnvironment();

class Console {
public:
    Console(imgwork::Charset charset, std::FILE* out, std::FILE* err)
        : charset_(charset), out_(out), err_(err) {}

    imgwork::Charset charset() const { return charset_; }
    std::FILE* err() const { return err_; }

    // A text of the front's own that is the same in every encoding.
    void Print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // A message in the console's encoding; one with a number takes it.
    void Say(PlainText message);
    void Say(NumberText message, int value);
    void LineEnd() { std::fputc('\n', out_); }
    // Standard output is buffered; the bar on standard error must come after it.
    void Flush() { std::fflush(out_); }

private:
    imgwork::Charset charset_;
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace pixfeed
