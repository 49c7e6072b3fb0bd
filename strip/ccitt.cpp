#include "strip/ccitt.h"

namespace imgwork {
int BuildHuffmanTables(TIFFIMG&) { return -1; }
}  // namespace imgwork
