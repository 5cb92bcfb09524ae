// plugin:fs| — read_text_file and write_text_file. Both run on the shell's
// background runtime and touch only paths in the file scope, opened under
// their canonical form.
#include "services/fs/fs_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "core/pending_work.h"
#include "core/staged_file.h"
#include "services/fs/paths.h"
#include "services/services.h"
#include "velmora/permissions.h"

namespace velmora {

namespace {

using ipc::Call;
using ipc::CommandError;
using ipc::Json;
using ipc::Reply;

// Failure texts of the file service.
std::string forbidden_path(const std::string& p) { return "forbidden path: " + p; }
std::string open_failed(const std::string& p, const std::string& e) {
  return "failed to open file at path: " + p + " with error: " + e;
}
std::string read_failed(const std::string& p, const std::string& e) {
  return "failed to read file as text at path: " + p + " with error: " + e;
}
std::string write_failed(const std::string& p, const std::string& e) {
  return "failed to write bytes to file at path: " + p + " with error: " + e;
}
constexpr const char* kMissingPath = "missing file path";
constexpr const char* kPathNotUtf8 = "path is not a valid UTF-8";
constexpr const char* kUnexpectedBody = "unexpected invoke body";

std::string os_error(int err) { return os_error_text(err); }

// A write goes to disk in pieces of this size (the pace of a test build's slow write).
constexpr std::size_t kWritePiece = 64u << 10;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
  mode_t mode = 0666;
  std::optional<std::string> base_dir;
};

std::optional<std::string> base_dir_code(const Json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

class FsService : public ipc::Service {
 public:
  explicit FsService(FileScope& scope) : scope_(scope) {
    table_ = {
        {"read_text_file", [this](Call c, Reply r) { spawn(std::move(c), std::move(r), &FsService::read); }},
        {"write_text_file", [this](Call c, Reply r) { queue_write(std::move(c), std::move(r)); }},
    };
  }
  std::string_view name() const override { return "fs"; }
  void init(ipc::Host& host) override {
    host_ = &host;
    // Temporary files that saves of an earlier run left when it ended in their middle.
    if (const std::string cache = host.cache_dir(); !cache.empty())
      host.spawn(record_staged_saves(cache + "/.staged-saves"));
  }
  const ipc::CommandTable& commands() const override { return table_; }

 private:
  using Body = void (FsService::*)(const Call&, const Reply&);

  void spawn(Call call, Reply reply, Body body) {
    auto run = [this, call = std::move(call), reply = std::move(reply), body]() { answer(call, reply, body); };
    if (host_)
      host_->spawn(std::move(run));
    else
      run();
  }

  void answer(const Call& call, const Reply& reply, Body body) {
    try {
      (this->*body)(call, reply);
    } catch (const std::exception& e) {
      reply.error(e.what());
    }
  }

  // A write goes to the shell's write thread, never behind an update transfer or an
  // install on the background runtime. It is noted from the moment it is asked for
  // until it has answered: the program's end waits for it, or names it.
  void queue_write(Call call, Reply reply) {
    std::uint64_t id = 0;
    {
      std::lock_guard lk(asked_mu_);
      id = ++last_write_;
      auto ph = call.headers.find("path");
      asked_[id] = {ph == call.headers.end() ? std::string("(no path)") : text::percent_decode(ph->second), false};
    }
    auto run = [this, id, call = std::move(call), reply = std::move(reply), hold = writes_.hold()]() {
      {
        std::lock_guard lk(asked_mu_);
        if (ending_) return;  // named already by finish(); the program ends now
        asked_[id].begun = true;
      }
      answer(call, reply, &FsService::write);
      std::lock_guard lk(asked_mu_);
      asked_.erase(id);
    };
    if (host_)
      host_->spawn_write(std::move(run));
    else
      run();
  }

  // The path a page names, made absolute against a base directory when asked.
  std::string resolve(const Call& call, const std::string& given, const std::optional<std::string>& base) const {
    auto local = fs::file_url_to_path(given);
    if (!local) throw CommandError(forbidden_path(given));
    std::string path = *local;
    if (base) {
      std::string identifier = host_ ? host_->manifest().identifier : std::string();
      std::string cache = host_ ? host_->cache_dir() : std::string();
      auto dir = fs::base_directory(*base, identifier, cache);
      if (!dir) ipc::invalid_arg(call, "options", "unknown base directory " + *base);
      if (path.empty() || path[0] != '/') path = *dir + "/" + path;
    }
    return path;
  }

  std::string in_scope(const std::string& path) const {
    auto canonical = scope_.resolve(path);
    if (!canonical) throw CommandError(forbidden_path(path));
    return *canonical;
  }

  void read(const Call& call, const Reply& reply) {
    auto given = ipc::arg<std::string>(call, "path");
    std::optional<std::string> base;
    if (const Json* opts = ipc::optional_arg(call, "options"); opts && opts->is_object())
      if (auto it = opts->find("baseDir"); it != opts->end()) base = base_dir_code(*it);
    std::string path = resolve(call, given, base);
    std::string target = in_scope(path);

    Fd f(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (f.fd < 0) throw CommandError(open_failed(path, os_error(errno)));
    ipc::Bytes out;
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw CommandError(read_failed(path, os_error(errno)));
      }
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    reply.bytes(std::move(out));
  }

  static WriteOptions parse_write_options(const Call& call) {
    WriteOptions o;
    auto it = call.headers.find("options");
    if (it == call.headers.end()) return o;
    Json j = Json::parse(it->second, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return o;  // "undefined", or anything that is not options
    auto flag = [&](const char* key, bool& out) {
      if (auto f = j.find(key); f != j.end() && f->is_boolean()) out = f->get<bool>();
    };
    flag("append", o.append);
    flag("create", o.create);
    flag("createNew", o.create_new);
    if (auto m = j.find("mode"); m != j.end() && m->is_number_integer() && m->get<long long>() >= 0)
      o.mode = static_cast<mode_t>(m->get<long long>() & 07777);
    if (auto b = j.find("baseDir"); b != j.end()) o.base_dir = base_dir_code(*b);
    return o;
  }

  static ipc::Bytes write_body(const Call& call) {
    if (call.raw) return call.body;
    if (call.args.is_array()) {
      ipc::Bytes out;
      out.reserve(call.args.size());
      for (const auto& v : call.args) {
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255)
          throw CommandError(kUnexpectedBody);
        out.push_back(static_cast<std::uint8_t>(v.get<long long>()));
      }
      return out;
    }
    throw CommandError(kUnexpectedBody);
  }

  void write(const Call& call, const Reply& reply) {
    ipc::Bytes data = write_body(call);
    auto ph = call.headers.find("path");
    if (ph == call.headers.end()) throw CommandError(kMissingPath);
    std::string given = text::percent_decode(ph->second);
    if (!text::is_valid_utf8(given)) throw CommandError(kPathNotUtf8);
    WriteOptions opts = parse_write_options(call);
    std::string path = resolve(call, given, opts.base_dir);
    std::string target = in_scope(path);

    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;  // the canonical path has no symlink left
    if (opts.append || (exists && !S_ISREG(st.st_mode))) {
      write_in_place(path, target, data, opts);
    } else {
      replace_whole(path, target, data, opts, exists ? std::optional<mode_t>(st.st_mode & 07777) : std::nullopt);
    }
    reply.json(nullptr);
  }

  // An append, or a target that is no plain file (a device, a pipe): written
  // where it is.
  static void write_in_place(const std::string& path, const std::string& target, const ipc::Bytes& data,
                             const WriteOptions& opts) {
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    flags |= opts.append ? O_APPEND : O_TRUNC;
    if (opts.create_new)
      flags |= O_CREAT | O_EXCL;
    else if (opts.create)
      flags |= O_CREAT;
    Fd f(::open(target.c_str(), flags, opts.mode));
    if (f.fd < 0) throw CommandError(open_failed(path, os_error(errno)));
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw CommandError(write_failed(path, os_error(errno)));
      }
      done += static_cast<std::size_t>(n);
    }
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) throw CommandError(write_failed(path, os_error(errno)));
  }

  // The whole file, by way of a temporary file beside it: until the new bytes
  // are all on disk the previous file stays as it was, also when the write
  // fails or the program ends halfway. An existing file keeps its permission
  // bits; a new one gets `mode` less the umask, as an open would give it.
  void replace_whole(const std::string& path, const std::string& target, const ipc::Bytes& data,
                     const WriteOptions& opts, std::optional<mode_t> existing_mode) {
    if (existing_mode) {
      if (opts.create_new) throw CommandError(open_failed(path, os_error(EEXIST)));
      // Renaming over a file needs only the folder's permission; the file's own decides, as
      // for a write in place.
      if (::access(target.c_str(), W_OK) != 0) throw CommandError(open_failed(path, os_error(errno)));
    } else if (!opts.create && !opts.create_new) {
      throw CommandError(open_failed(path, os_error(ENOENT)));
    }
    mode_t mode = existing_mode ? *existing_mode : (opts.mode & ~process_umask());
    auto staged = StagedFile::create(target, mode);
    if (!staged) throw CommandError(open_failed(path, staged.error().message));
    Staging noted(*this, staged->temp_path());
    for (std::size_t at = 0; at < data.size();) {
      std::size_t n = std::min(data.size() - at, kWritePiece);
      if (Status w = staged->write(std::span(data).subspan(at, n)); !w)
        throw CommandError(write_failed(path, w.error().message));
      at += n;
      pace_for_tests();
    }
    if (Status c = staged->commit(opts.create_new); !c) {
      throw CommandError(c.error().kind == static_cast<int>(StagedFailure::Open)
                             ? open_failed(path, c.error().message)
                             : write_failed(path, c.error().message));
    }
  }

  // A temporary file is noted while it exists, so that the program's end can
  // remove one whose write did not finish in time.
  struct Staging {
    FsService& fs;
    std::string temp;
    Staging(FsService& f, std::string t) : fs(f), temp(std::move(t)) {
      std::lock_guard lk(fs.staging_mu_);
      fs.staging_.insert(temp);
    }
    ~Staging() {
      std::lock_guard lk(fs.staging_mu_);
      fs.staging_.erase(temp);
    }
  };

