// plugin:fs| — read_text_file and write_text_file. Both run on the shell's
// background runtime and touch only paths in the file scope, opened under
// their canonical form.
#include "services/fs/fs_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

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
        {"write_text_file", [this](Call c, Reply r) { spawn(std::move(c), std::move(r), &FsService::write); }},
    };
  }
  std::string_view name() const override { return "fs"; }
  void init(ipc::Host& host) override { host_ = &host; }
  const ipc::CommandTable& commands() const override { return table_; }

 private:
  using Body = void (FsService::*)(const Call&, const Reply&);

  void spawn(Call call, Reply reply, Body body) {
    auto run = [this, call = std::move(call), reply = std::move(reply), body]() {
      try {
        (this->*body)(call, reply);
      } catch (const std::exception& e) {
        reply.error(e.what());
      }
    };
    if (host_)
      host_->spawn(std::move(run));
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

    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;  // the canonical path has no symlink left
    if (opts.append)
      flags |= O_APPEND;
    else
      flags |= O_TRUNC;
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
    reply.json(nullptr);
  }

  FileScope& scope_;
  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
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
