/*
 * Runs the privilege chain and the process runner against fake programs in temporary directories,
 * so the chain never reaches the real pkexec or sudo. A fake exits with a given status, prints a
 * given text and leaves what it received in NAME.argv, NAME.stdin and NAME.env, which the tests
 * read back. The package version test differs: it captures the real environment and reads a
 * package built for it.
 */
#include "services/updater/privilege.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

#include "services/updater/package.h"
#include "support.h"

namespace velmora::updater {
namespace {

using namespace test;

// The file is never created; the path only has to travel through the argument lists.
const std::string kDeb = "/tmp/velmora-update-abcdef/package.rpm";

// Builds the expected content of an argv file, one argument to a line without the program name. An
// empty argument shows as an empty line, like the one after -p in sudo_s.
std::string lines(std::initializer_list<std::string> args) {
  std::string s;
  for (const auto& a : args) s += a + "\n";
  return s;
}

struct Fake {
  int status;
  std::string out;
};

// Only the programs named in argv, stdin_ and not_run are checked, so a row lists just what
// matters to it.
struct Row {
  const char* what;
  std::map<std::string, Fake> programs;       // absent ones are missing from PATH
  std::string want;                           // "ok" or the failure text
  std::map<std::string, std::string> argv;    // expected argv files (last run)
  std::map<std::string, std::string> stdin_;  // expected stdin files
  std::vector<std::string> not_run;
};

TEST(PrivilegeChain, Rows) {
  const std::string zenity_argv =
      lines({"--password", "--title=Authentication Required", "--text=Enter your password to install the update:"});
  const std::string kdialog_argv = lines({"--password", "Enter your password to install the update:"});
  const std::string sudo_s = lines({"-S", "-k", "-p", "", "dpkg", "-i", kDeb});
  const std::string sudo_n = lines({"-n", "dpkg", "-i", kDeb});
  const std::string pk = lines({"dpkg", "-i", kDeb});
  const std::string failed = "Failed to install .deb package";

  // The status of pkexec picks the branch: 126 and 127 lead on to a password prompt, while 1 ends
  // the chain, so a failed install is not tried again. After a wrong password sudo runs twice, and
  // its argv file holds the second, -n run. A missing sudo gives the system's ENOENT text once a
  // password was typed, but the general failure text when there was none.
  const Row rows[] = {
      {"pkexec succeeds",
       {{"pkexec", {0, ""}}, {"zenity", {0, "pw\n"}}, {"sudo", {0, ""}}},
       "ok",
       {{"pkexec", pk}},
       {},
       {"zenity", "sudo"}},
      {"pkexec refused, zenity password, sudo -S",
       {{"pkexec", {126, ""}}, {"zenity", {0, "s3cret pw\n"}}, {"sudo", {0, ""}}},
       "ok",
       {{"pkexec", pk}, {"zenity", zenity_argv}, {"sudo", sudo_s}},
       {{"sudo", "s3cret pw\n"}},
       {"kdialog"}},
      {"only the final newline is stripped",
       {{"pkexec", {127, ""}}, {"zenity", {0, " pw \n"}}, {"sudo", {0, ""}}},
       "ok",
       {{"sudo", sudo_s}},
       {{"sudo", " pw \n"}},
       {}},
      {"pkexec and zenity missing, kdialog",
       {{"kdialog", {0, "kpw\n"}}, {"sudo", {0, ""}}},
       "ok",
       {{"kdialog", kdialog_argv}, {"sudo", sudo_s}},
       {{"sudo", "kpw\n"}},
       {}},
      {"zenity cancelled, kdialog missing, sudo -n fails",
       {{"pkexec", {126, ""}}, {"zenity", {1, ""}}, {"sudo", {1, ""}}},
       failed,
       {{"sudo", sudo_n}},
       {},
       {}},
      {"zenity cancelled, kdialog cancelled, sudo -n works",
       {{"pkexec", {126, ""}}, {"zenity", {1, ""}}, {"kdialog", {1, ""}}, {"sudo", {0, ""}}},
       "ok",
       {{"kdialog", kdialog_argv}, {"sudo", sudo_n}},
       {},
       {}},
      {"wrong password, then sudo -n fails",
       {{"pkexec", {126, ""}}, {"zenity", {0, "bad\n"}}, {"sudo", {1, ""}}},
       failed,
       {{"sudo", sudo_n}},
       {},
       {}},
      {"dpkg fails under pkexec",
       {{"pkexec", {1, ""}}, {"zenity", {0, "pw\n"}}, {"sudo", {0, ""}}},
       failed,
       {{"pkexec", pk}},
       {},
       {"zenity", "sudo"}},
      {"sudo missing after a password",
       {{"pkexec", {126, ""}}, {"zenity", {0, "pw\n"}}},
       std::strerror(ENOENT),
       {},
       {},
       {}},
      {"nothing available", {}, failed, {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new directory for each row keeps files left by an earlier row from satisfying or breaking
    // the checks.
    TempDir bin;
    for (const auto& [name, fake] : row.programs) fake_program(bin.path(), name, fake.status, fake.out);
    ProcessEnv env;
    // PATH holds nothing but this directory, so a program the row leaves out is missing even if
    // the machine has it.
    env.path = bin.path().string();
    env.env = {"PATH=" + env.path, "LANG=C"};
    std::vector<std::string> log;
    Status installed = install_with_privileges(env, kDeb, [&](const std::string& l) { log.push_back(l); });
    std::string got = installed.ok() ? "ok" : installed.error().message;
    EXPECT_EQ(got, row.want);
    for (const auto& [name, want] : row.argv) EXPECT_EQ(read_file(bin / (name + ".argv")), want) << name;
    for (const auto& [name, want] : row.stdin_) EXPECT_EQ(read_file(bin / (name + ".stdin")), want) << name;
    // A fake writes its argv file when it runs, so the absence of the file shows that it was never
    // started.
    for (const auto& name : row.not_run) EXPECT_FALSE(fs::exists(bin / (name + ".argv"))) << name;
    // The typed password never reaches an argv, an environment or the log.
    for (const auto& [name, fake] : row.programs) {
      // Without output there is no password to look for, and an empty string would be found at
      // position 0 of any text.
      if (fake.out.empty()) continue;
      // Each non-empty output in the table ends in a newline, which is cut here: "s3cret pw\n" is
      // searched for as "s3cret pw".
      std::string pw = fake.out.substr(0, fake.out.size() - 1);
      for (const auto& other : {"pkexec", "zenity", "kdialog", "sudo"}) {
        EXPECT_EQ(read_file(bin / (std::string(other) + ".argv")).find(pw), std::string::npos) << other;
        EXPECT_EQ(read_file(bin / (std::string(other) + ".env")).find(pw), std::string::npos) << other;
      }
      for (const auto& l : log) EXPECT_EQ(l.find(pw), std::string::npos) << l;
    }
  }
}

TEST(Processes, LookupStdinAndStdout) {
  TempDir bin;
  fake_program(bin.path(), "tool", 3, "printed");
  ProcessEnv env;
  // The first entry does not exist, so the look-up has to go on to the second.
  env.path = "/nonexistent:" + bin.path().string();
  env.env = {"PATH=" + env.path, "MARK=1"};
  const char data[] = "abc";
  RunOptions o;
  o.stdin_data = data;
  // The size leaves out the terminating NUL of the array, so the child must receive exactly "abc".
  o.stdin_size = 3;
  o.capture_stdout = true;
  auto r = run_process(env, {"tool", "x y"}, o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // A non-zero exit is still an ok Result; an error is kept for a child that could not be started.
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(std::string(r->out.data(), r->out.size()), "printed");
  // The argument arrives whole, which shows that it is not split at the space as a shell would do.
  EXPECT_EQ(read_file(bin / "tool.argv"), "x y\n");
  EXPECT_EQ(read_file(bin / "tool.stdin"), "abc");
  EXPECT_NE(read_file(bin / "tool.env").find("MARK=1"), std::string::npos);

  auto missing = run_process(env, {"no-such-tool"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));

  // A child that exits without reading its stdin does not take the caller down.
  write_file(bin / "quick", "#!/bin/sh\nexit 0\n", true);
  // One MiB is more than the default 64 KiB of a Linux pipe, so the write cannot finish in the
  // buffer and runs into the closed read end.
  std::string big(1 << 20, 'x');
  RunOptions b;
  b.stdin_data = big.data();
  b.stdin_size = big.size();
  auto quick = run_process(env, {"quick"}, b);
  ASSERT_TRUE(quick.ok()) << quick.error().message;
  EXPECT_EQ(quick->status, 0);
}

TEST(Processes, PackageVersionFromControl) {
  TempDir dir;
  auto deb = build_deb(dir.path(), "velmora-fixture", "0.6.0");
  write_file(dir / "p.deb", std::string(deb.begin(), deb.end()));
  // This begins like a package but holds no readable archive, so the failure has to come from
  // reading the control file.
  write_file(dir / "junk.deb", "!<arch>\ndebian-binary   junk");
  // The captured PATH is needed here because dpkg-deb itself does the reading.
  auto env = ProcessEnv::capture();
  auto version = package_version(env, (dir / "p.deb"));
  ASSERT_TRUE(version.ok()) << version.error().message;
  EXPECT_EQ(*version, "0.6.0");
  auto junk = package_version(env, (dir / "junk.deb"));
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().message, "could not read the version of the downloaded package");
}

}  // namespace
}  // namespace velmora::updater
