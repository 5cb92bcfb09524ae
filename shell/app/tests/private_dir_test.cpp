// The data and cache folders at start-up: made the user's alone, and a folder that already is
// one is taken as it is even where it cannot be changed (a read-only file system).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/startup.h"

namespace {
// The test program links with --wrap=chmod: while set, every chmod fails as on a read-only mount.
bool g_read_only = false;
}  // namespace

extern "C" int __real_chmod(const char* path, mode_t mode);
extern "C" int __wrap_chmod(const char* path, mode_t mode) {
  if (g_read_only) {
    errno = EROFS;
    return -1;
  }
  return __real_chmod(path, mode);
}

namespace {
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

struct Case {
  const char* what;
  bool exists;
  mode_t mode;
  bool read_only;
  bool throws;
  mode_t after;
};

TEST(PrivateDir, MadeTheUsersAloneOrTakenAsItIs) {
  const Case cases[] = {
      {"a new folder is made 0700", false, 0, false, false, 0700},
      {"an open folder is restricted", true, 0755, false, false, 0700},
      {"a private folder on a read-only mount is taken as it is", true, 0700, true, false, 0700},
      {"a private folder with fewer rights on a read-only mount is taken as it is", true, 0500, true, false, 0500},
      {"an open folder that cannot be restricted fails the start", true, 0755, true, true, 0755},
  };
  const fs::path root = fs::temp_directory_path() / ("velmora-private-dir-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    const fs::path dir = root / "data" / "app.velmora.tv";
    if (c.exists) {
      fs::create_directories(dir);
      chmod(dir.c_str(), c.mode);
    }
    g_read_only = c.read_only;
    bool threw = false;
    try {
      velmora::app::make_private_dir(dir.string());
    } catch (const std::runtime_error& e) {
      threw = true;
      EXPECT_NE(std::string(e.what()).find("cannot restrict"), std::string::npos) << e.what();
    }
    g_read_only = false;
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(mode_of(dir), c.after);
  }
  fs::remove_all(root);
}
}  // namespace
