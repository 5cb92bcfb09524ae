// The main thread, where GTK, WebKit and libsoup objects live: the shell names it at start-up,
// and the places that call into those libraries check that they run on it. A call from another
// thread is a fault of ours that would corrupt their state at some later moment far from its
// cause; it ends the program at the call, naming the place.
#pragma once

namespace velmora {

// Names the calling thread the main thread (the shell's start-up; tests).
void mark_main_thread();

// True on the main thread, and everywhere while none is named (unit tests of a service).
bool on_main_thread();

// Ends the program with a line naming `where` when called off the main thread.
void assert_main_thread(const char* where);

}  // namespace velmora
