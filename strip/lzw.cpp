#include "strip/lzw.h"

namespace imgwork {
bool AllocateLzwTable(ImgContext&) { return false; }
}  // namespace imgwork
