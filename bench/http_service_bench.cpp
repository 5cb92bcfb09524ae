// The HTTP service alone (no web view): loopback server -> libcurl -> command
// replies, driven through the command table as the bridge would. Prints the
// figures; see bench/http.bench.ts for the whole path inside the shell.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/testing/temp_dir.h"
#include "service.h"
#include "test_host.h"

using namespace velmora::http;
using Clock = std::chrono::steady_clock;

int main() {
  const auto& s = velmora::http::testing::servers();
  velmora::testing::TempDir dir;
  auto host_ptr = velmora::http::testing::make_host(dir.path().string());
  auto& host = *host_ptr;
  auto svc = make_service_for_tests({});
  svc->init(host);
  velmora::http::testing::Client client(host, *svc);
  auto get = [](const std::string& url) {
    return velmora::ipc::Json{{"method", "GET"}, {"url", url}, {"headers", velmora::ipc::Json::array()}};
  };
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  // Small requests.
  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    auto t0 = Clock::now();
    auto sent = client.send(get(s.url("/bytes?size=2048")));
    auto body = client.read_all(sent.head["rid"]);
    if (body.bytes.size() != 2048) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("2 KB request, service only: median %.3f ms, p90 %.3f ms\n", ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
  // Large body.
  auto t0 = Clock::now();
  auto sent = client.send(get(s.url("/bytes?size=200000000")));
  auto body = client.read_all(sent.head["rid"], false);
  double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("200 MB body, service only: %.2f s = %.1f MB/s, %zu chunks, largest %zu bytes\n", sec, 200 / sec,
              body.chunks, body.largest);
  return body.total == 200000000u ? 0 : 1;
}
