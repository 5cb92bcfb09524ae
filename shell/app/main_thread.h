// Hands work to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace velmora::app {

// The start-up, on the main thread: names it the main thread and makes it the owner of the
// default main context for the rest of the process. GLib runs a function handed to a context
// that no thread owns at once, on the thread that hands it over; owned for good, the context
// never does that, also once the event loop has ended (the exit drain, a service's stop).
void claim_main_thread();

// Runs fn on the main loop's thread: at once when called there, otherwise as soon as the loop
// is idle.
void invoke_on_main(std::function<void()> fn);

// The event loop has ended: work handed over from other threads from now on is dropped (with
// one line), since nothing runs the main context any more.
void main_loop_ended();

}  // namespace velmora::app
