// Test-only service "shelltest": drives the shell's channel delivery and
// per-page resource tables from a page script.
//   channel {onEvent, sizes}  sends one message per size (a text of that many
//                             "x"), from a background thread, then the end marker
//   echo (raw bytes)          answers with the bytes it received
//   hold                      keeps a resource that reports its release on stdout
//                             and then ends the shell
//   log {text}                prints "__SHELLTEST_LOG__ <text>" on stdout at once (the
//                             page's console reaches stdout only when its process ends)
#include <iostream>

#include "core/table_service.h"
#include "test_services.h"

namespace {

using namespace velmora;

ipc::Host* g_host = nullptr;  // set once at init; the test executable has one shell

struct HeldResource : ipc::Resource {
  void close() override {
    std::cout << "__SHELLTEST_RESOURCE_RELEASED__" << std::endl;
    if (g_host) g_host->quit([] { std::exit(0); });
  }
};

class ShellTestService : public ipc::TableService {
 public:
  ShellTestService()
      : TableService("shelltest", ipc::CommandTable{
                                      {"channel", [this](ipc::Call c, ipc::Reply r) { channel(std::move(c), r); }},
                                      {"echo",
                                       [](ipc::Call c, ipc::Reply r) {
                                         if (!c.raw) throw ipc::CommandError("echo takes raw bytes");
                                         r.bytes(std::move(c.body));
                                       }},
                                      {"log",
                                       [](ipc::Call c, ipc::Reply r) {
                                         std::cout << "__SHELLTEST_LOG__ " << ipc::arg<std::string>(c, "text")
                                                   << std::endl;
                                         r.json(nullptr);
                                       }},
                                      {"hold",
                                       [this](ipc::Call c, ipc::Reply r) {
                                         r.json(host_->resources(c.webview_id).add(std::make_shared<HeldResource>()));
                                       }},
                                  }) {}
  void init(ipc::Host& host) override {
    host_ = &host;
    g_host = &host;
  }

 private:
  void channel(ipc::Call call, const ipc::Reply& reply) {
    auto id = ipc::Channel::parse_id(ipc::require_arg(call, "onEvent"));
    if (!id) throw ipc::CommandError("onEvent is not a channel");
    auto sizes = ipc::arg<std::vector<std::size_t>>(call, "sizes");
    auto channel = std::make_shared<ipc::Channel>(host_, call.webview_id, *id);
    host_->spawn([channel, sizes, reply] {
      for (std::size_t n : sizes) channel->send(std::string(n, 'x'));
      channel->end();
      reply.json(nullptr);
    });
  }

  ipc::Host* host_ = nullptr;
};

std::unique_ptr<ipc::Service> make_shelltest_service() { return std::make_unique<ShellTestService>(); }

}  // namespace

VELMORA_TEST_SERVICE(make_shelltest_service);
