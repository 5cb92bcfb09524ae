#include "core/main_thread_check.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

// Run in a child process of their own: the name of the main thread is the process's.
TEST(MainThreadCheckDeathTest, ACallOffTheMainThreadEndsTheProgramNamingThePlace) {
  EXPECT_DEATH(
      {
        mark_main_thread();
        std::thread([] { assert_main_thread("webkit_web_view_evaluate_javascript"); }).join();
      },
      "velmora: webkit_web_view_evaluate_javascript was called off the main thread");
}

TEST(MainThreadCheckDeathTest, TheMainThreadPasses) {
  EXPECT_EXIT(
      {
        mark_main_thread();
        assert_main_thread("the main thread");
        bool other = true;
        std::thread([&] { other = on_main_thread(); }).join();
        std::_Exit(other ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
