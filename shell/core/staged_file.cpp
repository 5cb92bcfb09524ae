#include "core/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace velmora {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

Error failure(StagedFailure kind, int err) { return fail(kind, os_error_text(err)); }

// The folder of a path and the hidden name of its temporary file there.
std::string temp_pattern(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (!name.starts_with(".")) name = "." + name;
  return (dir == "/" ? "" : dir) + "/" + name + ".tmp-XXXXXX";
}

}  // namespace

mode_t process_umask() {
  // Read, not set: umask() would change it for every thread for a moment.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

Result<StagedFile> StagedFile::create(const std::string& target, mode_t mode) {
  std::string temp = temp_pattern(target);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure(StagedFailure::Open, errno);
  if (::fchmod(fd, mode & 07777) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(StagedFailure::Open, err);
  }
  return StagedFile(target, std::move(temp), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), done_(other.done_) {
  other.fd_ = -1;
  other.done_ = true;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_) ::unlink(temp_.c_str());
}

Status StagedFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return failure(StagedFailure::Write, EBADF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(StagedFailure::Write, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status StagedFile::commit(bool no_replace) {
  if (fd_ < 0) return failure(StagedFailure::Write, EBADF);
  // On disk before the name moves: a crash right after the rename must not
  // leave a target of the new name and no bytes.
  int err = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
  fd_ = -1;
  if (err != 0) return failure(StagedFailure::Write, err);
  int rc;
  if (no_replace) {
    rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without it
      rc = ::link(temp_.c_str(), target_.c_str());
      if (rc == 0) ::unlink(temp_.c_str());
    }
  } else {
    rc = ::rename(temp_.c_str(), target_.c_str());
  }
  if (rc != 0) {
    const int e = errno;
    return failure(e == EEXIST ? StagedFailure::Open : StagedFailure::Write, e);
  }
  done_ = true;
  return {};
}

}  // namespace velmora
