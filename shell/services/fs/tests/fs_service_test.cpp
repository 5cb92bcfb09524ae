/*
 * Runs the file service's two commands through its command table against a fake host and real
 * files in a temporary folder, and checks the answers, the exact failure texts and what is left on
 * disk. The fixture shares one FileScope between test and service, so a pick made in a test is
 * what the service consults when a call runs. Later tests swap in hosts with a cache folder, or
 * hosts that hold writes back, to cover clean-up at the next start and the program's end. The last
 * two test the path and text helpers on their own.
 */
#include "services/fs/fs_service.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <vector>

#include "core/staged_file.h"
#include "core/testing/fake_host.h"
#include "core/testing/temp_dir.h"
#include "services/fs/paths.h"

namespace velmora {
namespace {

using ipc::Json;
using ipc::Outcome;
using testing::FakeHost;
using testing::TempDir;

class FsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = make_fs_service_with(scope);
    service->init(host);
    // The bytes are not valid UTF-8, so a read that converted or checked the text would be
    // noticed. The length 10 counts each escape as one byte.
    dir.write("picked.txt", std::string("caf\xE9 \xFF\xFE ok", 10));
    dir.write("secret.txt", "secret");
    dir.write("saved.json", "a much longer earlier content that must go away");
    std::filesystem::create_symlink(dir / "secret.txt", dir / "link");
    std::filesystem::create_directories(dir / "folder");
    ASSERT_TRUE(scope.add_file(dir / "picked.txt").ok());
    ASSERT_TRUE(scope.add_file(dir / "saved.json").ok());
    // This file and missing.txt do not exist yet; they can be picked because their parent folder
    // resolves. One is created by a test, the other stays absent for the failure cases.
    ASSERT_TRUE(scope.add_file(dir / "fresh.json").ok());
    ASSERT_TRUE(scope.add_file(dir / "missing.txt").ok());
    // Not recursive: the folder itself is in scope, its contents are not.
    ASSERT_TRUE(scope.add_dir(dir / "folder", false).ok());
  }

  Outcome read(Json args) {
    return *testing::run(*service, testing::json_call("fs", "read_text_file", std::move(args)));
  }

  // With `raw` set the service takes the body bytes as they are and ignores the empty JSON
  // arguments. Path and options travel in the headers, as write_text_file expects.
  Outcome write(std::string body, std::map<std::string, std::string> headers) {
    ipc::Call c = testing::json_call("fs", "write_text_file", Json::object());
    c.raw = true;
    c.body.assign(body.begin(), body.end());
    c.headers = std::move(headers);
    return *testing::run(*service, std::move(c));
  }

  static std::string text(const Outcome& o) { return std::string(o.bytes.begin(), o.bytes.end()); }

  TempDir dir;
  FileScope scope;
  FakeHost host;
  // Declared last, so destroyed first: the service keeps a reference to `scope` and a pointer to
  // `host`.
  std::unique_ptr<ipc::Service> service;
};

TEST_F(FsServiceTest, ReadAnswersRawBytesOrTheFailureText) {
  std::string picked = dir / "picked.txt";
  // The failure text shows how far a path got. A URL that names no local path is quoted as given,
  // "%00" included, while one refused by the scope is quoted decoded: "folder/%2E%2E/secret.txt"
  // comes back as "folder/../secret.txt".
  struct Case {
    std::string path;
    std::string expect;  // bytes, or failure text when `fails`
    bool fails;
  } cases[] = {
      {picked, std::string("caf\xE9 \xFF\xFE ok", 10), false},  // not UTF-8: as read
      {"file://" + picked, std::string("caf\xE9 \xFF\xFE ok", 10), false},
      {"file://localhost" + picked, std::string("caf\xE9 \xFF\xFE ok", 10), false},
      {dir / "folder/../picked.txt", std::string("caf\xE9 \xFF\xFE ok", 10), false},
      {dir / "secret.txt", "forbidden path: " + (dir / "secret.txt"), true},
      {dir / "link", "forbidden path: " + (dir / "link"), true},
      {dir / "picked.txt/../secret.txt", "forbidden path: " + (dir / "picked.txt/../secret.txt"), true},
      {"file://" + (dir / "folder/%2E%2E/secret.txt"), "forbidden path: " + (dir / "folder/../secret.txt"), true},
      {"file://" + (dir / "folder%2F..%2Fsecret.txt"), "forbidden path: " + (dir / "folder/../secret.txt"), true},
      {"file://evil.example" + picked, "forbidden path: file://evil.example" + picked, true},
      {"file://" + picked + "%00", "forbidden path: file://" + picked + "%00", true},
  };
  for (const auto& c : cases) {
    Outcome o = read({{"path", c.path}});
    if (c.fails) {
      ASSERT_EQ(o.kind, Outcome::Kind::Error) << c.path;
      EXPECT_EQ(o.error, c.expect) << c.path;
    } else {
      ASSERT_EQ(o.kind, Outcome::Kind::Bytes) << c.path << " " << o.error;
      EXPECT_EQ(text(o), c.expect) << c.path;
    }
  }
}

