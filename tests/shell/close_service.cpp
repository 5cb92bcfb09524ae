// Test-only service "closetest": what can hold a close, set up from a page script.
//   flood_stderr      a thread of its own writes to stderr without end; once stderr is a full
//                     pipe that nobody reads, it stays inside its write, holding stderr's lock
//   hold_stop {ms}    the service's stop, on the main thread when the window has closed,
//                     waits that long
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/table_service.h"
#include "test_services.h"

namespace {

using namespace velmora;

class CloseTestService : public ipc::TableService {
 public:
  CloseTestService()
      : TableService("closetest", ipc::CommandTable{
                                      {"flood_stderr",
                                       [](ipc::Call, ipc::Reply r) {
                                         std::thread([] {
                                           const std::string line(1023, 'x');
                                           for (;;) std::fprintf(stderr, "%s\n", line.c_str());
                                         }).detach();
                                         r.json(nullptr);
                                       }},
                                      {"hold_stop",
                                       [this](ipc::Call c, ipc::Reply r) {
                                         hold_ms_ = ipc::arg<int>(c, "ms");
                                         r.json(nullptr);
                                       }},
                                  }) {}
  void stop() override { std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_.load())); }

 private:
  std::atomic<int> hold_ms_{0};
};

std::unique_ptr<ipc::Service> make_closetest_service() { return std::make_unique<CloseTestService>(); }

}  // namespace

VELMORA_TEST_SERVICE(make_closetest_service);
