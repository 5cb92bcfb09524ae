// The hop to the main thread, before and after the event loop ends. A process of its own: the
// main thread and the end of the loop are the process's.
#include "app/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace velmora::app {
namespace {

void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Work another thread posts waits for the main context (GLib would run it on the posting
// thread at once while no thread owns the context); once the loop has ended it is dropped, and
// never runs on the thread that posted it. On the main thread itself it runs at once.
TEST(MainThread, WorkPostedFromAnotherThreadRunsOnlyOnTheMainThread) {
  claim_main_thread();
  const std::thread::id main = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread([&] { invoke_on_main([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(ran_on, std::thread::id()) << "ran at once on the posting thread";
  run_pending();
  EXPECT_EQ(ran_on, main);

  main_loop_ended();
  bool ran = false;
  std::thread([&] { invoke_on_main([&] { ran = true; }); }).join();
  run_pending();
  EXPECT_FALSE(ran);

  bool here = false;
  invoke_on_main([&] { here = true; });
  EXPECT_TRUE(here);
}

}  // namespace
}  // namespace velmora::app
