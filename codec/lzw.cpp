#include "strip/lzw.h"

#include <memory>
#include <new>

namespace imgwork {

bool AllocateLzwTable(ImgContext& ctx) {
    if (!ctx.work) return false;
    std::unique_ptr<LzwTable>& table = ctx.work->lzwTable;
    if (!table) table.reset(new (std::nothrow) LzwTable{});
    return table != nullptr;
}

}  // namespace imgwork
