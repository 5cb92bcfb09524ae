// A Host without a window for service and dispatcher tests: records what
// would reach the page or the shell. Posted and spawned work runs at once on
// the calling thread, or, for services whose work must not run inside the
// call, on threads of the host's own: a "main" thread that runs posts in
// order, and one thread per spawned task (joined by drain_background() and at
// the end). Background work may also be held and never run (a runtime whose
// threads are all busy); writes go their own way, as background work does
// unless told otherwise.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ipc.h"
#include "velmora/manifest.h"

namespace velmora::testing {

class FakeHost : public ipc::Host {
 public:
  enum class Run { Inline, OnThreads, Held };

  explicit FakeHost(Run main = Run::Inline, Run background = Run::Inline, std::optional<Run> writes = std::nullopt)
      : main_mode_(main), bg_mode_(background), write_mode_(writes.value_or(background)) {
    if (main_mode_ == Run::OnThreads) main_ = std::thread([this] { main_loop(); });
  }
  ~FakeHost() override {
    drain_background();
    if (main_.joinable()) {
      {
        std::lock_guard lk(main_mu_);
        stop_ = true;
      }
      main_cv_.notify_all();
      main_.join();
    }
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  void post_main(std::function<void()> fn) override {
    if (main_mode_ == Run::Inline) return fn();
    {
      std::lock_guard lk(main_mu_);
      main_queue_.push_back(std::move(fn));
    }
    main_cv_.notify_all();
  }
  void spawn(std::function<void()> fn) override { run_in(bg_mode_, std::move(fn)); }
  void spawn_write(std::function<void()> fn) override { run_in(write_mode_, std::move(fn)); }
  void eval_script(std::uint64_t, std::string js) override {
    std::lock_guard lk(mu);
    scripts.push_back(std::move(js));
  }
  void channel_send(std::uint64_t, std::uint32_t channel_id, ipc::Json payload) override {
    std::lock_guard lk(mu);
    channel_payloads.emplace_back(channel_id, std::move(payload));
  }
  ipc::ResourceTable& resources(std::uint64_t webview_id) override {
    std::lock_guard lk(mu);
    auto& t = tables[webview_id];
    if (!t) t = std::make_unique<ipc::ResourceTable>();
    return *t;
  }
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

  // Runs fn on the main thread and waits for it.
  void run_main(const std::function<void()>& fn) {
    if (main_mode_ == Run::Inline) return fn();
    std::promise<void> done;
    post_main([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Waits for every spawned task to end.
  void drain_background() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(bg_mu_);
      threads.swap(background_);
    }
    for (auto& t : threads) t.join();
  }
  std::vector<std::pair<std::uint32_t, ipc::Json>> channel() {
    std::lock_guard lk(mu);
    return channel_payloads;
  }

  std::mutex mu;  // guards the records below
  std::vector<std::string> scripts;
  std::vector<std::pair<std::uint32_t, ipc::Json>> channel_payloads;
  std::map<std::uint64_t, std::unique_ptr<ipc::ResourceTable>> tables;
  std::map<std::string, void*> windows;
  int quits = 0;
  std::string exe = "/usr/bin/velmora";
  std::vector<std::string> args;
  std::string cache = "/tmp/velmora-test-cache";
  ipc::ManifestView view{"Velmora", "0.5.9", "app.velmora.test", {}, "", std::string(velmora::kPageOrigin), {}, {}};

 private:
  void main_loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lk(main_mu_);
        main_cv_.wait(lk, [&] { return stop_ || !main_queue_.empty(); });
        if (main_queue_.empty()) return;
        fn = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      fn();
    }
  }

  void run_in(Run mode, std::function<void()> fn) {
    if (mode == Run::Inline) return fn();
    std::lock_guard lk(bg_mu_);
    if (mode == Run::Held)
      held_.push_back(std::move(fn));
    else
      background_.emplace_back(std::move(fn));
  }

  Run main_mode_, bg_mode_, write_mode_;
  std::thread main_;
  std::mutex main_mu_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_queue_;
  bool stop_ = false;
  std::mutex bg_mu_;
  std::vector<std::thread> background_;
  std::vector<std::function<void()>> held_;  // never run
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
