// Work that the program's end waits for, within a bound: a file the user asked
// to write, a cookie save. Counted from the moment it is asked for (queued
// behind other background work or running) until it is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace velmora {

class PendingWork {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts one piece of work while the returned token (or a copy) lives.
  std::shared_ptr<void> hold() {
    {
      std::lock_guard lk(state_->mu);
      ++state_->count;
    }
    return std::shared_ptr<void>(nullptr, [state = state_](void*) {
      std::lock_guard lk(state->mu);
      if (--state->count == 0) state->cv.notify_all();
    });
  }

  // Waits until nothing is held or `deadline` passes; true when nothing is held.
  bool wait_until(Clock::time_point deadline) const {
    std::unique_lock lk(state_->mu);
    return state_->cv.wait_until(lk, deadline, [this] { return state_->count == 0; });
  }

  std::size_t held() const {
    std::lock_guard lk(state_->mu);
    return state_->count;
  }

 private:
  // Shared with the tokens, which may outlive their PendingWork.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t count = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmora
