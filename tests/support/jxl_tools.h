// JPEG XL strips for the tests, coded by libjxl's cjxl and rendered by its djxl, which
// stand for libjxl as libtiff stands for the other compressions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tiff_files.h"

namespace testing_support {

inline bool QuietShell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveJxlTools() { return QuietShell("command -v cjxl") && QuietShell("command -v djxl"); }

// A PNM file of 8-bit samples: grey, grey and alpha, RGB or RGBA.
inline std::string PnmName(std::uint16_t samples) { return samples == 3 ? ".ppm" : samples == 1 ? ".pgm" : ".pam"; }

inline void WritePnm(const std::string& path, const Bytes& pixels, std::uint32_t width, std::uint32_t rows,
                     std::uint16_t samples) {
    std::ostringstream head;
    if (samples == 3) head << "P6\n" << width << " " << rows << "\n255\n";
    else if (samples == 1) head << "P5\n" << width << " " << rows << "\n255\n";
    else
        head << "P7\nWIDTH " << width << "\nHEIGHT " << rows << "\nDEPTH " << samples << "\nMAXVAL 255\nTUPLTYPE "
             << (samples == 4 ? "RGB_ALPHA" : "GRAYSCALE_ALPHA") << "\nENDHDR\n";
    std::ofstream out(path, std::ios::binary);
    out << head.str();
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

struct JxlStrip {
    Bytes coded;      // what cjxl wrote
    Bytes rendered;   // what djxl makes of it: the samples, rows back to back
};

// The rows coded with cjxl's options and rendered back by djxl; empty when a tool failed.
inline JxlStrip CodeWithCjxl(const std::string& dir, const Bytes& pixels, std::uint32_t width, std::uint32_t rows,
                             std::uint16_t samples, const std::string& options) {
    const std::string in = dir + "/strip" + PnmName(samples), coded = dir + "/strip.jxl",
                      out = dir + "/rendered" + PnmName(samples);
    WritePnm(in, pixels, width, rows, samples);
    JxlStrip strip;
    if (!QuietShell("cjxl '" + in + "' '" + coded + "' " + options) || !QuietShell("djxl '" + coded + "' '" + out + "'"))
        return strip;
    strip.coded = ReadFileBytes(coded);
    const Bytes all = ReadFileBytes(out);
    if (all.size() >= pixels.size()) strip.rendered.assign(all.end() - static_cast<std::ptrdiff_t>(pixels.size()), all.end());
    return strip;
}

}  // namespace testing_support
