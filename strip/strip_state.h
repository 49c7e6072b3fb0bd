// The library's strip-reading state: how raw strip bytes are read and where decoded
// strips go when they do not fit in memory.
#pragma once

#include <cstdint>

#include "strip/temp_file.h"
#include "tiff/platform.h"

namespace imgwork {

// Temporary-file mode: one decoded strip at a time lives in the file.
struct TempFileState {
    TempFile file;               // closed and removed when the state goes
    ZeroBlock rowBuffer;         // the one decoded row handed out by FetchRow
    ZeroBlock readBack;          // a block of rows read back from the file
    bool tempFailed = false;     // set-up failed; never cleared once set
};

struct StripState {
    bool streamed = false;       // raw strips are read in BlockSize pieces
    bool lzwReady = false;       // the string table exists for this file
    bool huffmanReady = false;   // the CCITT tables exist for this file
    bool countsEstimated = false; // the byte counts are the library's bound, not the file's
    TempFileState temp;
};

}  // namespace imgwork
