// A server that takes the connection and then goes quiet, as an overloaded or
// blocked panel does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::http::testing {

// A loopback server that accepts connections, reads what comes, sends `answer`
// (nothing by default) and then stays silent; it notes when each client hangs up.
class SilentServer {
 public:
  explicit SilentServer(std::string answer = {});
  ~SilentServer();
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Waits up to `limit` for `n` connections to have been accepted.
  bool accepted(std::size_t n, std::chrono::milliseconds limit);
  // Waits up to `limit` until every accepted client has hung up.
  bool all_closed(std::chrono::milliseconds limit);

 private:
  void serve();
  std::string answer_;
  int listen_fd_ = -1, port_ = 0, wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t accepted_ = 0, closed_ = 0;
  std::thread thread_;
};

}  // namespace velmora::http::testing