TEST_F(FsServiceTest, ReadFailuresOfFilesInScope) {
  Outcome missing = read({{"path", dir / "missing.txt"}});
  // rfind with position 0 tests for a prefix, leaving the system's own error text out of the
  // comparison. The file is in scope, so the call gets as far as open and fails there.
  EXPECT_EQ(missing.error.rfind("failed to open file at path: " + (dir / "missing.txt") + " with error: ", 0), 0u)
      << missing.error;
  // Opening a folder read-only succeeds and the first read on it fails, hence the read text and
  // not the open text.
  Outcome folder = read({{"path", dir / "folder"}});
  EXPECT_EQ(folder.error.rfind("failed to read file as text at path: " + (dir / "folder") + " with error: ", 0), 0u)
      << folder.error;
  EXPECT_EQ(read(Json::object()).error, "command read_text_file missing required key path");
  // A path of the wrong type is refused while the arguments are unpacked, before the scope is
  // asked.
  EXPECT_EQ(read({{"path", 5}}).error.rfind("invalid args `path` for command `read_text_file`: ", 0), 0u);
}

TEST_F(FsServiceTest, ReadRelativeToABaseDirectory) {
  auto tmp = fs::base_directory("Temp", "", "");
  ASSERT_TRUE(tmp);
  // The service joins this to the base directory again, so the full path must lead back to the
  // picked file whatever the temporary folder's place.
  std::string rel = std::filesystem::relative(dir / "picked.txt", *tmp).string();
  EXPECT_EQ(text(read({{"path", rel}, {"options", {{"baseDir", 12}}}})), std::string("caf\xE9 \xFF\xFE ok", 10));
  EXPECT_EQ(text(read({{"path", rel}, {"options", {{"baseDir", "Temp"}}}})), std::string("caf\xE9 \xFF\xFE ok", 10));
  // An unknown code fails before the scope check, so the error names the option and not the path.
  EXPECT_EQ(read({{"path", rel}, {"options", {{"baseDir", 999}}}}).error,
            "invalid args `options` for command `read_text_file`: unknown base directory 999");
}

TEST_F(FsServiceTest, WriteReplacesTheWholeFile) {
  // The new content is shorter than the old, so a write that failed to drop the old tail would
  // show. "undefined" is not JSON and leaves the options at their defaults.
  Outcome o = write("{\"v\":1}", {{"path", dir / "saved.json"}, {"options", "undefined"}});
  ASSERT_EQ(o.kind, Outcome::Kind::Json) << o.error;
  EXPECT_TRUE(o.json.is_null());
  EXPECT_EQ(dir.read("saved.json"), "{\"v\":1}");
  // The same through the page's read.
  EXPECT_EQ(text(read({{"path", dir / "saved.json"}})), "{\"v\":1}");
}

