#include "strip/lzw.h"

#include <new>

namespace imgwork {

bool AllocateLzwTable(ImgContext& ctx) {
    if (!ctx.lzwTable) ctx.lzwTable.reset(new (std::nothrow) LzwTable{});
    return ctx.lzwTable != nullptr;
}

}  // namespace imgwork
