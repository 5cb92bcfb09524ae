// The background threads behind Host::spawn.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora::app {

// A few background threads, started on first use. They live as long as the
// process; queued work is abandoned when the process ends (services that must
// not lose theirs wait for it in Service::finish). A task that throws
// is logged and the thread goes on with the next one.
class WorkerPool {
 public:
  // `threads` 0: one per core, from 2 to 4. `name` names them (at most 15 characters).
  explicit WorkerPool(unsigned threads = 0, const char* name = "velmora-worker") : threads_(threads), name_(name) {}
  void post(std::function<void()> fn);

 private:
  void loop();

  unsigned threads_;
  const char* name_;
  std::once_flag started_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace velmora::app
