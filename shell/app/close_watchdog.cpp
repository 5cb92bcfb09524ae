#include "app/close_watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

namespace velmora::app {

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // A description of its own: O_NONBLOCK on stderr's own would also reach the process that
  // shares it (a terminal's shell). A pipe or a terminal opens this way; a socket does not,
  // and then the write goes to stderr itself only when it has room now.
  int fd = ::open("/proc/self/fd/2", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  const bool own = fd >= 0;
  if (!own) {
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
    fd = STDERR_FILENO;
  }
  (void)!::write(fd, text.data(), text.size());
  if (own) ::close(fd);
}

void arm_close_watchdog(std::chrono::milliseconds bound, int status) {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  try {
    std::thread([bound, status] {
      std::this_thread::sleep_for(bound);
      write_stderr_line("velmora: the close did not end the program within " + std::to_string(bound.count()) +
                        " ms; ending it now");
      ::_exit(status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread can be had: the close goes on unwatched, as before it was asked for.
  }
}

}  // namespace velmora::app
