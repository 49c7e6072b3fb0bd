#include "front/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture.h"

namespace {

// What a console shows after the bytes: backspace moves left, other bytes overwrite.
std::string VisibleLine(const std::string& bytes) {
    std::string line;
    std::size_t cursor = 0;
    for (char c : bytes) {
        if (c == '\b') {
            if (cursor > 0) --cursor;
            continue;
        }
        if (cursor == line.size()) line.push_back(c);
        else line[cursor] = c;
        ++cursor;
    }
    return line;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

struct BarRun {
    std::string bytes;
    std::string atStart;   // what the console shows right after Start
};

BarRun RunBar(std::int32_t rowCount, std::int32_t rows, bool end) {
    front_testing::MemoryStream err;
    pixfeed::Progress progress(err.file());
    progress.Start(rowCount);
    BarRun run;
    run.atStart = VisibleLine(err.Bytes());
    for (std::int32_t row = 0; row < rows; ++row) progress.Step(row);
    if (end) progress.End();
    run.bytes = err.Bytes();
    return run;
}

const std::string EmptyBar = "0% " + Repeat(".", 20) + " 100%";
const std::string Drawn = EmptyBar + Repeat("\b", 24);

TEST(Progress, DrawsTheBarByteForByte) {
    struct Case {
        std::int32_t rows;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {100, Drawn + Repeat("\b*>", 20) + "\b ", "0% " + Repeat("*", 20) + " 100%"},
        {17, Drawn + Repeat("\b*>", 17) + "\b ", "0% " + Repeat("*", 17) + " .. 100%"},
        {21, Drawn + Repeat("\b*>", 11) + "\b ", "0% " + Repeat("*", 11) + " " + Repeat(".", 8) + " 100%"},
        {16, ".\b ", " "},
        {1, ".\b ", " "},
        {0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const BarRun run = RunBar(c.rows, c.rows, true);
        EXPECT_EQ(run.bytes, c.bytes);
        EXPECT_EQ(VisibleLine(run.bytes), c.shown);
    }
}

TEST(Progress, StartsWithTheCursorOnTheSecondDot) {
    const BarRun run = RunBar(100, 0, false);
    EXPECT_EQ(run.atStart, EmptyBar);
    // The first mark puts its asterisk on the first dot.
    const BarRun first = RunBar(100, 1, false);
    EXPECT_EQ(VisibleLine(first.bytes), "0% *>" + Repeat(".", 18) + " 100%");
}

TEST(Progress, FailedRunLeavesTheBarUnfinished) {
    const BarRun run = RunBar(100, 7, false);
    EXPECT_EQ(run.bytes, Drawn + Repeat("\b*>", 2));
}

TEST(Progress, LengthsThatReadNegativeUseTheSmallIndicator) {
    // 32768 rows read as -32768 in the signed field: no dot, a blank every 16th row.
    const BarRun run = RunBar(static_cast<std::int16_t>(32768u & 0xFFFF), 40, true);
    EXPECT_EQ(run.bytes, "   ");
    EXPECT_EQ(RunBar(static_cast<std::int16_t>(65535u & 0xFFFF), 17, true).bytes, "  ");
}

}  // namespace
