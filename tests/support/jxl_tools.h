// JPEG XL strips for the tests, coded by libjxl's cjxl and rendered by its djxl, which
// stand for libjxl as libtiff stands for the other compressions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/tiff_files.h"

namespace testing_support {

inline bool QuietShell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveJxlTools() { return QuietShell("command -v cjxl") && QuietShell("command -v djxl"); }

// A PNM file of 8- or 16-bit samples: grey, grey and alpha, RGB or RGBA.
inline std::string PnmName(std::uint16_t samples) { return samples == 3 ? ".ppm" : samples == 1 ? ".pgm" : ".pam"; }

// PNM's 16-bit samples are big-endian, the tests' the machine's (little-endian).
inline Bytes Swapped16(Bytes bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

inline void WritePnm(const std::string& path, const Bytes& pixels, std::uint32_t width, std::uint32_t rows,
                     std::uint16_t samples, std::uint16_t bits = 8) {
    std::ostringstream head;
    const char* maxval = bits == 16 ? "65535" : "255";
    if (samples == 3) head << "P6\n" << width << " " << rows << "\n" << maxval << "\n";
    else if (samples == 1) head << "P5\n" << width << " " << rows << "\n" << maxval << "\n";
    else
        head << "P7\nWIDTH " << width << "\nHEIGHT " << rows << "\nDEPTH " << samples << "\nMAXVAL " << maxval << "\nTUPLTYPE "
             << (samples == 4 ? "RGB_ALPHA" : "GRAYSCALE_ALPHA") << "\nENDHDR\n";
    std::ofstream out(path, std::ios::binary);
    out << head.str();
    const Bytes stored = bits == 16 ? Swapped16(pixels) : pixels;
    out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
}

struct JxlStrip {
    Bytes coded;      // what cjxl wrote
    Bytes rendered;   // what djxl makes of it: the samples, rows back to back
};

// The rows coded with cjxl's options and rendered back by djxl; empty when a tool failed.
inline JxlStrip CodeWithCjxl(const std::string& dir, const Bytes& pixels, std::uint32_t width, std::uint32_t rows,
                             std::uint16_t samples, const std::string& options, std::uint16_t bits = 8) {
    const std::string in = dir + "/strip" + PnmName(samples), coded = dir + "/strip.jxl",
                      out = dir + "/rendered" + PnmName(samples);
    WritePnm(in, pixels, width, rows, samples, bits);
    JxlStrip strip;
    if (!QuietShell("cjxl '" + in + "' '" + coded + "' " + options) || !QuietShell("djxl '" + coded + "' '" + out + "'"))
        return strip;
    strip.coded = ReadFileBytes(coded);
    const Bytes all = ReadFileBytes(out);
    if (all.size() >= pixels.size()) strip.rendered.assign(all.end() - static_cast<std::ptrdiff_t>(pixels.size()), all.end());
    if (bits == 16) strip.rendered = Swapped16(strip.rendered);
    return strip;
}

}  // namespace testing_support
