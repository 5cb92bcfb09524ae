/*
 * Checks that a Debian package is recognised by its leading bytes, and that staging writes package
 * bytes into a private directory which goes away with its owner. Staging takes a list of base
 * directories, and the tests cover both the fall-back along it and the failure when none can be
 * used.
 */
#include "services/updater/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"

namespace velmora::updater {
namespace {

using namespace test;

TEST(DebianPackage, FormatCheck) {
  TempDir dir;
  // An ar archive whose first member is not debian-binary is refused too. The ELF literal is split
  // because its E would otherwise be read as part of the \x7f escape.
  const std::pair<std::vector<std::uint8_t>, bool> cases[] = {
      {build_deb(dir.path(), "velmora-fixture", "0.6.0"), true},
      {bytes_of("!<arch>\ndebian-binary "), true},
      {bytes_of("!<arch>\ndebian-binary"), true},  // the 21-byte signature alone is longer than 20 bytes
      {bytes_of("!<arch>\ndebian-binar"), false},
      {bytes_of("!<arch>\ncontrol.tar.gz/ 0 0 0"), false},
      {bytes_of("\x7f"
                "ELF\x02\x01\x01 not a package at all"),
       false},
      {{}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(is_debian_package(cases[i].first), cases[i].second) << i;
}

TEST(Staging, PrivateDirectoryRemovedAfterwards) {
  TempDir base;
  auto data = bytes_of("package bytes");
  std::string dir, file;
  {
    // The inner scope ends the life of `staged`, which removes the directory. The paths are copied
    // out so they can be tested afterwards.
    auto staged = stage_package(data, {base.path().string()});
    ASSERT_TRUE(staged.ok()) << staged.error().message;
    dir = staged->dir();
    file = staged->path();
    EXPECT_EQ(fs::path(file).filename(), "package.rpm");
    EXPECT_EQ(fs::path(dir).parent_path(), base.path());
    EXPECT_EQ(fs::path(dir).filename().string().rfind("velmora-update-", 0), 0u);
    EXPECT_EQ(fs::path(dir).filename().string().size(), std::string("velmora-update-").size() + 6);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must grant access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file), "package bytes");
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(Staging, FallsBackThenFails) {
  TempDir good;
  TempDir scratch;
  // Paths no one can create a directory under, even as root.
  write_file(scratch / "plain-file", "x");
  const std::string unusable = (scratch / "plain-file");
  const std::string missing = scratch / "no/such/dir";

  auto staged = stage_package(bytes_of("p"), {unusable, good.path().string()});
  ASSERT_TRUE(staged.ok()) << staged.error().message;
  EXPECT_EQ(fs::path(staged->dir()).parent_path(), good.path());

  // Bases that all fail, an empty list and an empty name all end in the same text.
  for (const auto& bases : std::vector<std::vector<std::string>>{{unusable, missing}, {}, {"", missing}}) {
    auto refused = stage_package(bytes_of("p"), bases);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "failed to create temporary directory");
  }
}

}  // namespace
}  // namespace velmora::updater
