// What the container tests share: a context whose reports are captured, and opening a
// file made of given bytes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/tiff_files.h"
#include "strip/decoder_state.h"
#include "tiff/imgwork.h"

namespace tiff_test {

using testing_support::Bytes;

// A library context that keeps every report instead of printing it.
struct Session {
    imgwork::ImgContext ctx;
    std::vector<std::string> messages;
    testing_support::ScratchDir scratch;

    Session() {
        ctx.reporter = [this](const char* message) { messages.emplace_back(message); };
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string Write(const Bytes& bytes, const std::string& name = "image.tif") {
        const std::string path = scratch.File(name);
        testing_support::WriteFileBytes(path, bytes);
        return path;
    }
    imgwork::TiffHandle Open(const std::string& path) { return imgwork::TiffOpen(ctx, path.c_str(), 1); }
    imgwork::TiffHandle OpenBytes(const Bytes& bytes) { return Open(Write(bytes)); }
};

// A library text as the host reads it.
inline std::string Cp932(imgwork::Msg message) { return imgwork::Text(message, imgwork::Charset::Cp932); }

// Bytes of a little file in one go.
inline Bytes BytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

}  // namespace tiff_test
