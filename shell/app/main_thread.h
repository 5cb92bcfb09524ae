// Hands work to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace velmora::app {

// Runs fn on the main loop's thread: at once when called there, otherwise as
// soon as the loop is idle.
void invoke_on_main(std::function<void()> fn);

}  // namespace velmora::app
