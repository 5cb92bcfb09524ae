// plugin:process|restart — ends the event loop in order, starts the program
// again from its recorded real path with the same arguments, and ends with
// status 0. A failed start goes only to the log.
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "core/table_service.h"
#include "services/services.h"

extern char** environ;

namespace velmora {

namespace {

using ipc::Call;
using ipc::Reply;

void log_failure(const std::string& what) { std::cerr << "[process] restart failed: " << what << std::endl; }

// Starts `exe` with `args` as a new process that outlives this one.
void start_again(const std::string& exe, const std::vector<std::string>& args) {
  if (exe.empty()) return log_failure("no executable path is known");
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(exe);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard streams go to the new process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) log_failure(exe + ": " + std::strerror(err));
}

class ProcessService : public ipc::Service {
 public:
  ProcessService() {
    table_ = {
        {"restart", [this](Call, Reply) { restart(); }},
    };
  }
  std::string_view name() const override { return "process"; }
  void init(ipc::Host& host) override { host_ = &host; }
  const ipc::CommandTable& commands() const override { return table_; }

 private:
  // The page gets no answer: the process ends.
  void restart() {
    if (!host_) return;
    std::string exe = host_->executable();
    std::vector<std::string> args = host_->arguments();
    host_->quit([exe, args] { start_again(exe, args); });
  }

  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
};

}  // namespace

std::unique_ptr<ipc::Service> make_process_service() { return std::make_unique<ProcessService>(); }

}  // namespace velmora
