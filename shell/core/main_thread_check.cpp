#include "core/main_thread_check.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velmora {
namespace {

std::atomic<std::thread::id> g_main{};

void write_all(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void mark_main_thread() { g_main.store(std::this_thread::get_id()); }

bool on_main_thread() {
  const std::thread::id main = g_main.load();
  return main == std::thread::id() || main == std::this_thread::get_id();
}

void assert_main_thread(const char* where) {
  if (on_main_thread()) return;
  // No stdio: the thread that broke the rule may be the one holding stderr's lock.
  write_all("velmora: ");
  write_all(where);
  write_all(" was called off the main thread\n");
  std::abort();
}

}  // namespace velmora
