// Test program: the first generation records its arguments and restarts
// itself through the process service; the generation it starts only records
// its own. Each generation appends one line, a JSON array of its arguments,
// to the file named by VELMORA_PROBE_OUT. VELMORA_PROBE_EXE replaces the
// executable path (to make the start fail).
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/testing/fake_host.h"
#include "services/services.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("VELMORA_PROBE_OUT");
  if (!out) return 2;
  int generation = 0;
  {
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) ++generation;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ofstream(out, std::ios::app) << nlohmann::json(args).dump() << "\n";
  if (generation > 0) return 0;

  velmora::testing::FakeHost host;
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) host.exe.assign(exe, static_cast<std::size_t>(n));
  if (const char* e = std::getenv("VELMORA_PROBE_EXE")) host.exe = e;
  host.args = args;
  auto service = velmora::make_process_service();
  service->init(host);
  auto call = velmora::testing::json_call("process", "restart", nlohmann::json::object());
  velmora::testing::run(*service, call);
  return host.quits == 1 ? 0 : 3;
}
