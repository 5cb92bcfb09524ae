#include "app/page_watch.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = PageWatch::Clock;

PageWatch::Limits limits() {
  PageWatch::Limits l;
  l.silent = 30s;
  l.reloads = 3;
  l.window = 10min;
  return l;
}

TEST(PageWatch, EndsOnlyAProcessSilentForTheWholeLimit) {
  PageWatch watch(limits());
  const Clock::time_point t0{};
  EXPECT_FALSE(watch.expired(t0 + 1h));  // never asked: nothing to end
  EXPECT_TRUE(watch.ask(t0));
  EXPECT_FALSE(watch.ask(t0 + 5s));  // the question waits: no second one, the first one counts
  EXPECT_FALSE(watch.expired(t0 + 29s));
  EXPECT_TRUE(watch.expired(t0 + 30s));

  // A page busy for a while that answers is left alone, and the next question counts anew.
  watch.answered();
  EXPECT_FALSE(watch.expired(t0 + 40s));
  EXPECT_TRUE(watch.ask(t0 + 50s));
  EXPECT_FALSE(watch.expired(t0 + 60s));
  EXPECT_TRUE(watch.expired(t0 + 80s));
}

TEST(PageWatch, ReloadsAtMostItsCountWithinTheWindow) {
  PageWatch watch(limits());
  const Clock::time_point t0{};
  EXPECT_TRUE(watch.reload(t0));
  EXPECT_TRUE(watch.reload(t0 + 1min));
  EXPECT_TRUE(watch.reload(t0 + 2min));
  EXPECT_FALSE(watch.reload(t0 + 3min));  // a page that keeps ending its process is left
  EXPECT_TRUE(watch.reload(t0 + 10min));  // the first load has left the window
  EXPECT_FALSE(watch.reload(t0 + 10min + 30s));
}

TEST(PageWatch, ANewProcessIsAskedAnew) {
  PageWatch watch(limits());
  const Clock::time_point t0{};
  EXPECT_TRUE(watch.ask(t0));
  EXPECT_TRUE(watch.reload(t0 + 30s));  // the question to the ended process has no answer to wait for
  EXPECT_FALSE(watch.expired(t0 + 90s));
  EXPECT_TRUE(watch.ask(t0 + 100s));
}

}  // namespace
}  // namespace velmora::app
