// A name lookup that hangs (a DNS server that drops the queries for one IPTV
// host) must hold only its own request: a stream from another host goes on
// while it hangs, when it is cancelled and when its connect limit ends it, and
// the cancel answers at once.
//
// This program replaces the C library's getaddrinfo: names under kHungDomain
// hang for kHang, as a lookup against a silent DNS server does until the
// resolver gives up; every other name is looked up as usual.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "core/testing/temp_dir.h"
#include "service.h"
#include "test_host.h"

namespace {

constexpr std::string_view kHungDomain = ".hang.test";
constexpr auto kHang = std::chrono::seconds(20);
std::atomic<int> g_hung_lookups{0};

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) noexcept {
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && std::string_view(node).ends_with(kHungDomain)) {
    ++g_hung_lookups;
    std::this_thread::sleep_for(kHang);
    return EAI_AGAIN;
  }
  return real(node, service, hints, res);
}

namespace velmora::http {
namespace {

using ipc::Json;
using ipc::Outcome;
using Clock = std::chrono::steady_clock;

// One loopback connection that answers a chunked body and then sends a small
// piece every 10 ms until it is told to stop: a live stream's steady flow.
class TickServer {
 public:
  TickServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TickServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts"; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) <= 0) {
    }
    if (stop_) return;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    char buf[4096];
    (void)!::read(c, buf, sizeof buf);
    const std::string_view head = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";
    const std::string_view piece = "10\r\n0123456789abcdef\r\n";
    bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (ok && !stop_) {
      ok = ::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) > 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(c);
  }
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HttpResolver, AHungLookupHoldsOnlyItsOwnRequest) {
  velmora::testing::TempDir dir;
  auto host = testing::make_host(dir.path().string() + "/cache/app.velmora.tv");
  auto service = make_service_for_tests({});
  service->init(*host);
  auto client = std::make_unique<testing::Client>(*host, *service);

  TickServer live;
  auto sent = client->send({{"method", "GET"}, {"url", live.url()}, {"headers", Json::array()}, {"data", nullptr}});
  ASSERT_EQ(sent.error, "");
  const std::uint32_t body = sent.head["rid"];

  // The stream is read as a player reads it; the largest pause between two
  // pieces is the stall that the hung lookup caused.
  std::atomic<bool> reading{true};
  std::atomic<long long> largest_gap_ms{0};
  std::jthread reader([&] {
    auto last = Clock::now();
    while (reading) {
      Outcome o = client->call("fetch_read_body", {{"rid", body}});
      if (o.kind != Outcome::Kind::Bytes || o.bytes.size() < 2) break;
      auto now = Clock::now();
      largest_gap_ms = std::max<long long>(largest_gap_ms,
                                           std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
      last = now;
    }
  });

  struct StopReading {
    std::atomic<bool>& reading;
    ~StopReading() { reading = false; }  // before the reader is joined, on every way out
  } stop_reading{reading};

  auto hung = [](const char* path, Json extra = Json::object()) {
    Json cfg = {{"method", "GET"},
                {"url", std::string("http://panel") + std::string(kHungDomain) + path},
                {"headers", Json::array()},
                {"data", nullptr}};
    cfg.update(extra);
    return cfg;
  };
  auto lookups_started = [](int n) {
    for (int i = 0; i < 500 && g_hung_lookups < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_hung_lookups >= n;
  };

  // A request cancelled while its lookup hangs.
  Outcome rid = client->call("fetch", {{"clientConfig", hung("/player_api.php")}});
  ASSERT_EQ(rid.kind, Outcome::Kind::Json) << rid.error;
  auto send = client->call_async("fetch_send", {{"rid", rid.json}});
  ASSERT_TRUE(lookups_started(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto cancel_at = Clock::now();
  EXPECT_EQ(client->call("fetch_cancel", {{"rid", rid.json}}).kind, Outcome::Kind::Json);
  // Waits out a whole hang, so that a network thread held by the lookup shows in the figures.
  const auto settle = std::chrono::seconds(45);
  ASSERT_EQ(send.wait_for(settle), std::future_status::ready);
  const auto cancel_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancel_at).count();
  EXPECT_EQ(send.get().error, "Request canceled");

  // A request whose connect limit ends while its lookup hangs.
  const std::string timed_out = hung("/get.php")["url"];
  Outcome limited_rid = client->call("fetch", {{"clientConfig", hung("/get.php", {{"connectTimeout", 300}})}});
  ASSERT_EQ(limited_rid.kind, Outcome::Kind::Json) << limited_rid.error;
  auto limited_send = client->call_async("fetch_send", {{"rid", limited_rid.json}});
  ASSERT_EQ(limited_send.wait_for(settle), std::future_status::ready);
  EXPECT_EQ(limited_send.get().error, "error sending request for url (" + timed_out + ")");
  ASSERT_TRUE(lookups_started(2));

  // The stream has to go on past both ends; then it is let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  reading = false;
  reader.join();
  EXPECT_EQ(client->call("fetch_cancel_body", {{"rid", body}}).kind, Outcome::Kind::Json);

  std::printf(
      "hung lookup (%lld ms): cancel answered in %lld ms; largest pause of the other stream %lld ms "
      "(goal: under 100 ms; the stream sends every 10 ms)\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(kHang).count()),
      static_cast<long long>(cancel_ms), static_cast<long long>(largest_gap_ms));
  // A lookup that holds the network thread shows as a pause of the whole hang
  // (20 s); the bound only separates that from scheduling noise on a busy machine.
  EXPECT_LT(largest_gap_ms, 2000);
  EXPECT_LT(cancel_ms, 2000);

  client.reset();
  host->drain_background();
  service.reset();
}

}  // namespace
}  // namespace velmora::http
