#include "core/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/temp_dir.h"

// This test program is linked with fsync() wrapped: every flushed file is noted.
namespace {
std::vector<std::string> flushed;
}
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  std::error_code ec;
  flushed.push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
  return __real_fsync(fd);
}

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Status save(const std::string& target, const std::string& text, mode_t mode = 0644) {
  auto staged = StagedFile::create(target, mode);
  if (!staged) return staged.error();
  if (Status w = staged->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); !w)
    return w;
  return staged->commit();
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The hidden temporary files in a folder.
std::vector<std::string> temp_files(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

// After a power loss, a save that succeeded is there: the bytes are on disk
// before the rename, the folder's new entry after it.
TEST(StagedFile, FlushesTheFileThenItsFolder) {
  TempDir dir;
  dir.write("saved.json", "old");
  flushed.clear();
  ASSERT_TRUE(save(dir / "saved.json", "new").ok());
  const std::string folder = fs::canonical(dir.path()).string();
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_TRUE(flushed[0].starts_with(folder + "/.saved.json.tmp-")) << flushed[0];
  EXPECT_EQ(flushed[1], folder);
  EXPECT_EQ(dir.read("saved.json"), "new");
}

TEST(StagedFile, WritesTheTargetOfASymlink) {
  TempDir dir;
  dir.write("real.json", "old");
  ::chmod((dir / "real.json").c_str(), 0640);
  fs::create_symlink("real.json", dir / "link");      // relative to its folder
  fs::create_symlink(dir / "link", dir / "chain");    // a link to a link
  fs::create_symlink("made.json", dir / "dangling");  // to a file not there yet
  struct Case {
    const char* what;
    std::string written, file;
    mode_t mode;
  } cases[] = {
      {"a link", "link", "real.json", 0640},
      {"a link to a link", "chain", "real.json", 0640},
      {"a link to nothing yet: the file it names is made", "dangling", "made.json", 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(save(dir / c.written, c.what, 0604).ok());
    EXPECT_TRUE(fs::is_symlink(dir / c.written));
    EXPECT_EQ(dir.read(c.written), c.what);
    EXPECT_EQ(dir.read(c.file), c.what);
    EXPECT_EQ(mode_of(dir / c.file), c.mode);
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(StagedFile, KeepsThePermissionBitsAndOwnerOfTheFileItReplaces) {
  TempDir dir;
  struct Case {
    const char* what;
    std::optional<mode_t> existing;
    mode_t asked, expect;
  } cases[] = {
      {"private", 0600, 0644, 0600},
      {"shared with the group", 0660, 0600, 0660},
      {"executable", 0755, 0644, 0755},
      {"new: the mode asked for", std::nullopt, 0640, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir / c.what;
    if (c.existing) {
      dir.write(c.what, "before");
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    ASSERT_TRUE(save(target, "after", c.asked).ok());
    EXPECT_EQ(dir.read(c.what), "after");
    EXPECT_EQ(mode_of(target), c.expect);
  }

  // Another user's file (the superuser saving for them) stays theirs.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
  const std::string theirs = dir / "theirs";
  dir.write("theirs", "before");
  ASSERT_EQ(::chown(theirs.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
  ASSERT_TRUE(save(theirs, "after").ok());
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A save in a process of its own, as another run of the program would make it.
// `crash`: it ends with its temporary file written, as when it is killed. Else it
// says so on `ready` once the file is written, and commits when `go` is written to
// or closed (a failed test ends without leaving it waiting).
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int read_end() const { return fd[0]; }
  int write_end() const { return fd[1]; }
};

pid_t save_in_child(const std::string& target, bool crash, const Pipe* ready = nullptr, const Pipe* go = nullptr) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (go) ::close(go->write_end());
  auto staged = StagedFile::create(target, 0644);
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  if (!staged || !staged->write(bytes)) ::_exit(1);
  if (crash) ::_exit(0);  // no destructor runs: the temporary file stays
  char c = 0;
  if (::write(ready->write_end(), "r", 1) != 1 || ::read(go->read_end(), &c, 1) < 0) ::_exit(1);
  ::_exit(staged->commit() ? 0 : 1);
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StagedFile, TheNextStartRemovesWhatACrashLeft) {
  TempDir cache, docs;
  const std::string record = cache / ".staged-saves";
  record_staged_saves(record)();  // a first start: nothing to do
  docs.write("crashed.json", "old");
  docs.write(".crashed.json.tmp-long-end", "not ours: another name");
  docs.write(".never-saved.json.tmp-Ab12Cd", "not ours: a target never written");

  // One run ends in the middle of a save; another is saving as the next start comes.
  ASSERT_EQ(wait_for(save_in_child(docs / "crashed.json", true)), 0);
  Pipe ready, go;
  pid_t running = save_in_child(docs / "running.json", false, &ready, &go);
  char c = 0;
  ASSERT_EQ(::read(ready.read_end(), &c, 1), 1);
  ASSERT_EQ(temp_files(docs).size(), 4u);

  record_staged_saves(record)();  // the next start
  const std::vector<std::string> others = {".crashed.json.tmp-long-end", ".never-saved.json.tmp-Ab12Cd"};
  std::vector<std::string> left = temp_files(docs);
  std::erase_if(left, [&](const std::string& n) { return std::find(others.begin(), others.end(), n) != others.end(); });
  ASSERT_EQ(left.size(), 1u) << "the crashed save's file is gone, the running one's stays";
  EXPECT_TRUE(left[0].starts_with(".running.json.tmp-")) << left[0];
  EXPECT_EQ(docs.read("crashed.json"), "old");

  // The running save ends well; the start after it has nothing left to remove.
  ASSERT_EQ(::write(go.write_end(), "g", 1), 1);
  EXPECT_EQ(wait_for(running), 0);
  EXPECT_EQ(docs.read("running.json"), "new");
  record_staged_saves(record)();
  left = temp_files(docs);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, others);
  EXPECT_EQ(cache.read(".staged-saves"), "") << "the record names only saves that may have left something";
  record_staged_saves("")();  // this process keeps no record after the test
}

}  // namespace
}  // namespace velmora
