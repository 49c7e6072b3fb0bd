// The library's strip-reading state: how raw strip bytes are read and where decoded
// strips go when they do not fit in memory.
#pragma once

#include <cstdint>
#include <string>

#include "tiff/platform.h"

namespace imgwork {

// The private temporary file that holds one decoded strip at a time.
struct TempFileState {
    std::string path;            // unique per run; empty until created
    int fd = -1;                 // open descriptor, or -1
    ZeroBlock rowBuffer;         // one decoded row handed out by FetchRow
    ZeroBlock readBack;          // block of rows read back from the file
    std::uint32_t waiting = 0;   // decoded bytes waiting in tempWriteBuffer
    bool tempFailed = false;     // set-up failed; never cleared once set
};

struct StripState {
    bool streamed = false;       // raw strips are read in BlockSize pieces
    bool lzwReady = false;       // the string table exists for this file
    bool huffmanReady = false;   // the CCITT tables exist for this file
    TempFileState temp;
};

}  // namespace imgwork
