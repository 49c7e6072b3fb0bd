// The colour lookup table of every class, the inversion table of the separated class
// and the two bytes the CCITT decoders write for white and black runs.
#include <cmath>
#include <new>

#include "tiff/imgwork.h"

namespace imgwork {

namespace {

constexpr std::size_t GammaEntries = 256;
constexpr int LargestClutBits = 8;  // 256 entries; deeper samples get no table

void ReleaseClut(TIFFIMG& h) {
    h.clutRed = {};
    h.clutGreen = {};
    h.clutBlue = {};
}

// Releases the old tables and gives the handle three zero tables of n entries; false
// (reported, the handle left without a CLUT) when memory is short.
bool AllocateClut(TIFFIMG& h, std::size_t n) {
    ReleaseClut(h);
    const std::uint16_t zero = 0;
    if (TryAssign(h.clutRed, n, zero) && TryAssign(h.clutGreen, n, zero) && TryAssign(h.clutBlue, n, zero))
        return true;
    ReleaseClut(h);
    Report(*h.ctx, Msg::ClutMemoryShort);
    Fail(*h.ctx, Status::memoryShort);
    return false;
}

void SetEntry(TIFFIMG& h, std::size_t i, std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
    h.clutRed[i] = red;
    h.clutGreen[i] = green;
    h.clutBlue[i] = blue;
}

bool IsReadable(const TIFFIMG& h) { return (h.openMode & 1) != 0; }

// Intensity of a 3-bit and of a 2-bit level of the Towns 256-colour palette.
std::uint16_t Towns3BitLevel(unsigned k) { return static_cast<std::uint16_t>(k == 0 ? 0 : 32 * k + 31); }
std::uint16_t Towns2BitLevel(unsigned k) { return static_cast<std::uint16_t>(k == 0 ? 0 : 64 * k + 63); }

}  // namespace

int LoadColorMap(TIFFIMG& handle, int redBits, int greenBits, int blueBits) {
    if (!IsReadable(handle)) return 0;
    if (handle.hasColorMap == 0) {
        int bits = redBits;
        if (greenBits < bits) bits = greenBits;
        if (blueBits < bits) bits = blueBits;
        return BuildGreyClut(handle, bits);
    }
    ImgContext& ctx = *handle.ctx;
    ReleaseClut(handle);
    const IfdEntry* entry = FindTag(handle, TagColorMap);
    if (entry == nullptr) {
        Report(ctx, Msg::ColorMapMissing);
        return -1;
    }
    if (entry->count > 0xFFFF || handle.bitsPerSample > LargestClutBits) {
        Report(ctx, Msg::ColorMapCountTooLarge);
        return -1;
    }
    const std::size_t n = std::size_t{1} << handle.bitsPerSample;
    const std::size_t rawSize = 6 * n;
    // A map with fewer values than the samples index would lend the file's next bytes.
    if (entry->count < 3 * n) {
        Report(ctx, Msg::ColorMapTruncated);
        return -1;
    }
    FileHandle& file = handle.fileHandle;
    if (file.Seek(handle.colorMapOffset) != static_cast<std::int64_t>(handle.colorMapOffset)) {
        Report(ctx, Msg::ColorMapUnreachable);
        return -1;
    }
    // A map the file cannot hold is cut short; nothing is allocated for it.
    if (rawSize > file.Size() - handle.colorMapOffset) {
        Report(ctx, Msg::ColorMapTruncated);
        return -1;
    }
    ZeroBlock raw;
    if (!raw.Allocate(rawSize)) {
        Report(ctx, Msg::ColorMapBufferShort);
        Fail(ctx, Status::memoryShort);
        return -1;
    }
    if (file.Read(raw.data(), rawSize) != static_cast<std::int64_t>(rawSize)) {
        Report(ctx, Msg::ColorMapTruncated);
        return -1;
    }
    if (!AllocateClut(handle, n)) return -1;
    // The 16-bit intensities are cut to their upper 8 bits, not rounded. The extended
    // reading takes a map with no value above 255 as written in 8 bits, as libtiff does.
    unsigned shift = 8;
    if (ctx.reading == Reading::Extended) {
        bool eightBit = true;
        for (std::size_t i = 0; i < 3 * n && eightBit; ++i)
            eightBit = SwapWord(ctx, raw.data() + 2 * i, handle.byteOrder) < 256;
        if (eightBit) shift = 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        SetEntry(handle, i, SwapWord(ctx, raw.data() + 2 * i, handle.byteOrder) >> shift,
                 SwapWord(ctx, raw.data() + 2 * n + 2 * i, handle.byteOrder) >> shift,
                 SwapWord(ctx, raw.data() + 4 * n + 2 * i, handle.byteOrder) >> shift);
    }
    return 0;
}

int BuildGreyClut(TIFFIMG& handle, int bits) {
    if (bits < 1 || bits > LargestClutBits) {
        Report(*handle.ctx, Msg::ColorMapCountTooLarge);
        return -1;
    }
    const std::size_t n = std::size_t{1} << bits;
    if (!AllocateClut(handle, n)) return -1;
    for (std::size_t i = 0; i < n; ++i) {
        auto level = static_cast<std::uint16_t>(255 * i / (n - 1));
        if (handle.photometric == PhotometricWhiteIsZero) level = static_cast<std::uint16_t>(255 - level);
        SetEntry(handle, i, level, level, level);
    }
    return 0;
}

int BuildBilevelClut(TIFFIMG& handle) {
    if (!AllocateClut(handle, 2)) return -1;
    if (handle.photometric == PhotometricWhiteIsZero) {
        SetEntry(handle, 0, 255, 255, 255);
        SetEntry(handle, 1, 0, 0, 0);
    } else {
        SetEntry(handle, 0, 0, 0, 0);
        SetEntry(handle, 1, 255, 255, 255);
    }
    return 0;
}

int BuildGammaClut(TIFFIMG& handle, double gamma) {
    if (!ClassInfoOf(handle.imageClass).gammaRamp) return 0;
    if (!(gamma > 0.0)) return -1;
    if (!AllocateClut(handle, GammaEntries)) return -1;
    for (std::size_t v = 1; v < GammaEntries; ++v) {
        const double forward = 65535.0 * std::pow(static_cast<double>(v) / 255.0, gamma);
        const double back = 255.0 * std::pow((forward + 0.5) / 65535.0, 1.0 / gamma) + 0.5;
        auto level = static_cast<std::uint16_t>(back >= 255.0 ? 255 : static_cast<int>(back));
        SetEntry(handle, v, level, level, level);
    }
    return 0;
}

int BuildTowns256Clut(TIFFIMG& handle) {
    if (!AllocateClut(handle, 256)) return -1;
    // Index bits GGGRRRBB.
    for (unsigned i = 0; i < 256; ++i)
        SetEntry(handle, i, Towns3BitLevel((i >> 2) & 7), Towns3BitLevel((i >> 5) & 7), Towns2BitLevel(i & 3));
    return 0;
}

int BuildTowns16Clut(TIFFIMG& handle) {
    if (!AllocateClut(handle, 16)) return -1;
    for (unsigned i = 0; i < 16; ++i) {
        const std::uint16_t on = (i & 8) != 0 ? 255 : 127;
        SetEntry(handle, i, (i & 2) != 0 ? on : 0, (i & 4) != 0 ? on : 0, (i & 1) != 0 ? on : 0);
    }
    SetEntry(handle, 8, 175, 175, 175);
    SetEntry(handle, 9, 79, 79, 79);
    return 0;
}

int BuildInvertTable(TIFFIMG& handle) {
    if (!handle.invertTable) {
        handle.invertTable.reset(new (std::nothrow) std::array<std::uint16_t, 256>());
        if (!handle.invertTable) return -1;
    }
    for (std::size_t i = 0; i < 256; ++i) (*handle.invertTable)[i] = static_cast<std::uint16_t>(255 - i);
    return 0;
}

}  // namespace imgwork
