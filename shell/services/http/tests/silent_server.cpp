/*
 * A single thread polls a wake pipe, a loopback listener and the accepted clients, so that a test
 * can watch its own client face a peer that stops talking. That thread alone handles the client
 * descriptors; the two counters are shared with the waiting test under mu_. The destructor writes
 * to the pipe and joins before it closes the descriptors the thread polls.
 */
#include "silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora::http::testing {

SilentServer::SilentServer(std::string answer) : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe(wake_) != 0)
    std::abort();
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  char c = 0;
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void SilentServer::serve() {
  std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (!answer_.empty()) (void)!::write(fd, answer_.data(), answer_.size());
        // Its revents start at 0, so the loop below skips this client until poll reports it;
        // reading now could block the whole thread.
        fds.push_back({fd, POLLIN, 0});
        std::lock_guard lk(mu_);
        ++accepted_;
        cv_.notify_all();
      }
    }
    for (std::size_t i = 2; i < fds.size();) {
      char buf[4096];
      if (fds[i].revents && ::read(fds[i].fd, buf, sizeof buf) <= 0) {  // the client hung up
        ::close(fds[i].fd);
        // The next client moves into slot i, so the index must not advance.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        std::lock_guard lk(mu_);
        ++closed_;
        cv_.notify_all();
        continue;
      }
      ++i;
    }
  }
  for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
}

bool SilentServer::accepted(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return accepted_ >= n; });
}

bool SilentServer::all_closed(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // With no connection yet, 0 == 0 holds at once, so wait on accepted() first.
  return cv_.wait_for(lk, limit, [&] { return closed_ == accepted_; });
}

}  // namespace velmora::http::testing
