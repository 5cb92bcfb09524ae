// The program's start-up.
#pragma once

namespace velmora {

// Builds the shell from the compiled-in manifest and runs it until the window
// closes; ends the process (status 0, or 101 on a start-up failure).
[[noreturn]] void run();

}  // namespace velmora
