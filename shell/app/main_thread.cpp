/*
 * Other threads' work reaches the default main context as a heap-held function; once the loop has
 * ended, an atomic flag turns it away.
 */
#include "app/main_thread.h"

#include <glib.h>

#include <atomic>

#include "app/close_watchdog.h"
#include "core/main_thread_check.h"

namespace velmora::app {

namespace {

std::atomic<bool> g_loop_ended{false};
std::atomic<bool> g_dropped_said{false};

}  // namespace

void claim_main_thread() {
  mark_main_thread();
  g_main_context_acquire(g_main_context_default());
}

void invoke_on_main(std::function<void()> fn) {
  // The main thread still passes: it owns the context, so its work runs at once without a loop.
  if (g_loop_ended.load() && !on_main_thread()) {
    if (!g_dropped_said.exchange(true))
      write_stderr_line("[shell] the event loop has ended: work for the main thread from other threads is dropped");
    return;
  }
  // The destroy notify frees this after the single run.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void main_loop_ended() { g_loop_ended.store(true); }

}  // namespace velmora::app
