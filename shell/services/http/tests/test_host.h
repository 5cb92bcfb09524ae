// A Host for the HTTP service's tests: a "main" thread that runs commands and
// posted work in order, a background runtime, per-web-view resource tables,
// and the loopback fixture servers (tests/fixtures/http/server.mjs).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ipc.h"

namespace velmora::http::testing {

class TestHost : public ipc::Host {
 public:
  explicit TestHost(std::string cache_dir);
  ~TestHost() override;

  void post_main(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override;
  void eval_script(std::uint64_t, std::string) override {}
  void channel_send(std::uint64_t, std::uint32_t, ipc::Json) override {}
  ipc::ResourceTable& resources(std::uint64_t webview_id) override;
  void* window_by_label(std::string_view) override { return nullptr; }
  void quit(std::function<void()>) override {}
  const std::string& executable() const override { return exe_; }
  const std::vector<std::string>& arguments() const override { return args_; }
  std::string cache_dir() const override { return cache_dir_; }
  const ipc::ManifestView& manifest() const override { return manifest_; }

  ipc::ManifestView manifest_;
  // Runs fn on the main thread and waits for it.
  void run_main(const std::function<void()>& fn);
  void drain_background();

 private:
  void main_loop();
  std::string cache_dir_, exe_ = "/bin/true";
  std::vector<std::string> args_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread main_;
  std::mutex bg_mu_;
  std::vector<std::thread> background_;
  std::map<std::uint64_t, std::unique_ptr<ipc::ResourceTable>> tables_;
  std::mutex tables_mu_;
};

// Calls a command of `service` on the host's main thread; the outcome comes
// from the reply (or from a thrown CommandError, as the dispatcher does).
class Client {
 public:
  Client(TestHost& host, ipc::Service& service) : host_(host), service_(service) {}
  std::future<ipc::Outcome> call_async(const std::string& command, ipc::Json args, std::uint64_t webview = 1);
  ipc::Outcome call(const std::string& command, ipc::Json args, std::uint64_t webview = 1);

  // fetch + fetch_send; the head, or the failure text in `error`.
  struct Sent {
    ipc::Json head;
    std::string error;
  };
  Sent send(ipc::Json client_config);
  // Reads the body to its end; fails the test on a malformed chunk.
  struct Body {
    std::string bytes;
    std::string error;
    std::size_t chunks = 0, largest = 0, total = 0;
  };
  Body read_all(std::uint32_t body_rid, bool keep = true);

 private:
  TestHost& host_;
  ipc::Service& service_;
};

// The fixture servers, started once per test program.
struct Servers {
  int http = 0, https = 0, proxy = 0;
  std::string ca_file, ca_pem;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http) + path; }
  std::string surl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https) + path; }
};
const Servers& servers();

std::string make_temp_dir();
std::string read_file(const std::string& path);

}  // namespace velmora::http::testing
