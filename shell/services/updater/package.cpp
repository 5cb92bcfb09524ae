/*
 * Recognises a Debian package by its first bytes and writes a package into a fresh private
 * directory. stage_package runs stage_in on one base after another until one succeeds. The
 * StagedPackage it returns owns the directory, so the caller must keep that object alive for as
 * long as the path is in use.
 */
#include "services/updater/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace velmora::updater {

bool is_debian_package(std::span<const std::uint8_t> data) {
  static constexpr char magic[] = "!<arch>\ndebian-binary";
  constexpr std::size_t n = sizeof magic - 1;  // 21
  return data.size() > 20 && data.size() >= n && std::memcmp(data.data(), magic, n) == 0;
}

StagedPackage::~StagedPackage() {
  if (!file_.empty()) ::unlink(file_.c_str());
  if (!dir_.empty()) {
    // The error_code form reports failure without throwing, as a destructor needs.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// write may take fewer bytes than asked, so the loop goes on from `off`.
bool write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// The package staged under one base directory, or nothing when that base does
// not take it: the caller moves on to the next base either way.
std::optional<StagedPackage> stage_in(std::span<const std::uint8_t> data, const std::string& base) {
  if (base.empty()) return std::nullopt;
  std::error_code ec;
  // Made absolute so that the path still holds if the working directory changes.
  std::filesystem::path root = std::filesystem::absolute(base, ec);
  if (ec) return std::nullopt;
  std::string tmpl = (root / (std::string(kStagePrefix) + "XXXXXX")).string();
  // mkdtemp replaces the X's in `tmpl` itself, which from here on is the directory's real name.
  if (!::mkdtemp(tmpl.data())) return std::nullopt;
  std::string file = tmpl + "/package.rpm";
  StagedPackage staged(tmpl, file);  // removes both on any failure below
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::nullopt;
  bool ok = write_all(fd.get(), data) && ::fsync(fd.get()) == 0;
  // close can report a late write error, so its result counts. release empties `fd` first, so the
  // destructor does not close the same number again.
  if (::close(fd.release()) != 0) ok = false;
  if (!ok) return std::nullopt;
  return staged;
}

}  // namespace

Result<StagedPackage> stage_package(std::span<const std::uint8_t> data, const std::vector<std::string>& base_dirs) {
  for (const auto& base : base_dirs)
    if (auto s = stage_in(data, base)) return std::move(*s);
  return fail("failed to create temporary directory");
}

}  // namespace velmora::updater
