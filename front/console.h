// Where the run's texts go: messages and the description to standard output (to standard
// error when the raster takes standard output), the progress bar and the reasons of
// failures to standard error, in the console's encoding.
#pragma once

#include <cstdio>
#include <string>

#include "front/texts.h"
#include "tiff/messages.h"

namespace pixfeed {

// Code page 932 unless PIXFEED_CHARSET says UTF-8 (in any case, with or without the hyphen).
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
    // After a failure whose cause the system names: "pixfeed: PATH: reason" on standard
    // error, in the system's words (errno), beside the host's texts.
    void Why(const std::string& path, int error);
    // The same in a reason of the program's own.
    void Why(const std::string& path, const char* reason);
    // Standard output is buffered; the bar on standard error must come after it.
    void Flush() { std::fflush(out_); }

private:
    imgwork::Charset charset_;
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace pixfeed
