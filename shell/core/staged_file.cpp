#include "core/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace velmora {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

Error failure(StagedFailure kind, int err) { return fail(kind, os_error_text(err)); }

void log_line(const std::string& line) { std::fprintf(stderr, "[fs] %s\n", line.c_str()); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder of a path and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

std::string join(const std::string& dir, std::string_view name) {
  return (dir == "/" ? "" : dir) + "/" + std::string(name);
}

// A temporary file is named after its target, hidden, then ".tmp-" and the six
// letters or digits that mkostemp() puts in place of "XXXXXX".
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kRandomEnd = 6;

std::string temp_prefix(const std::string& name) {
  return (name.starts_with(".") ? "" : ".") + name + std::string(kTempMark);
}

bool is_temp_of(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kRandomEnd || !entry.starts_with(prefix)) return false;
  for (char c : entry.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The file that `path` names once the symlinks in its last name are followed; a
// link to a file that does not exist yet names that file, as an open would create it.
Result<std::string> follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {  // the system's own limit
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) return failure(StagedFailure::Open, ec.value());
    path = link.is_absolute() ? link.string() : join(split_path(path).first, link.string());
  }
  return failure(StagedFailure::Open, ELOOP);
}

// The folder's list of names on disk: after a rename, a power loss could otherwise
// bring back the previous file under the target's name.
Status sync_folder(const std::string& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return {};  // a folder one may write but not read: left to the system
  // EINVAL: a file system that has nothing to flush for a folder.
  if (::fsync(d.get()) != 0 && errno != EINVAL) return failure(StagedFailure::Write, errno);
  return {};
}

// The record of targets (see record_staged_saves): one path after the other, each
// ended by a NUL byte (a path may hold any other byte).
struct StagingRecord {
  std::mutex mu;
  std::string path;             // empty: no record kept
  std::set<std::string> noted;  // targets this process has written to the record
};

StagingRecord& staging_record() {
  static StagingRecord record;
  return record;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Adds entries to the record. Another instance of the program may add or take
// entries at the same time: the file's lock keeps them apart.
Status append_to_record(const std::string& record, std::string_view entries) {
  Fd fd(::open(record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX) != 0 || !write_all(fd.get(), entries) || ::fdatasync(fd.get()) != 0)
    return failure(StagedFailure::Write, errno);
  return {};
}

// Names `target` in the record before its first temporary file exists.
void note_target(const std::string& target) {
  StagingRecord& r = staging_record();
  std::lock_guard lk(r.mu);
  if (r.path.empty()) return;
  std::error_code ec;
  const std::string entry = std::filesystem::absolute(target, ec).string();
  if (r.noted.contains(entry)) return;
  Status added = ec ? failure(StagedFailure::Write, ec.value()) : append_to_record(r.path, entry + '\0');
  if (added)
    r.noted.insert(entry);
  else  // the save itself goes on; only a crash in its middle would leave its temporary file
    log_line("cannot name " + target + " in " + r.path + ": " + added.error().message);
}

// The entries of the record open at `fd`.
std::set<std::string> read_entries(int fd) {
  const std::string text = read_rest(fd);
  std::set<std::string> entries;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) break;  // cut short by a crash while it was written
    if (end > at) entries.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

std::set<std::string> read_record(const std::string& record) {
  Fd fd(::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_SH) != 0) return {};  // nothing written yet
  return read_entries(fd.get());
}

// Takes the targets in `done` out of the record, but for those that this process
// has named there since.
void forget_in_record(const std::string& record, const std::set<std::string>& done) {
  StagingRecord& r = staging_record();
  std::lock_guard lk(r.mu);
  Fd fd(::open(record.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX) != 0) return;
  std::string kept;
  for (const std::string& entry : read_entries(fd.get()))
    if (!done.contains(entry) || r.noted.contains(entry)) kept += entry + '\0';
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), kept.data(), kept.size(), 0) != static_cast<ssize_t>(kept.size()))
    log_line("cannot rewrite " + record + ": " + os_error_text(errno));
}

