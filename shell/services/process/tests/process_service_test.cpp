/*
 * Checks the restart from outside, by running a probe executable that restarts itself, and from
 * inside, by calling the service on a fake host. The probe appends its arguments to a file as one
 * JSON line per generation, so the number of lines tells how many generations ran. run_probe waits
 * for the first generation only; lines_of then polls the file for what the second one writes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/testing/fake_host.h"
#include "core/testing/temp_dir.h"
#include "services/services.h"

namespace velmora {
namespace {

using testing::TempDir;

// Starts the probe with `args` and waits for it; returns its exit status.
int run_probe(const std::vector<std::string>& args, const std::string& out, const char* exe_override) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VELMORA_PROBE_OUT", out.c_str(), 1);
    // Both variables are set in the child after the fork, so the test's own environment stays as
    // it was for the next case.
    if (exe_override) ::setenv("VELMORA_PROBE_EXE", exe_override, 1);
    std::vector<std::string> owned{VELMORA_RESTART_PROBE};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rereads the whole file every 20 ms until it has at least `want` lines. After 20 s it returns
// what it last read, so callers must check the size.
std::vector<nlohmann::json> lines_of(const std::string& path, std::size_t want) {
  std::vector<nlohmann::json> lines;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    lines.clear();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    if (lines.size() >= want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

TEST(ProcessRestart, TheNewProcessGetsTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--flag", "two words", "", "caf\xC3\xA9", "a\"quote'"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    std::string out = dir / "argv.jsonl";
    EXPECT_EQ(run_probe(args, out, nullptr), 0);
    auto lines = lines_of(out, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], nlohmann::json(args));
    EXPECT_EQ(lines[1], nlohmann::json(args));
  }
}

TEST(ProcessRestart, AFailedStartIsLoggedAndTheProcessStillEndsWithZero) {
  TempDir dir;
  std::string out = dir / "argv.jsonl";
  EXPECT_EQ(run_probe({"x"}, out, "/nonexistent/velmora"), 0);
  // Gives an unwanted second generation time to write its line; lines_of returns as soon as it
  // sees one line and would not wait for another.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(lines_of(out, 1).size(), 1u);

  for (std::string exe : {"", "/nonexistent/velmora"}) {
    testing::FakeHost host;
    host.exe = exe;
    auto service = make_process_service();
    service->init(host);
    ::testing::internal::CaptureStderr();
    auto outcome = testing::run(*service, testing::json_call("process", "restart", nlohmann::json::object()));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(outcome) << "restart never answers";
    EXPECT_EQ(host.quits, 1);
    EXPECT_NE(err.find("[process] restart failed"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace velmora
