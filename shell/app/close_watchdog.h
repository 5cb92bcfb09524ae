// The bound of a close: from the moment the window is asked to close (or a restart asks the
// loop to end) to the end of the process, whatever holds the close meanwhile: a stop that
// waits, a web view that does not let go, a thread stuck writing to a full stderr pipe.
#pragma once

#include <chrono>
#include <string_view>

namespace velmora::app {

// Starts the watch at the first call (later calls change nothing): when the process still runs
// `bound` after it, one line naming the bound goes to standard error and the process ends with
// `status`. The watch makes no stdio call: the thread that holds the close may hold a stdio
// lock (a write to a pipe nobody reads), and that lock would hold the watch too.
void arm_close_watchdog(std::chrono::milliseconds bound, int status);

// Writes `line` to standard error by write(2) on a description of its own that never blocks:
// a full pipe loses the line instead of holding the caller.
void write_stderr_line(std::string_view line);

}  // namespace velmora::app
