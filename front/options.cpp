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
