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
  void post(std::function<void()> fn);

 private:
  void loop();

  std::once_flag started_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace velmora::app
