#include "front/progress.h"

namespace pixfeed {

namespace {
constexpr int Marks = 20;
}

void Progress::Start(std::int32_t rowCount) {
    const std::int32_t blocks = (rowCount + 15) >> 4;  // 16-row blocks
    small_ = blocks <= 1;
    countdown_ = 0;
    if (small_) {
        for (std::int32_t i = 0; i < blocks; ++i) std::fputs(".", err_);
        for (std::int32_t i = 0; i < blocks; ++i) std::fputs("\b", err_);
        return;
    }
    rowsPerMark_ = static_cast<std::uint16_t>((rowCount + Marks - 1) / Marks);
    std::fputs("0% ", err_);
    for (int i = 0; i < Marks; ++i) std::fputs(".", err_);
    std::fputs(" 100%", err_);
    // Back over " 100%" and all dots but the first: the cursor rests on the second dot.
    for (int i = 0; i < Marks + 4; ++i) std::fputs("\b", err_);
}

void Progress::Step(std::int32_t rowNumber) {
    if (small_) {
        if ((rowNumber & 15) == 0) std::fputs(" ", err_);
        return;
    }
    if (countdown_ == 0) {
        std::fputs("\b*>", err_);
        countdown_ = rowsPerMark_;
    }
    if (countdown_ != 0) --countdown_;
}

void Progress::End() {
    if (!small_) std::fputs("\b ", err_);
}

}  // namespace pixfeed
