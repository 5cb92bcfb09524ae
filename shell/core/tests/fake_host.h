// A Host without a window: runs posted and spawned work at once and records
// what would reach the page.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ipc.h"

namespace velmora::testing {

class FakeHost : public ipc::Host {
 public:
  // Runs inline on the caller's thread, so work posted from another thread does not move to the
  // main one here.
  void post_main(std::function<void()> fn) override { fn(); }
  void spawn(std::function<void()> fn) override { fn(); }
  void eval_script(std::uint64_t, std::string js) override {
    std::lock_guard lk(mu);
    scripts.push_back(std::move(js));
  }
  void channel_send(std::uint64_t, std::uint32_t channel_id, ipc::Json payload) override {
    // Only the two recording methods take mu; a test that reads the vectors while other threads
    // still send must lock it too.
    std::lock_guard lk(mu);
    channel_payloads.emplace_back(channel_id, std::move(payload));
  }
  // The first use of an id creates an empty table, and std::map keeps the reference valid when
  // later ids are added.
  ipc::ResourceTable& resources(std::uint64_t webview_id) override { return tables[webview_id]; }
  void* window_by_label(std::string_view) override { return nullptr; }
  void quit(std::function<void()> after) override {
    if (after) after();
  }
  const std::string& executable() const override { return exe; }
  const std::vector<std::string>& arguments() const override { return args; }
  std::string cache_dir() const override { return "/tmp/velmora-test-cache"; }
  const ipc::ManifestView& manifest() const override { return view; }

  std::mutex mu;
  std::vector<std::string> scripts;
  std::vector<std::pair<std::uint32_t, ipc::Json>> channel_payloads;
  std::map<std::uint64_t, ipc::ResourceTable> tables;
  std::string exe = "/usr/bin/velmora";
  std::vector<std::string> args;
  ipc::ManifestView view;
};

// Collects the one outcome of a call.
struct Captured {
  // Shared with the callback, so a reply that arrives after this Captured is gone still has
  // somewhere to write. It holds nullopt until then.
  std::shared_ptr<std::optional<ipc::Outcome>> out = std::make_shared<std::optional<ipc::Outcome>>();
  ipc::Reply reply() const {
    auto o = out;
    return ipc::Reply([o](ipc::Outcome v) { *o = std::move(v); });
  }
};

}  // namespace velmora::testing
