/*
 * Checks which paths a FileScope admits, against real files and symlinks in a temporary folder.
 * The fixture builds the tree and then picks from it as a dialog would, since a pick is resolved
 * against the disk at the moment it is added. The tests then ask for many spellings and expect the
 * answer to follow the canonical path, not the text.
 */
#include "services/fs/file_scope.h"

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace velmora {
namespace {

using testing::TempDir;

class FileScopeTest : public ::testing::Test {
 protected:
  // Files and links must exist before the picks: alias.json is recorded as target.json only
  // because the link already resolves. new.json is absent, so its pick rests on its parent folder.
  void SetUp() override {
    dir.write("picked.json", "{}");
    dir.write("secret.txt", "secret");
    dir.write("target.json", "{}");
    dir.write("tree/a.txt", "a");
    dir.write("tree/deep/b.txt", "b");
    dir.write("tree2/x.txt", "x");
    dir.write("flat/x.txt", "x");
    std::filesystem::create_symlink(dir / "secret.txt", dir / "link-to-secret");
    std::filesystem::create_symlink(dir / "secret.txt", dir / "tree/escape");
    // Leads from inside the picked tree back to its parent, so tree/up/secret.txt has a picked
    // prefix as text but resolves to secret.txt.
    std::filesystem::create_symlink(dir.path(), dir / "tree/up");
    std::filesystem::create_symlink(dir / "target.json", dir / "alias.json");
    ASSERT_TRUE(scope.add_file(dir / "picked.json").ok());
    ASSERT_TRUE(scope.add_file(dir / "alias.json").ok());  // picked through a symlink
    ASSERT_TRUE(scope.add_file(dir / "new.json").ok());    // save dialog: not written yet
    ASSERT_TRUE(scope.add_dir(dir / "tree", true).ok());
    ASSERT_TRUE(scope.add_dir(dir / "flat", false).ok());
  }
  TempDir dir;
  FileScope scope;
};

TEST_F(FileScopeTest, AllowsOnlyWhatWasPicked) {
  struct Case {
    std::string rel;
    bool allowed;
  } cases[] = {
      {"picked.json", true},
      {"./picked.json", true},
      {"tree/../picked.json", true},
      {"alias.json", true},   // the spelling the dialog returned
      {"target.json", true},  // the same file
      {"new.json", true},
      {"tree/a.txt", true},
      {"tree/deep/b.txt", true},
      {"tree/deep/", true},
      {"tree/not-yet.txt", true},
      {"flat", true},
      {"secret.txt", false},
      {"picked.json/../secret.txt", false},
      {"tree/../secret.txt", false},
      {"tree/deep/../../secret.txt", false},
      {"link-to-secret", false},
      {"tree/escape", false},         // symlink inside a picked folder pointing out
      {"tree/up/secret.txt", false},  // symlink to the parent folder
      {"tree2/x.txt", false},         // shares the picked folder's name as a prefix
      {"flat/x.txt", false},          // folder picked without its contents
      {"missing-dir/new.json", false},
  };
  // For example, picked.json/../secret.txt resolves neither whole nor by its parent, because
  // picked.json is no folder, while tree/../picked.json reduces to the picked file.
  for (const auto& c : cases) EXPECT_EQ(scope.allows(dir / c.rel), c.allowed) << c.rel;
}

TEST_F(FileScopeTest, RejectsUnusablePaths) {
  EXPECT_FALSE(scope.allows(""));
  // The explicit length 2 keeps the NUL byte and the "x" after it; without it the literal would
  // end at the NUL and add nothing.
  EXPECT_FALSE(scope.allows(std::string(dir / "picked.json") + std::string("\0x", 2)));
  EXPECT_FALSE(scope.allows(dir / ".."));
}

TEST_F(FileScopeTest, ResolvesToTheCanonicalFile) {
  // The temporary folder may itself lie behind a symlink, so the expected text is built from its
  // canonical form.
  auto real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(scope.resolve(dir / "alias.json"), real + "/target.json");
  EXPECT_EQ(scope.resolve(dir / "tree/../new.json"), real + "/new.json");
}

TEST_F(FileScopeTest, PatternsOfThePermissionSet) {
  // The patterns are written with the canonical folder too, since paths are compared in that form.
  scope.set_patterns({std::filesystem::canonical(dir.path()).string() + "/flat/**"},
                     {std::filesystem::canonical(dir.path()).string() + "/tree/deep/**"});
  EXPECT_TRUE(scope.allows(dir / "flat/x.txt"));        // admitted without a pick
  EXPECT_FALSE(scope.allows(dir / "tree/deep/b.txt"));  // denied although picked
  EXPECT_TRUE(scope.allows(dir / "tree/a.txt"));
}

TEST(FileScope, StartsEmptyAndForgetsNothingAddedTwice) {
  TempDir dir;
  dir.write("a.txt", "a");
  FileScope scope;
  EXPECT_FALSE(scope.allows(dir / "a.txt"));
  EXPECT_TRUE(scope.add_file(dir / "a.txt").ok());
  EXPECT_TRUE(scope.add_file(dir / "a.txt").ok());
  EXPECT_TRUE(scope.allows(dir / "a.txt"));
}

}  // namespace
}  // namespace velmora