TEST_F(FsServiceTest, WriteOptionsAndHeaders) {
  // Unusable options count as none: "{oops" and "null" both end in a plain replace. createNew on
  // an existing file is refused before a temporary file is made. "%FF" passes the decoding and is
  // stopped by the UTF-8 check that follows it.
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    std::string expect_error;  // empty: success
    std::string expect_content;
  } cases[] = {
      {"no options header", {{"path", dir / "saved.json"}}, "", "new"},
      {"options not JSON", {{"path", dir / "saved.json"}, {"options", "{oops"}}, "", "new"},
      {"options null", {{"path", dir / "saved.json"}, {"options", "null"}}, "", "new"},
      {"append",
       {{"path", dir / "saved.json"}, {"options", R"({"append":true})"}},
       "",
       "a much longer earlier content that must go awaynew"},
      {"createNew on an existing file",
       {{"path", dir / "saved.json"}, {"options", R"({"createNew":true})"}},
       "failed to open file at path: " + (dir / "saved.json") + " with error: File exists (os error 17)",
       "a much longer earlier content that must go away"},
      {"percent-encoded path", {{"path", (dir.path() / "saved").string() + "%2Ejson"}}, "", "new"},
      {"missing path",
       {{"options", "undefined"}},
       "missing file path",
       "a much longer earlier content that must go away"},
      {"path not UTF-8",
       {{"path", (dir.path() / "saved").string() + "%FF.json"}},
       "path is not a valid UTF-8",
       "a much longer earlier content that must go away"},
      {"not picked",
       {{"path", dir / "secret.txt"}},
       "forbidden path: " + (dir / "secret.txt"),
       "a much longer earlier content that must go away"},
      {"symlink to a file not picked",
       {{"path", dir / "link"}},
       "forbidden path: " + (dir / "link"),
       "a much longer earlier content that must go away"},
  };
  for (const auto& c : cases) {
    // Written afresh for each case, because a successful one has changed saved.json and the next
    // expects the earlier content.
    dir.write("saved.json", "a much longer earlier content that must go away");
    dir.write("secret.txt", "secret");
    Outcome o = write("new", c.headers);
    if (c.expect_error.empty())
      EXPECT_EQ(o.kind, Outcome::Kind::Json) << c.name << ": " << o.error;
    else
      EXPECT_EQ(o.error, c.expect_error) << c.name;
    EXPECT_EQ(dir.read("saved.json"), c.expect_content) << c.name;
    // secret.txt is compared after each case, so a write that went through the link would be
    // caught even if the answer were an error.
    EXPECT_EQ(dir.read("secret.txt"), "secret") << c.name;
  }
}

