// Placeholder until the directory reader lands.
#include "tiff/imgwork.h"

namespace imgwork {
int ReadDirectory(TIFFIMG&, int) { return -1; }
void ClearIfdList(TIFFIMG& handle) { handle.ifdList.clear(); }
const IfdEntry* FindTag(const TIFFIMG& handle, std::uint16_t tag) {
    for (const IfdEntry& e : handle.ifdList) if (e.tag == tag) return &e;
    return nullptr;
}
TagPtr GetTag(TIFFIMG&, std::uint16_t) { return nullptr; }
}  // namespace imgwork
