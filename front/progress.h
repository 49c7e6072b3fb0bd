// The console progress bar: drawn in full at the start, then filled with backspaces.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pixfeed {

class Progress {
public:
    explicit Progress(std::FILE* err) : err_(err) {}

    // rowCount is the image length as the 16-bit field holds it; from 32768 rows up it
    // counts as negative and the small indicator is used.
    void Start(std::int32_t rowCount);
    // Called once per row, before the row is fetched, with the rows handed on before it.
    void Step(std::int32_t rowNumber);
    // After the last row of a successful conversion.
    void End();

private:
    std::FILE* err_;
    bool small_ = true;
    std::uint16_t rowsPerMark_ = 0;
    std::uint16_t countdown_ = 0;
};

}  // namespace pixfeed
