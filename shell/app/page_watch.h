// When the shell ends a web process that stopped answering, and when it loads the page of
// an ended web process again. Plain C++: the GTK edge asks the page now and then (a script
// the page's thread runs between its tasks) and feeds it the answers and the web view's signals.
#pragma once

#include <chrono>
#include <deque>

namespace velmora::app {

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // How long a question may go unanswered before the web process is ended. Long enough for the page's
    // longest work of its own (a whole guide parsed on the page thread takes seconds): only a
    // page that will never answer again is meant, such as one stuck inside the media pipeline.
    std::chrono::milliseconds silent{std::chrono::seconds(30)};
    // A page that ends its process again and again is loaded at most this often in `window`.
    int reloads = 3;
    std::chrono::milliseconds window{std::chrono::minutes(10)};
  };

  explicit PageWatch(Limits limits) : limits_(limits) {}

  // True when the page is to be asked now: no question of ours is waiting for its answer.
  bool ask(Clock::time_point now);

  // The page answered (or its process is gone, which the end signal tells).
  void answered() { asking_ = false; }

  // True when a question has gone unanswered for `limits().silent`: the process is to be ended.
  bool expired(Clock::time_point now) const;

  // The web process has ended (crashed, out of memory, or ended by us). True when its page is
  // to be loaded again; false once `reloads` loads happened within `window`.
  bool reload(Clock::time_point now);

  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  bool asking_ = false;
  Clock::time_point asked_at_{};
  std::deque<Clock::time_point> reloads_;
};

}  // namespace velmora::app