enum class Leftover { Removed, Held, Other };

// Removes one temporary file unless a running save holds its lock (that save may be
// another instance's); what is not a plain file is not ours.
Leftover remove_if_abandoned(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  struct stat now {};
  if (fd.get() < 0) {
    // Unreadable: one that had its final permission bits (a save ends that way) and was
    // cut short just before its rename.
    if (errno != EACCES || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Leftover::Other;
  } else {
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Leftover::Other;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Leftover::Held : Leftover::Other;
    // Still the file that was locked, not one that took its name since.
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return Leftover::Other;
  }
  if (::unlink(path.c_str()) != 0) return Leftover::Other;
  log_line("removed " + path + ", left by a save that did not finish");
  return Leftover::Removed;
}

}  // namespace

std::string read_rest(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

mode_t process_umask() {
  // Read, not set: umask() would change it for every thread for a moment.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

bool remove_abandoned_staging(const std::string& target) {
  auto [dir, name] = split_path(target);
  const std::string prefix = temp_prefix(name);
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> d(::opendir(dir.c_str()));
  if (!d) return true;
  bool none_held = true;
  while (const dirent* e = ::readdir(d.get()))
    if (is_temp_of(e->d_name, prefix) && remove_if_abandoned(join(dir, e->d_name)) == Leftover::Held) none_held = false;
  return none_held;
}

std::function<void()> record_staged_saves(const std::string& record_path) {
  std::set<std::string> earlier = read_record(record_path);
  {
    StagingRecord& r = staging_record();
    std::lock_guard lk(r.mu);
    r.path = record_path;
    r.noted.clear();
  }
  return [record_path, earlier = std::move(earlier)] {
    // A target whose temporary file a running save holds (another instance's) stays named.
    std::set<std::string> done;
    for (const std::string& target : earlier)
      if (remove_abandoned_staging(target)) done.insert(target);
    if (!done.empty()) forget_in_record(record_path, done);
  };
}

Result<StagedFile> StagedFile::create(const std::string& target, mode_t mode) {
  auto real = follow_links(target);
  if (!real) return real.error();
  Keep keep{static_cast<mode_t>(mode & 07777), std::nullopt};
  struct stat st {};
  if (::stat(real->c_str(), &st) == 0 && S_ISREG(st.st_mode))
    keep = {static_cast<mode_t>(st.st_mode & 07777), std::pair{st.st_uid, st.st_gid}};
  note_target(*real);
  auto [dir, name] = split_path(*real);
  std::string temp = join(dir, temp_prefix(name) + "XXXXXX");
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return failure(StagedFailure::Open, errno);
  // Held until the temporary name is gone: the start-up clean-up of another instance
  // leaves the file alone.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return StagedFile(std::move(*real), std::move(temp), fd, keep);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      done_(other.done_),
      keep_(other.keep_) {
  other.fd_ = -1;
  other.done_ = true;
}

StagedFile::~StagedFile() {
  if (!done_) ::unlink(temp_.c_str());
  if (fd_ >= 0) ::close(fd_);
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
  Fd fd(fd_);  // closed when the commit ends, the temporary name gone by then
  fd_ = -1;
  if (keep_.owner) {
    struct stat st {};
    const auto [uid, gid] = *keep_.owner;
    // Only the superuser gives a file to another user; a member of the group can still
    // give it that group. Neither is a failure: the file is the user's own.
    if (::fstat(fd.get(), &st) == 0 && (st.st_uid != uid || st.st_gid != gid) && ::fchown(fd.get(), uid, gid) != 0)
      (void)::fchown(fd.get(), static_cast<uid_t>(-1), gid);
  }
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  if (::fchmod(fd.get(), keep_.mode) != 0) return failure(StagedFailure::Write, errno);
  // On disk before the name moves: a crash right after the rename must not
  // leave a target of the new name and no bytes.
  if (::fsync(fd.get()) != 0) return failure(StagedFailure::Write, errno);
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
  return sync_folder(split_path(target_).first);
}

}  // namespace velmora
