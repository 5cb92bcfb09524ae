/*
 * Runs outside programs without a shell, to read a package's version and to install it as root.
 * install_with_privileges tries pkexec, then sudo with a password asked for in a dialog, then sudo
 * without one. Each goes through run_process, which starts the program, feeds its stdin, collects
 * its stdout and waits for it. A ProcessEnv supplies both the child's environment and the PATH
 * that is searched. A typed password is held in a SecretBuffer, which is wiped when destroyed or
 * overwritten.
 */
#include "services/updater/privilege.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velmora::updater {
namespace {

constexpr std::size_t kCaptureLimit = 4096;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// A name with a slash is returned unchecked; a bad one then fails in posix_spawn. An empty PATH
// entry means the current directory, so "/usr/bin::/bin" tries /usr/bin, `.` and /bin in turn.
std::optional<std::string> find_program(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // The test for a regular file is needed because X_OK also holds for a directory that may be
    // searched.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, where a SIGPIPE could end this
    // process.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

Error not_started(int err) { return fail(std::strerror(err)); }

}  // namespace

ProcessEnv ProcessEnv::capture() {
  ProcessEnv e;
  for (char** p = environ; p && *p; ++p) {
    e.env.emplace_back(*p);
    // If PATH occurs twice, the last one wins; an empty or absent one gets the default below.
    if (std::strncmp(*p, "PATH=", 5) == 0) e.path = *p + 5;
  }
  if (e.path.empty()) e.path = "/usr/local/bin:/usr/bin:/bin";
  return e;
}

// Allocated at full size up front, because growing later could leave an unwiped copy in freed
// memory.
SecretBuffer::SecretBuffer() : buf_(kCaptureLimit) {}
SecretBuffer::~SecretBuffer() { wipe(); }
// Moving the vector hands over its storage, so the secret is not duplicated.
SecretBuffer::SecretBuffer(SecretBuffer&& o) noexcept : buf_(std::move(o.buf_)), size_(o.size_) { o.size_ = 0; }
SecretBuffer& SecretBuffer::operator=(SecretBuffer&& o) noexcept {
  if (this != &o) {
    wipe();
    buf_ = std::move(o.buf_);
    size_ = o.size_;
    o.size_ = 0;
  }
  return *this;
}
void SecretBuffer::wipe() {
  // sodium_memzero is not optimised away, as a memset just before a free may be. It clears the
  // whole buffer, since bytes beyond size_ may still hold old content. A moved-from buffer has
  // nothing to clear.
  if (!buf_.empty()) sodium_memzero(buf_.data(), buf_.size());
  size_ = 0;
}

// A program that cannot be started is an error; after that the result is a ProcessExit, with
// status -1 for a child ended by a signal or a failed wait. `argv` must not be empty, since at(0)
// throws.
Result<ProcessExit> run_process(const ProcessEnv& env, const std::vector<std::string>& argv, const RunOptions& opts) {
  auto program = find_program(argv.at(0), env.path);
  if (!program) return not_started(ENOENT);
  FileActions fa;
  Fd in_parent, in_child, out_parent, out_child;
  if (opts.stdin_data) {
    // A socket pair, so a child that exits without reading costs no SIGPIPE.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return not_started(errno);
    in_parent.reset(sv[0]);
    in_child.reset(sv[1]);
    posix_spawn_file_actions_adddup2(fa.get(), in_child.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  }
  if (opts.capture_stdout) {
    int p[2];
    // Close-on-exec keeps the original descriptors out of the child; the copy that dup2 makes
    // lacks the flag and stays open.
    if (::pipe2(p, O_CLOEXEC) != 0) return not_started(errno);
    out_parent.reset(p[0]);
    out_child.reset(p[1]);
    posix_spawn_file_actions_adddup2(fa.get(), out_child.get(), 1);
  }
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (const auto& e : env.env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), fa.get(), nullptr, cargv.data(), cenv.data());
  // The parent must drop its copies of the child's ends, or the read loop below would never see
  // the end of the output.
  in_child.reset();
  out_child.reset();
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return not_started(rc);
  ProcessExit r;
  if (opts.stdin_data) {
    // A failed send is not reported: the child may have exited without reading, and its status
    // tells the outcome. Closing the socket afterwards gives the child its end of input.
    if (send_all(in_parent.get(), opts.stdin_data, opts.stdin_size) && opts.stdin_tail)
      send_all(in_parent.get(), opts.stdin_tail, opts.stdin_tail_size);
    in_parent.reset();
  }
  if (opts.capture_stdout) {
    char chunk[512];
    while (true) {
      ssize_t n = ::read(out_parent.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Output beyond the buffer's capacity is read and dropped, so a child that writes a lot does
      // not block on a full pipe.
      std::size_t take = std::min(static_cast<std::size_t>(n), r.out.capacity() - r.out.size());
      std::memcpy(r.out.data() + r.out.size(), chunk, take);
      r.out.set_size(r.out.size() + take);
    }
    // The chunk may have held a password, so the stack copy is cleared too.
    sodium_memzero(chunk, sizeof chunk);
    out_parent.reset();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      r.status = -1;
      return r;
    }
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Result<std::string> package_version(const ProcessEnv& env, const std::string& deb_path) {
  RunOptions o;
  o.capture_stdout = true;
  const Error unreadable = fail("could not read the version of the downloaded package");
  auto r = run_process(env, {"dpkg-deb", "-f", deb_path, "Version"}, o);
  if (!r.ok() || r->status != 0) return unreadable;
  std::string v(r->out.data(), r->out.size());
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
  if (v.empty()) return unreadable;
  return v;
}

namespace {

// The typed password: the dialog's stdout without its final newline.
std::optional<SecretBuffer> ask_password(const ProcessEnv& env, const Log& log) {
  // A dialog that is missing, fails or is cancelled leads to the next one; nothing is returned
  // when none succeeds.
  const std::vector<std::vector<std::string>> prompts = {
      {"zenity", "--password", "--title=Authentication Required", "--text=Enter your password to install the update:"},
      {"kdialog", "--password", "Enter your password to install the update:"},
  };
  for (const auto& argv : prompts) {
    RunOptions o;
    o.capture_stdout = true;
    auto r = run_process(env, argv, o);
    if (!r.ok()) {
      log(argv[0] + " is not available");
      continue;
    }
    if (r->status != 0) {
      log(argv[0] + " password prompt did not succeed");
      continue;
    }
    SecretBuffer& out = r->out;
    if (out.size() > 0 && out.data()[out.size() - 1] == '\n') out.set_size(out.size() - 1);
    return std::move(out);
  }
  return std::nullopt;
}

}  // namespace

Status install_with_privileges(const ProcessEnv& env, const std::string& deb, const Log& log) {
  const Error failed = fail("Failed to install .deb package");
  auto pk = run_process(env, {"pkexec", "dpkg", "-i", deb});
  if (pk.ok() && pk->status == 0) return {};
  // pkexec itself uses 126 and 127 when authorisation is dismissed or not obtained. Another
  // status, such as 1, is taken as dpkg's own failure, which a different way to become root would
  // not cure, so the fallbacks are skipped.
  if (pk.ok() && pk->status != 126 && pk->status != 127) {
    log("dpkg under pkexec failed with status " + std::to_string(pk->status));
    return failed;
  }
  log(pk.ok() ? "pkexec authorisation was refused" : "pkexec is not available");

  if (auto password = ask_password(env, log)) {
    RunOptions o;
    o.stdin_data = password->data();
    o.stdin_size = password->size();
    o.stdin_tail = "\n";
    o.stdin_tail_size = 1;
    // -S reads the password from stdin, -k ignores cached credentials so that the typed password
    // is what counts, and the empty -p suppresses the prompt.
    auto su = run_process(env, {"sudo", "-S", "-k", "-p", "", "dpkg", "-i", deb}, o);
    // The options still point into this buffer, so it can be wiped only after run_process has
    // returned.
    password->wipe();
    if (!su.ok()) return su.error();
    if (su->status == 0) return {};
    log("sudo with the typed password failed with status " + std::to_string(su->status));
  }

  // -n makes sudo fail instead of prompting, so this succeeds only where sudo needs no password.
  auto plain = run_process(env, {"sudo", "-n", "dpkg", "-i", deb});
  if (plain.ok() && plain->status == 0) return {};
  log("sudo -n dpkg failed");
  return failed;
}

}  // namespace velmora::updater