#ifdef VELMORA_FS_TEST_HOOKS
  // Test builds only: VELMORA_TEST_FS_PIECE_DELAY_MS makes every piece of a
  // write take that long, so that a test can end the program in the middle.
  static void pace_for_tests() {
    static const long ms = [] {
      const char* v = std::getenv("VELMORA_TEST_FS_PIECE_DELAY_MS");
      return v && *v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
#else
  static void pace_for_tests() {}
#endif

  // Every write asked for has ended by `deadline`, or is named here: one that had not
  // begun is not made, one under way loses its new bytes; either way the file is left
  // as it was.
  void finish(std::chrono::steady_clock::time_point deadline) override {
    if (writes_.wait_until(deadline)) return;
    {
      std::lock_guard lk(asked_mu_);
      ending_ = true;
      for (const auto& [id, w] : asked_)
        std::fprintf(stderr, "[fs] the program ended %s the write of %s; it was left as it was\n",
                     w.begun ? "during" : "before", w.path.c_str());
    }
    std::lock_guard lk(staging_mu_);
    for (const std::string& temp : staging_) ::unlink(temp.c_str());
  }

  FileScope& scope_;
  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
  PendingWork writes_;  // writes asked for and not yet answered
  struct AskedWrite {
    std::string path;
    bool begun = false;
  };
  std::mutex asked_mu_;
  std::map<std::uint64_t, AskedWrite> asked_;  // the same writes, by path, for the program's end
  std::uint64_t last_write_ = 0;
  bool ending_ = false;
  std::mutex staging_mu_;
  std::set<std::string> staging_;  // temporary files that exist now
};

}  // namespace

std::unique_ptr<ipc::Service> make_fs_service_with(FileScope& scope) { return std::make_unique<FsService>(scope); }

std::unique_ptr<ipc::Service> make_fs_service() {
  // The compiled-in file scope (empty in this program): what it admits is
  // reachable from the start, what it denies never is.
  const auto& scopes = permission_set().global_scopes;
  if (auto it = scopes.find("fs"); it != scopes.end()) file_scope().set_patterns(it->second.allow, it->second.deny);
  return make_fs_service_with(file_scope());
}

}  // namespace velmora
