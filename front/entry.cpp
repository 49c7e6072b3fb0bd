// Placeholder until the entry lands.
#include "front/entry.h"

namespace pixfeed {
int ProgramEntry(int, char**) { return 255; }
}  // namespace pixfeed
