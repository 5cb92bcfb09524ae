// A Host without a window for service and dispatcher tests: runs posted and
// spawned work at once and records what would reach the page or the shell.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ipc.h"
#include "velmora/manifest.h"

namespace velmora::testing {

class FakeHost : public ipc::Host {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  void spawn(std::function<void()> fn) override { fn(); }
  void eval_script(std::uint64_t, std::string js) override {
    std::lock_guard lk(mu);
    scripts.push_back(std::move(js));
  }
  void channel_send(std::uint64_t, std::uint32_t channel_id, ipc::Json payload) override {
    std::lock_guard lk(mu);
    channel_payloads.emplace_back(channel_id, std::move(payload));
  }
  ipc::ResourceTable& resources(std::uint64_t webview_id) override { return tables[webview_id]; }
  void* window_by_label(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  void quit(std::function<void()> after) override {
    ++quits;
    if (after) after();
  }
  const std::string& executable() const override { return exe; }
  const std::vector<std::string>& arguments() const override { return args; }
  std::string cache_dir() const override { return cache; }
  const ipc::ManifestView& manifest() const override { return view; }

  std::mutex mu;
  std::vector<std::string> scripts;
  std::vector<std::pair<std::uint32_t, ipc::Json>> channel_payloads;
  std::map<std::uint64_t, ipc::ResourceTable> tables;
  std::map<std::string, void*> windows;
  int quits = 0;
  std::string exe = "/usr/bin/velmora";
  std::vector<std::string> args;
  std::string cache = "/tmp/velmora-test-cache";
  ipc::ManifestView view{"Velmora", "0.5.9", "app.velmora.test", {}, "", std::string(velmora::kPageOrigin), {}, {}};
};

// Collects the one outcome of a call.
struct Captured {
  std::shared_ptr<std::optional<ipc::Outcome>> out = std::make_shared<std::optional<ipc::Outcome>>();
  ipc::Reply reply() const {
    auto o = out;
    return ipc::Reply([o](ipc::Outcome v) { *o = std::move(v); });
  }
};

// Runs one command of a service and returns its outcome (a thrown
// CommandError becomes a failure, as the dispatcher does it). nullopt when the
// command did not answer.
inline std::optional<ipc::Outcome> run(ipc::Service& service, ipc::Call call) {
  std::optional<ipc::Outcome> out;
  ipc::Reply reply([&out](ipc::Outcome o) { out = std::move(o); });
  auto it = service.commands().find(call.command);
  if (it == service.commands().end()) return ipc::Outcome::fail("Command " + call.command + " not found");
  try {
    it->second(std::move(call), reply);
  } catch (const std::exception& e) {
    reply.error(e.what());
  }
  return out;
}

inline ipc::Call json_call(std::string service, std::string command, ipc::Json args) {
  ipc::Call c;
  c.service = service;
  c.command = command;
  c.name = "plugin:" + service + "|" + command;
  c.args = std::move(args);
  c.window_label = "main";
  return c;
}

}  // namespace velmora::testing
