// Child processes for the install: PATH look-up, argv, stdin, captured
// stdout, and the privilege chain that runs dpkg.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velmora::updater {

// The environment children get, taken once on the main thread so worker
// threads never read the process environment.
struct ProcessEnv {
  std::vector<std::string> env;  // "NAME=value"
  std::string path;              // PATH, for the look-up
  static ProcessEnv capture();
};

// Bytes that are wiped when they go away (typed passwords).
class SecretBuffer {
 public:
  SecretBuffer();
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& o) noexcept;
  SecretBuffer& operator=(SecretBuffer&& o) noexcept;
  char* data() { return buf_.data(); }
  const char* data() const { return buf_.data(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return buf_.size(); }
  void set_size(std::size_t n) { size_ = n; }
  void wipe();

 private:
  std::vector<char> buf_;
  std::size_t size_ = 0;
};

// How a child that started ended.
struct ProcessExit {
  int status = -1;   // exit status; -1 when ended by a signal
  SecretBuffer out;  // captured stdout (when asked for)
};

struct RunOptions {
  const char* stdin_data = nullptr;  // written then stdin is closed; else /dev/null
  std::size_t stdin_size = 0;
  const char* stdin_tail = nullptr;  // written after stdin_data
  std::size_t stdin_tail_size = 0;
  bool capture_stdout = false;  // else inherited
};

// Finds argv[0] through env.path (unless it holds a '/') and runs it to its end.
// Fails, with the system's text for the errno, when the child cannot be started.
Result<ProcessExit> run_process(const ProcessEnv& env, const std::vector<std::string>& argv,
                                const RunOptions& opts = {});

// Version field of a .deb's control file (dpkg-deb -f); fails with "could not
// read the version of the downloaded package" when it cannot be read.
Result<std::string> package_version(const ProcessEnv& env, const std::string& deb_path);

using Log = std::function<void(const std::string&)>;

// pkexec dpkg -i P; else a password from zenity or kdialog and
// sudo -S -k -p '' dpkg -i P with it on stdin; else sudo -n dpkg -i P.
// Fails with the page's text.
Status install_with_privileges(const ProcessEnv& env, const std::string& deb_path, const Log& log);

}  // namespace velmora::updater
