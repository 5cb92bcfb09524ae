/*
 * Drives the dialog commands against a fake NativeDialogs, so no display is needed. A test sets
 * the fake's answer, runs a command through the service, then checks the request the fake
 * recorded, the outcome sent to the page and what the file scope allows. The fixture builds a new
 * service, scope and temporary folder for each test; loops inside one test share them and must
 * reset what they depend on.
 */
#include "services/dialog/dialog_service.h"

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"
#include "core/testing/fake_host.h"

namespace velmora::dialog {
namespace {

using ipc::Json;
using ipc::Outcome;
using velmora::testing::FakeHost;
using velmora::testing::TempDir;

// Records each request and answers with what the test set up.
class FakeDialogs : public NativeDialogs {
 public:
  // Answers inside the call itself, so the reply has been given by the time choose returns. The
  // answer is copied and stays set for later calls until the test changes it.
  void choose(const ChooserRequest& r, ChooserDone done) override {
    requests.push_back(r);
    done(answer);
  }
  void show_message(const MessageRequest& r, MessageDone done) override {
    messages.push_back(r);
    done(accept);
  }
  std::vector<ChooserRequest> requests;
  std::vector<MessageRequest> messages;
  std::optional<std::vector<std::string>> answer;
  bool accept = false;
};

class DialogServiceTest : public ::testing::Test {
 protected:
  // The test keeps its own pointer to the fake that the service uses. init comes before any
  // command because the default message title is read from the host.
  void SetUp() override {
    dialogs = std::make_shared<FakeDialogs>();
    service = make_dialog_service_with(dialogs, scope);
    service->init(host);
    // Must exist on disk: an open request preselects only a regular file that is there.
    dir.write("exports/old.json", "{}");
  }
  Outcome call(const std::string& cmd, Json args) {
    return *velmora::testing::run(*service, velmora::testing::json_call("dialog", cmd, std::move(args)));
  }
  // Valid only after a chooser command has reached the fake; on an empty list back() is undefined.
  const ChooserRequest& last() { return dialogs->requests.back(); }

