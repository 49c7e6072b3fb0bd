#include "front/options.h"

#include <cstring>

#include "tiff/imgwork.h"

namespace pixfeed {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal digits, saturated at the largest size a field holds, so that a
// long or huge number asks for "as large as possible" instead of wrapping around.
std::int16_t LeadingNumber(const char* text) {
    std::int32_t value = 0;
    for (const char* p = text; IsDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > MaxRequestedSize) return MaxRequestedSize;
    }
    return static_cast<std::int16_t>(value);
}

void PrintUsage(Console& console) {
    console.Say(FrontMsg::Usage);
    console.LineEnd();
}

// The calls a user tries first; the host never makes them.
bool AsksForHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
           std::strcmp(argument, "--version") == 0;
}

void PrintHelp(Console& console) {
    console.Print("usage: pixfeed MODE INPUT OUTPUT [WIDTH [HEIGHT]] [L] [Pn]\n"
                  "       pixfeed V | --version | --help\n"
                  "  MODE          MX210KC (or a word beginning with it): colour; any other word,\n"
                  "                MX210KM for one: 8-bit grey\n"
                  "  INPUT         the TIFF file; - reads standard input\n"
                  "  OUTPUT        the raster file; - writes standard output, and the texts then\n"
                  "                go to standard error\n"
                  "  WIDTH HEIGHT  shrink the picture into this box, keeping its proportions\n"
                  "  L             24-bit RGB rows in colour mode, whatever the image\n"
                  "  Pn            convert the n-th image of the file (P1 is the first)\n"
                  "pixfeed %s\n",
                  PIXFEED_VERSION);
    PrintVersion(console);
}

}  // namespace

void PrintVersion(Console& console) {
    const std::uint32_t version = imgwork::LibraryVersion();
    console.Print("This software IMGWORK version %d.%d.%03d used.\n", static_cast<int>(version >> 16),
                  static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF));
}

int ParseArguments(int argc, const char* const* argv, RunOptions& options, Console& console) {
    const int given = argc - 1;
    if (given <= 0) {
        console.Say(FrontMsg::PluginNotice);
        console.LineEnd();
        return -1;
    }
    if (given == 1 && (argv[1][0] == 'V' || argv[1][0] == 'v')) {
        PrintVersion(console);
        return -1;
    }
    if (given == 1 && AsksForHelp(argv[1])) {
        PrintHelp(console);
        return 1;
    }
    if (given < 3) {
        PrintUsage(console);
        return -1;
    }
    // A longer path would not fit the record; cutting it short could name another file.
    if (std::strlen(argv[2]) > MaxPathLength || std::strlen(argv[3]) > MaxPathLength) {
        PrintUsage(console);
        return -1;
    }

    options.colourMode = std::strncmp(argv[1], "MX210KC", 7) == 0;
    options.inputPath = argv[2];
    options.outputPath = argv[3];
    options.requestWidth = 0;
    options.requestHeight = 0;

    std::int16_t numbers[3] = {0, 0, 0};
    int numberCount = 0;
    for (int i = 4; i < argc; ++i) {
        const char first = argv[i][0];
        if (IsDigit(first)) {
            if (numberCount < 3) numbers[numberCount++] = LeadingNumber(argv[i]);
        } else if (first == 'L' || first == 'l') {
            options.forceRgb = true;
        } else if (first == 'P' || first == 'p') {
            options.page = LeadingNumber(argv[i] + 1);
        }
    }
    if (numberCount > 0) {
        options.requestWidth = numbers[0];
        options.requestHeight = numberCount > 1 ? numbers[1] : 0;
    }
    return 0;
}

}  // namespace pixfeed
