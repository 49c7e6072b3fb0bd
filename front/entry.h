// The program entry: banner, arguments, the run sequence and the exit status.
#pragma once

namespace pixfeed {

// The process's exit status: 0, 1, 2 or 255.
int ProgramEntry(int argc, char** argv);

}  // namespace pixfeed