TEST_F(FsServiceTest, WriteCreatesAPickedFileWithTheProcessDefaultMode) {
  // The umask belongs to the whole process, so it is put back before the first assertion that
  // could leave the test.
  mode_t old = ::umask(022);
  Outcome o = write("fresh", {{"path", dir / "fresh.json"}, {"options", "undefined"}});
  ::umask(old);
  ASSERT_EQ(o.kind, Outcome::Kind::Json) << o.error;
  EXPECT_EQ(dir.read("fresh.json"), "fresh");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "fresh.json").c_str(), &st), 0);
  // The default mode 0666 less the umask 022 gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A name the dialog never returned is not created.
  EXPECT_EQ(write("x", {{"path", dir / "other.json"}}).error, "forbidden path: " + (dir / "other.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "other.json"));
}

// A write goes to a temporary file beside the target and replaces it only when
// every byte is there: a write that fails halfway leaves the previous file
// whole, and no temporary file stays behind either way.
TEST_F(FsServiceTest, WriteNeverLeavesTheTargetCutShort) {
  // Names are sorted because a directory is listed in no fixed order. Dot files are included, so a
  // leftover temporary file would make the lists differ.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  const std::string earlier = "a much longer earlier content that must go away";

  // Past the file size limit the write itself fails, as on a full disk.
  std::string big(256u << 10, 'x');
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default this signal ends the process. Ignored, it lets the write fail with an error the
  // service can report.
  auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The body is 256 KiB and goes out in pieces of 64 KiB, so a limit of 100 KiB falls inside the
  // second piece: some new bytes are written before the failure. Only the soft limit is lowered,
  // which lets the test raise it again.
  small.rlim_cur = 100u << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Outcome cut = write(big, {{"path", dir / "saved.json"}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and signal are restored before the checks, so that a failed assertion cannot leave them
  // in force for later tests.
  std::signal(SIGXFSZ, old_signal);
  EXPECT_EQ(cut.error, "failed to write bytes to file at path: " + (dir / "saved.json") +
                           " with error: File too large (os error 27)");
  EXPECT_EQ(dir.read("saved.json"), earlier);
  EXPECT_EQ(listing(), before);

  // An existing file keeps its permission bits; the whole new content is there.
  ASSERT_EQ(::chmod((dir / "saved.json").c_str(), 0640), 0);
  ASSERT_EQ(write(big, {{"path", dir / "saved.json"}}).kind, Outcome::Kind::Json);
  EXPECT_EQ(dir.read("saved.json"), big);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "saved.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(listing(), before);

  // A file the user may not write stays as it is (the folder's permission alone does not do).
  if (::geteuid() != 0) {
    // Renaming would succeed here, since the folder is writable; the service's access check on the
    // file is what refuses. Root passes that check whatever the bits, hence the guard.
    ASSERT_EQ(::chmod((dir / "saved.json").c_str(), 0444), 0);
    EXPECT_EQ(write("new", {{"path", dir / "saved.json"}}).error,
              "failed to open file at path: " + (dir / "saved.json") + " with error: Permission denied (os error 13)");
    EXPECT_EQ(dir.read("saved.json"), big);
  }
  // A file not there and not to be created.
  EXPECT_EQ(
      write("new", {{"path", dir / "missing.txt"}, {"options", R"({"create":false})"}}).error,
      "failed to open file at path: " + (dir / "missing.txt") + " with error: No such file or directory (os error 2)");
  // Both refusals come before the temporary file is created, so the folder still holds the same
  // names.
  EXPECT_EQ(listing(), before);
}

// A save that the program's end cut short (a kill, a power loss) left its
// temporary file in the user's folder: the next start of the service removes it.
TEST_F(FsServiceTest, TheNextStartRemovesWhatACutShortSaveLeft) {
  TempDir cache;
  FakeHost run;
  // With a cache folder set, init starts the record of saves there; without one it keeps none.
  run.cache = cache.path();
  service = make_fs_service_with(scope);
  service->init(run);
  // A completed save is needed first: it is what ties this run's record to saved.json, and so to
  // the leftover planted beside it.
  ASSERT_EQ(write("saved", {{"path", dir / "saved.json"}}).kind, Outcome::Kind::Json);
  dir.write(".saved.json.tmp-Ab12Cd", "cut short");  // what the end of a later save left
  dir.write(".picked.txt.tmp-Ab12Cd", "not ours: this run never wrote picked.txt");

  FakeHost next_run;
  // The same cache folder, so the second service starts from the record the first one left.
  next_run.cache = cache.path();
  service = make_fs_service_with(scope);
  service->init(next_run);
  // init merely hands the clean-up to the host's background, so it must be drained before the
  // folder is looked at.
  next_run.drain_background();
  EXPECT_FALSE(std::filesystem::exists(dir / ".saved.json.tmp-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".picked.txt.tmp-Ab12Cd"));
  EXPECT_EQ(dir.read("saved.json"), "saved");
  record_staged_saves("")();  // the later tests keep no record
}

TEST_F(FsServiceTest, WriteBodyForms) {
  // Without `raw`, the body is a JSON array with one number per byte: 104 and 105 are "hi".
  ipc::Call array = testing::json_call("fs", "write_text_file", Json::array({104, 105}));
  array.headers = {{"path", dir / "saved.json"}};
  EXPECT_EQ(testing::run(*service, array)->kind, Outcome::Kind::Json);
  EXPECT_EQ(dir.read("saved.json"), "hi");

  // Each breaks the array form differently: an object or a text is no array, 300 is above 255, and
  // "a" is no integer. The body is checked before the path and the scope, so the picked path does
  // not matter here.
  for (Json body : {Json::object(), Json::array({1, 300}), Json::array({"a"}), Json("text")}) {
    ipc::Call c = testing::json_call("fs", "write_text_file", body);
    c.headers = {{"path", dir / "saved.json"}};
    EXPECT_EQ(testing::run(*service, c)->error, "unexpected invoke body") << body.dump();
  }
}

// Every thread of the background runtime is busy (an update download, an install waiting on
// its privilege prompt): a write goes all the same, on the write thread. At the program's end,
// a write that could not begin in time is named, and the file is left as it was.
TEST(FsServiceWrites, NeverWaitBehindTheRuntimeAndTheEndNamesEveryWriteLeft) {
  TempDir dir;
  struct Case {
    const char* what;
    // The one host setting that varies between the cases.
    FakeHost::Run writes;
    std::string file;  // after the call, or after the end for a write held
    std::string said;  // on stderr at the end
  } cases[] = {
      {"writes on their own thread", FakeHost::Run::OnThreads, "{\"v\":2}", ""},
      {"a write that never began", FakeHost::Run::Held, "earlier",
       "[fs] the program ended before the write of " + (dir / "export.json") + "; it was left as it was\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("export.json", "earlier");
    FakeHost host(FakeHost::Run::Inline, FakeHost::Run::Held, c.writes);
    FileScope scope;
    auto service = make_fs_service_with(scope);
    service->init(host);
    ASSERT_TRUE(scope.add_file(dir / "export.json").ok());
    ipc::Call call = testing::json_call("fs", "write_text_file", Json::object());
    call.raw = true;
    const std::string body = "{\"v\":2}";
    call.body.assign(body.begin(), body.end());
    call.headers = {{"path", dir / "export.json"}};
    testing::Captured answer;
    // Called through the table and not through the fixture's helper, which needs an answer: a held
    // write gives none.
    service->commands().at("write_text_file")(std::move(call), answer.reply());
    host.drain_background();
    ::testing::internal::CaptureStderr();
    // A held write keeps its hold on the pending work, so the 50 ms run out and finish() reports
    // it; "before" is chosen because the write was never marked as begun. On its own thread the
    // write has that time to end, and finish() then returns without a word.
    service->finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(dir.read("export.json"), c.file);
    // Held means no answer at all, not an error: the caller hears nothing and stderr carries the
    // only notice.
    EXPECT_EQ(answer.out->has_value(), c.writes != FakeHost::Run::Held);
  }
}

TEST(FsPaths, PercentDecodeAndUtf8) {
  // Broken escapes stay as they stand, here "%zz" with no hex digits and "%4" cut off at the end.
  // "%2F" becomes a real slash, so decoding can add path components.
  EXPECT_EQ(text::percent_decode("a%20b%2Fc%zz%4"), "a b/c%zz%4");
  EXPECT_EQ(text::percent_decode("%C3%A9"), "\xC3\xA9");
  EXPECT_TRUE(text::is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x93\xBA"));
  // In order: a byte UTF-8 never uses, a sequence cut short, an overlong slash, a surrogate
  // (U+D800), and a value just above U+10FFFF.
  for (std::string bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(text::is_valid_utf8(bad)) << bad;
}

TEST(FsPaths, FileUrls) {
  EXPECT_EQ(fs::file_url_to_path("/plain/path"), "/plain/path");
  EXPECT_EQ(fs::file_url_to_path("file:///a/b%20c.json"), "/a/b c.json");
  // Scheme and host are matched without regard to case.
  EXPECT_EQ(fs::file_url_to_path("FILE://LocalHost/a"), "/a");
  // A single slash after the scheme means no host part; query and fragment are dropped.
  EXPECT_EQ(fs::file_url_to_path("file:/a/b?x=1#y"), "/a/b");
  EXPECT_EQ(fs::file_url_to_path("file://host/a"), std::nullopt);
  // Without a leading slash there is no absolute path to return, so it is refused and not taken as
  // a relative name.
  EXPECT_EQ(fs::file_url_to_path("file:relative"), std::nullopt);
  // Refused after decoding, since the NUL appears only then; a system call would read the name as
  // ending at "a".
  EXPECT_EQ(fs::file_url_to_path("file:///a%00b"), std::nullopt);
}

}  // namespace
}  // namespace velmora