  // Declaration order matters: members are destroyed in reverse, so the service goes before the
  // scope it refers to.
  TempDir dir;
  FileScope scope;
  FakeHost host;
  std::shared_ptr<FakeDialogs> dialogs;
  std::unique_ptr<ipc::Service> service;
};

TEST_F(DialogServiceTest, ChooserSetUp) {
  // The code under test makes folders absolute and normal but does not resolve links. Starting
  // from the canonical path means the expected strings can be compared exactly.
  std::string exports = std::filesystem::canonical(dir.path() / "exports").string();
  struct Case {
    std::string cmd;
    Json options;
    ChooserRequest::Action action;
    std::string title;
    // Empty braces in the table stand for nullopt, meaning the request must leave that field
    // unset.
    std::optional<std::string> folder, name, select;
  } cases[] = {
      {"open", Json::object(), ChooserRequest::Action::Open, "Open File", {}, {}, {}},
      {"save", Json::object(), ChooserRequest::Action::Save, "Save File", {}, {}, {}},
      {"open", {{"title", "Import"}, {"directory", true}}, ChooserRequest::Action::OpenFolder, "Import", {}, {}, {}},
      // a bare name only proposes the name
      {"save",
       {{"defaultPath", "velmora-favorites-2026-12-16.json"}},
       ChooserRequest::Action::Save,
       "Save File",
       {},
       "velmora-favorites-2026-12-16.json",
       {}},
      // an existing folder is the starting folder
      {"save", {{"defaultPath", exports}}, ChooserRequest::Action::Save, "Save File", exports, {}, {}},
      // otherwise its parent starts the chooser and the last part is the name
      {"save",
       {{"defaultPath", exports + "/new.json"}},
       ChooserRequest::Action::Save,
       "Save File",
       exports,
       "new.json",
       {}},
      {"open",
       {{"defaultPath", exports + "/old.json"}},
       ChooserRequest::Action::Open,
       "Open File",
       exports,
       {},
       exports + "/old.json"},
      {"open", {{"defaultPath", exports + "/absent.json"}}, ChooserRequest::Action::Open, "Open File", exports, {}, {}},
  };
  for (const auto& c : cases) {
    // The outcome is ignored here. The fake still has no answer, so each call ends as a cancel and
    // only the recorded request counts.
    call(c.cmd, {{"options", c.options}});
    const auto& r = last();
    EXPECT_EQ(r.action, c.action) << c.options.dump();
    EXPECT_EQ(r.title, c.title) << c.options.dump();
    EXPECT_EQ(r.folder, c.folder) << c.options.dump();
    EXPECT_EQ(r.name, c.name) << c.options.dump();
    EXPECT_EQ(r.select, c.select) << c.options.dump();
    EXPECT_EQ(r.confirm_overwrite, c.cmd == "save") << c.options.dump();
  }
}

TEST_F(DialogServiceTest, FiltersKeepTheirOrderAndBecomePatterns) {
  call("open", {{"options",
                 {{"filters", Json::array({{{"name", "JSON"}, {"extensions", {"json"}}},
                                           {{"name", "Playlists"}, {"extensions", {"m3u", "m3u8"}}}})},
                  {"multiple", false}}}});
  // Fatal on purpose, since the lines below index both filters.
  ASSERT_EQ(last().filters.size(), 2u);
  EXPECT_EQ(last().filters[0].name, "JSON");
  EXPECT_EQ(last().filters[0].patterns, std::vector<std::string>{"*.json"});
  EXPECT_EQ(last().filters[1].name, "Playlists");
  EXPECT_EQ(last().filters[1].patterns, (std::vector<std::string>{"*.m3u", "*.m3u8"}));
  EXPECT_FALSE(last().multiple);
}

TEST_F(DialogServiceTest, BadOptionsAreRefused) {
  // One wrong type at each level: the options themselves, the filter list, a filter's content, a
  // flag and the title.
  for (Json options : {Json("x"), Json{{"filters", "json"}}, Json{{"filters", {{{"extensions", "json"}}}}},
                       Json{{"multiple", "yes"}}, Json{{"title", 3}}}) {
    Outcome o = call("open", {{"options", options}});
    // rfind with position 0 tests for a prefix. Only the fixed start is compared, because the rest
    // can be the JSON library's own wording.
    EXPECT_EQ(o.error.rfind("invalid args `options` for command `open`: ", 0), 0u) << options.dump() << o.error;
  }
  // The refusal has to come before the native side is asked, so not one request may have been
  // recorded.
  EXPECT_TRUE(dialogs->requests.empty());
}

TEST_F(DialogServiceTest, AcceptedPathJoinsTheScopeBeforeTheAnswer) {
  std::string path = dir / "exports/chosen.json";
  bool allowed_when_answered = false;
  // The scope is read inside the reply callback. A check made after the command returned would
  // pass in either order and prove nothing about which came first.
  ipc::Reply reply([&](Outcome o) {
    EXPECT_EQ(o.json, path);
    allowed_when_answered = scope.allows(path);
  });
  dialogs->answer = std::vector<std::string>{path};
  // Calls the table's handler directly to pass in this reply; call() hands back only the finished
  // outcome.
  service->commands().find("save")->second(velmora::testing::json_call("dialog", "save", Json::object()), reply);
  EXPECT_TRUE(allowed_when_answered);
}

TEST_F(DialogServiceTest, PickResults) {
  std::string a = dir / "exports/old.json", b = dir / "exports/b.json", folder = dir / "exports";
  // These files exist but are never picked themselves in the folder cases, so their access shows
  // how far a picked folder reaches.
  dir.write("exports/b.json", "{}");
  dir.write("exports/deep/c.json", "{}");
  struct Case {
    std::string cmd;
    Json options;
    std::optional<std::vector<std::string>> picked;
    Json answer;
    // Paths paired with whether the scope must allow them afterwards. Picking exports without
    // recursive allows the folder but not exports/b.json; with recursive it also allows
    // exports/deep/c.json, while other.json beside the folder stays out.
    std::vector<std::pair<std::string, bool>> scope_after;
  } cases[] = {
      {"save", Json::object(), std::nullopt, nullptr, {{a, false}}},  // cancelled
      {"open", Json::object(), std::vector<std::string>{}, nullptr, {{a, false}}},
      {"open", Json::object(), std::vector<std::string>{a}, a, {{a, true}, {b, false}}},
      {"open", {{"multiple", true}}, std::vector<std::string>{a, b}, Json::array({a, b}), {{a, true}, {b, true}}},
      {"open", {{"directory", true}}, std::vector<std::string>{folder}, folder, {{folder, true}, {b, false}}},
      {"open",
       {{"directory", true}, {"recursive", true}},
       std::vector<std::string>{folder},
       folder,
       {{b, true}, {dir / "exports/deep/c.json", true}, {dir / "other.json", false}}},
  };
  for (const auto& c : cases) {
    // The scope is shared by all the cases, and a path allowed by an earlier one would spoil the
    // expected refusals.
    scope.clear();
    dialogs->answer = c.picked;
    Outcome o = call(c.cmd, {{"options", c.options}});
    ASSERT_EQ(o.kind, Outcome::Kind::Json) << c.options.dump() << o.error;
    EXPECT_EQ(o.json, c.answer) << c.options.dump();
    for (const auto& [p, allowed] : c.scope_after) EXPECT_EQ(scope.allows(p), allowed) << c.options.dump() << " " << p;
  }
}

TEST_F(DialogServiceTest, PickThatDoesNotResolveIsAnsweredAndLogged) {
  // A missing file alone would still resolve through its folder. Here the folder is missing too,
  // so add_file fails.
  std::string lost = dir / "gone/away/x.json";  // its folder does not exist
  dialogs->answer = std::vector<std::string>{lost};
  ::testing::internal::CaptureStderr();
  Outcome o = call("save", Json::object());
  std::string log = ::testing::internal::GetCapturedStderr();
  // The page still gets the path as picked, though the scope refuses it.
  EXPECT_EQ(o.json, lost);
  EXPECT_FALSE(scope.allows(lost));
  EXPECT_NE(log.find("[dialog] picked path left out of the file scope: cannot resolve the path " + lost),
            std::string::npos)
      << log;
}

TEST_F(DialogServiceTest, MessageAndConfirm) {
  dialogs->accept = true;
  // The fake's accept value comes back as a JSON boolean, and without a title the host's product
  // name is used.
  EXPECT_EQ(call("confirm", {{"message", "Delete?"}}).json, true);
  EXPECT_TRUE(dialogs->messages.back().confirm);
  EXPECT_EQ(dialogs->messages.back().title, "Velmora");
  dialogs->accept = false;
  EXPECT_EQ(call("confirm", {{"message", "Delete?"}, {"title", "Sure"}}).json, false);
  EXPECT_EQ(dialogs->messages.back().title, "Sure");
  Outcome m = call("message", {{"message", "Done"}, {"kind", "warning"}});
  // accept is false at this point, yet a plain message answers null rather than false.
  EXPECT_TRUE(m.json.is_null());
  EXPECT_EQ(dialogs->messages.back().kind, MessageRequest::Kind::Warning);
  EXPECT_FALSE(dialogs->messages.back().confirm);
  // Both bad forms fail while the request is being built: one lacks the required message, the
  // other names an unknown kind.
  EXPECT_EQ(call("message", Json::object()).error, "command message missing required key message");
  EXPECT_EQ(call("message", {{"message", "x"}, {"kind", "loud"}}).error.rfind("invalid args `kind`", 0), 0u);
}

}  // namespace
}  // namespace velmora::dialog
