/*
 * Runs posted tasks on detached threads that share one mutex-guarded queue: post appends a task
 * and wakes one waiter, while loop takes the oldest task and runs it with the lock released, so a
 * task may itself post.
 */
#include "app/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>

namespace velmora::app {

void WorkerPool::post(std::function<void()> fn) {
  std::call_once(started_, [this] {
    // A core count that cannot be read comes back as 0 and is raised to 2; 16 cores are cut to 4.
    unsigned n = threads_ ? threads_ : std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) std::thread([this] { loop(); }).detach();
  });
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void WorkerPool::loop() {
  pthread_setname_np(pthread_self(), name_);
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return !queue_.empty(); });
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      std::cerr << "background task failed: " << e.what() << std::endl;
    }
  }
}

}  // namespace velmora::app
