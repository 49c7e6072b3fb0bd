// Shared by the strip tests: a library context that keeps its messages, handles over
// files with no directory read, and an environment variable set for one test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/tiff_files.h"
#include "strip/decoder_state.h"
#include "tiff/imgwork.h"

namespace strip_test {

using testing_support::Bytes;

// A context whose reporter keeps the messages (in UTF-8, to compare with the table).
struct Library {
    imgwork::ImgContext ctx;
    std::vector<std::string> messages;
    Library() {
        ctx.charset = imgwork::Charset::Utf8;
        ctx.reporter = [this](const char* m) { messages.emplace_back(m); };
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

inline std::string Text(imgwork::Msg id) { return imgwork::Text(id, imgwork::Charset::Utf8); }

// A handle over the file as DetectClass would leave it, before any field is set.
inline imgwork::TiffHandle BareHandle(Library& lib, const std::string& path) {
    auto handle = std::make_unique<imgwork::TIFFIMG>();
    handle->ctx = &lib.ctx;
    handle->stripInfo = std::make_unique<imgwork::StripInfo>();
    handle->fileHandle.OpenRead(path.c_str());
    return handle;
}

// Little-endian numbers for hand-made files.
inline void Put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Sets (or with nullopt unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The names in the folder that begin with STRIPIMG.
std::vector<std::string> TempFilesIn(const std::string& dir);

enum class Mode { memory, direct, tempFile };
inline void PrintTo(Mode mode, std::ostream* os) {
    *os << (mode == Mode::memory ? "memory" : mode == Mode::direct ? "direct" : "temporary file");
}

struct ReadOutcome {
    int status = 0;              // 0, or -1 when a strip or a row failed
    Mode mode = Mode::memory;
    bool streamed = false;
    std::uint16_t fillOrder = 0; // the handle's after reading, as the file gave it
    std::vector<Bytes> rows;     // the rows handed out, rowBytes each
    std::vector<imgwork::DecodeStatus> strips;   // how each strip read ended (lastStrip)
    imgwork::Status failure = imgwork::Status::ok;   // the context's status at the end
};

// Reads every row of a prepared handle as the conversion driver does: memory, then
// strip by strip and row by row until imageLength rows, then the release.
ReadOutcome ReadAllRows(imgwork::TIFFIMG& handle);

// Opens the file, decides its class, prepares its strips and reads every row; a step
// that refuses is a test failure and leaves status -1.
ReadOutcome ReadThroughLibrary(Library& lib, const std::string& path);

// An uncompressed class R (8-bit RGB) file laid out by hand: the strips of
// rowsPerStrip rows one after another, then LONG offsets and counts. One strip is read
// directly, as class detection decides for such a file.
imgwork::TiffHandle HandMadeRgb(Library& lib, const std::string& path, std::uint16_t width,
                                std::uint16_t length, std::uint32_t rowsPerStrip, const Bytes& pixels);

// HandMadeRgb with pattern pixels in a scratch folder that is also TIFF_TEMP.
struct PatternRgb {
    PatternRgb(std::uint16_t width, std::uint16_t length, std::uint32_t rowsPerStrip)
        : rowBytes(3u * width), pixels(testing_support::PatternBytes(rowBytes * length, width)),
          handle(HandMadeRgb(lib, dir.File("image.bin"), width, length, rowsPerStrip, pixels)) {}
    testing_support::ScratchDir dir;
    ScopedEnv tiffTemp{"TIFF_TEMP", dir.path()};
    Library lib;
    std::size_t rowBytes;
    Bytes pixels;
    imgwork::TiffHandle handle;
};

}  // namespace strip_test
