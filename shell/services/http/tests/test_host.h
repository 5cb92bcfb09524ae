// For the HTTP service's tests: the host, a client that calls the commands,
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
#include "core/testing/fake_host.h"

namespace velmora::http::testing {

using velmora::testing::FakeHost;

// The host of the HTTP tests: commands and posted work on a main thread of its
// own, background work on threads (or held: a runtime whose threads are all
// busy), writes on threads, the manifest's fields the service reads.
std::unique_ptr<FakeHost> make_host(std::string cache_dir, FakeHost::Run background = FakeHost::Run::OnThreads);

// Calls a command of `service` on the host's main thread; the outcome comes
// from the reply (or from a thrown CommandError, as the dispatcher does).
class Client {
 public:
  Client(FakeHost& host, ipc::Service& service) : host_(host), service_(service) {}
  // A call posted to the main loop names the client and its service: every call posted so far
  // runs before either can go (under load one still queued ran after both were gone).
  ~Client() {
    host_.run_main([] {});
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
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
  FakeHost& host_;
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

std::string read_file(const std::string& path);

}  // namespace velmora::http::testing
