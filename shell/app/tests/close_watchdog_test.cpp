#include "app/close_watchdog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStatus = 102;

struct Ended {
  int status = -1;  // exit status, or -1 when it had to be killed
  Clock::duration took{};
  std::string said;  // its stderr, when read
};

// Runs `body` in a child process whose stderr is a pipe; the pipe is read to its end, or held
// open and never read.
Ended in_child(bool read_stderr, const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const auto started = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    body();
    ::_exit(99);
  }
  ::close(fds[1]);
  Ended e;
  if (read_stderr) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) e.said.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - started > 10s) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      e.took = Clock::now() - started;
      return e;
    }
    std::this_thread::sleep_for(10ms);
  }
  e.took = Clock::now() - started;
  ::close(fds[0]);
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  return e;
}

// A thread fills stderr, a pipe nobody reads, and stays stuck in its write, holding stderr's
// lock; the close then waits on that lock. The watch still ends the process at its bound, with
// its own status.
TEST(CloseWatchdog, EndsTheProcessWhileAThreadIsStuckOnAFullStderrPipe) {
  Ended e = in_child(false, [] {
    std::thread([] {
      const std::string line(1024, 'x');
      for (;;) std::fputs(line.c_str(), stderr);
    }).detach();
    std::this_thread::sleep_for(300ms);  // the pipe is full by now
    arm_close_watchdog(300ms, kStatus);
    std::fputs("the close logs a line\n", stderr);  // waits on the stuck thread's lock
    std::fflush(nullptr);
  });
  EXPECT_EQ(e.status, kStatus) << "killed after 10 s";
  EXPECT_LT(e.took, 3s);
}

// With stderr read, the watch says why the program ended, once; a second arming changes nothing.
TEST(CloseWatchdog, SaysOnceWhyItEndedTheProgram) {
  Ended e = in_child(true, [] {
    arm_close_watchdog(200ms, kStatus);
    arm_close_watchdog(5000ms, 0);
    std::this_thread::sleep_for(10s);
  });
  EXPECT_EQ(e.status, kStatus);
  EXPECT_EQ(e.said, "velmora: the close did not end the program within 200 ms; ending it now\n");
  EXPECT_LT(e.took, 3s);
}

}  // namespace
}  // namespace velmora::app
