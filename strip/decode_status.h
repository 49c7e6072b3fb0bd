// How a strip decoder ended.
#pragma once

namespace imgwork {

enum class DecodeStatus {
    ok,          // the strip's rows are complete, or its end code came
    truncated,   // the strip's bytes ran out first
    badCode,     // a code the format does not allow
    sinkFull,    // more output than the strip's rows hold; the surplus was dropped
};

}  // namespace imgwork
