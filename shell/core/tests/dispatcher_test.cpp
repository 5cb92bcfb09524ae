#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/core_services.h"
#include "core/table_service.h"
#include "core/testing/fake_host.h"
#include "velmora/permissions.h"

namespace velmora::ipc {
namespace {

using velmora::testing::Captured;

// Shared by good_call() and make(), so calls match the dispatcher by default; the wrong-key test
// also searches the log for it.
constexpr const char* kKey = "k3y-0f-th1s-run";

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A call that passes the transport checks, with `json` as its body. The ids are decimal text, and
// the error id is 4294967295, the largest 32-bit value, so the upper bound is exercised by the
// successful calls; the table's 4294967296 is one too many.
RawCall good_call(std::string command, std::string json = "{}") {
  RawCall c;
  c.command = std::move(command);
  c.invoke_key = kKey;
  c.origin = "velmora://localhost";
  c.callback_id = "12";
  c.error_id = "4294967295";
  c.content_type = "application/json";
  c.body = text_bytes(json);
  c.page_url = "velmora://localhost/index.html";
  c.window_label = "main";
  // Selects the resource table in the fake host; the resources test adds its resource under this
  // same id.
  c.webview_id = 1;
  return c;
}

// Services standing in for the real ones: each command shows one way of
// reading arguments or answering.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& s : make_core_services()) registry.add(std::move(s));
    registry.add(std::make_unique<TableService>(
        "fs", CommandTable{
                  {"read_text_file",
                   [](Call c, Reply r) {
                     // arg() throws when the key is absent, null or of the wrong form, so the
                     // json() call is reached only with a usable path. Echoing it shows which
                     // arguments arrived.
                     r.json(Json{{"path", arg<std::string>(c, "path")}});
                   }},
                  {"write_text_file",
                   [](Call c, Reply r) {
                     // Objects print their keys in alphabetical order, so the expected texts begin
                     // with "path" although "raw" is listed first here. The header is counted
                     // before at() because at() throws on a missing key; without it the answer
                     // carries an empty path.
                     r.json(Json{{"raw", c.raw},
                                 {"size", c.body.size()},
                                 {"path", c.headers.count("path") ? c.headers.at("path") : ""}});
                   }},
                  {"exists", [](Call c, Reply r) { r.json(opt_arg<bool>(c, "flag").value_or(false)); }},
              }));
    registry.add(std::make_unique<TableService>("http", CommandTable{
                                                            {"fetch",
                                                             [this](Call c, Reply r) {
                                                               seen_scope = c.scope_id;
                                                               // The reply is copied into the fixture and the
                                                               // handler returns without answering, so the call
                                                               // stays open until a test uses the copy.
                                                               pending.push_back(r);  // answers later
                                                             }},
                                                            {"fetch_read_body",
                                                             [](Call, Reply r) {
                                                               // Includes 0 and 255, which would not survive being
                                                               // handled as a C string or as UTF-8 text. The
                                                               // Expect::Bytes branch below compares with these
                                                               // same four values, so change both together.
                                                               r.bytes(Bytes{0, 1, 2, 255});
                                                             }},
                                                        }));
    registry.add(std::make_unique<TableService>(
        "process", CommandTable{
                       {"restart", [](Call, Reply) { throw CommandError("restart failed"); }},
                   }));
    // Three ways for a handler to fail: a standard exception, whose text is passed on, a thrown
    // int, which has no text and so gets a fixed one, and a throw after the answer was given.
    registry.add(std::make_unique<TableService>(
        "updater", CommandTable{
                       {"check", [](Call, Reply) { throw std::runtime_error("network down"); }},
                       {"download_and_install", [](Call, Reply) { throw 42; }},
                       {"install",
                        [](Call, Reply r) {
                          // The first answer has to stand. Captured overwrites its value on each
                          // outcome it receives, so if the later throw were also delivered, the
                          // case would see an error instead of "first".
                          r.json("first");
                          throw CommandError("after the answer");
                        }},
                   }));
    registry.init_all(host);
  }

  // A null rule is replaced by the default, so this helper cannot build a dispatcher that has no
  // rule; the test that needs one calls the constructor itself.
  Dispatcher make(LocalPageRule rule = nullptr) {
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    if (!rule) rule = [](const std::string& url) { return url.rfind("velmora://localhost/", 0) == 0; };
    return Dispatcher(permission_set(), registry, kKey, rule);
  }

  // Declared before the registry so that it is destroyed after it: services may hold a pointer to
  // the host from init_all().
  velmora::testing::FakeHost host;
  Registry registry;
  std::vector<Reply> pending;
  // Empty until fetch has run, which tells a handler that never ran from one that ran with some
  // scope.
  std::optional<int> seen_scope;
};

// Fail and Refuse both arrive as error outcomes and differ in Outcome::plain, which is true for a
// refusal. For Bytes the text is not looked at.
struct Expect {
  enum Kind { Ok, Fail, Refuse, Bytes } kind;
  std::string text;  // the failure text, or the JSON text of a success
};

// `change` edits a fresh read_text_file call with path "/tmp/a", so a case names only what differs
// from it; one that does nothing tests the plain call.
struct Case {
  const char* what;
  std::function<void(RawCall&)> change;
  Expect expect;
};

TEST_F(DispatcherTest, AnswersEachCallAsTheTableSays) {
  const std::vector<Case> cases = {
      // transport fields
      {"no key", [](RawCall& c) { c.invoke_key.reset(); }, {Expect::Refuse, "missing Velmora-Invoke-Key header"}},
      {"no origin", [](RawCall& c) { c.origin.reset(); }, {Expect::Refuse, "missing Origin header"}},
      {"empty origin", [](RawCall& c) { c.origin = ""; }, {Expect::Refuse, "missing Origin header"}},
      {"no callback id",
       [](RawCall& c) { c.callback_id.reset(); },
       {Expect::Refuse, "missing Velmora-Callback header"}},
      {"no error id", [](RawCall& c) { c.error_id.reset(); }, {Expect::Refuse, "missing Velmora-Error header"}},
      {"error id not a number",
       [](RawCall& c) { c.error_id = "abc"; },
       {Expect::Refuse, "Velmora-Error header is not an unsigned 32-bit number"}},
      {"error id negative",
       [](RawCall& c) { c.error_id = "-1"; },
       {Expect::Refuse, "Velmora-Error header is not an unsigned 32-bit number"}},
      {"error id above 32 bits",
       [](RawCall& c) { c.error_id = "4294967296"; },
       {Expect::Refuse, "Velmora-Error header is not an unsigned 32-bit number"}},
      {"callback id with a fraction",
       [](RawCall& c) { c.callback_id = "1.5"; },
       {Expect::Refuse, "Velmora-Callback header is not an unsigned 32-bit number"}},
      {"callback id empty",
       [](RawCall& c) { c.callback_id = ""; },
       {Expect::Refuse, "Velmora-Callback header is not an unsigned 32-bit number"}},
      {"no content type", [](RawCall& c) { c.content_type.reset(); }, {Expect::Refuse, "missing Content-Type header"}},
      {"text content type",
       [](RawCall& c) { c.content_type = "text/plain"; },
       {Expect::Refuse, "unknown content type"}},
      {"content type with parameters",
       [](RawCall& c) { c.content_type = "Application/JSON; charset=utf-8"; },
       {Expect::Ok, R"({"path":"/tmp/a"})"}},
      {"invalid JSON body",
       [](RawCall& c) { c.body = text_bytes("{\"path\":"); },
       {Expect::Refuse, "invalid JSON body: "}},
      {"JSON nested 256 deep is read",
       [](RawCall& c) {
         // The outer object is one level and the 255 arrays bring it to 256, exactly the limit.
         c.body = text_bytes(R"({"path":"/tmp/a","x":)" + std::string(255, '[') + std::string(255, ']') + "}");
       },
       {Expect::Ok, R"({"path":"/tmp/a"})"}},
      {"JSON nested deeper is refused",
       [](RawCall& c) {
         // One array more: 1 + 256 = 257 levels, the smallest depth that is refused.
         c.body = text_bytes(R"({"path":"/tmp/a","x":)" + std::string(256, '[') + std::string(256, ']') + "}");
       },
       {Expect::Refuse, "invalid JSON body: nested deeper than 256 levels"}},
      {"deeply nested JSON that would exhaust the stack",
       [](RawCall& c) { c.body = text_bytes(std::string(1 << 20, '[') + std::string(1 << 20, ']')); },
       {Expect::Refuse, "invalid JSON body: nested deeper than 256 levels"}},
      {"brackets inside strings do not count",
       [](RawCall& c) { c.body = text_bytes(R"({"path":"[[[[\"{{{{)" + std::string(1000, '[') + R"("})"); },
       {Expect::Ok, R"({"path":"[[[[\"{{{{)" + std::string(1000, '[') + R"("})"}},
      {"empty JSON body is an empty argument",
       [](RawCall& c) { c.body.clear(); },
       {Expect::Fail, "command read_text_file missing required key path"}},
      // names
      {"granted and served", [](RawCall&) {}, {Expect::Ok, R"({"path":"/tmp/a"})"}},
      {"no plugin prefix",
       [](RawCall& c) { c.command = "read_text_file"; },
       {Expect::Fail, "Command read_text_file not found"}},
      {"no plugin prefix, remote page",
       [](RawCall& c) {
         // The answer is the same "not found" as for a local page, not the ACL text, so for a name
         // without the prefix the page's address must not matter.
         c.command = "greet";
         c.page_url = "https://evil.example/";
       },
       {Expect::Fail, "Command greet not found"}},
      {"not in the grant table",
       [](RawCall& c) { c.command = "plugin:window|close"; },
       {Expect::Fail, "Command plugin:window|close not allowed by ACL"}},
      {"set_size is not granted",
       [](RawCall& c) { c.command = "plugin:window|set_size"; },
       {Expect::Fail, "Command plugin:window|set_size not allowed by ACL"}},
      {"remote page, granted name",
       [](RawCall& c) { c.page_url = "https://example.com/index.html"; },
       {Expect::Fail, "Command plugin:fs|read_text_file not allowed by ACL"}},
      {"other window, granted name",
       [](RawCall& c) { c.window_label = "second"; },
       {Expect::Fail, "Command plugin:fs|read_text_file not allowed by ACL"}},
      {"window label only starting with main",
       [](RawCall& c) { c.window_label = "main2"; },
       {Expect::Fail, "Command plugin:fs|read_text_file not allowed by ACL"}},
      {"granted, no such service",
       [](RawCall& c) { c.command = "plugin:tray|new"; },
       {Expect::Fail, "plugin tray not found"}},
      {"granted, registered service lacks the command",
       [](RawCall& c) { c.command = "plugin:app|version"; },
       {Expect::Fail, "Command version not found"}},
      {"granted, core service lacks the command",
       [](RawCall& c) { c.command = "plugin:menu|new"; },
       {Expect::Fail, "Command new not found"}},
      {"name with a second bar is not in the table",
       [](RawCall& c) { c.command = "plugin:fs|read_text_file|x"; },
       {Expect::Fail, "Command plugin:fs|read_text_file|x not allowed by ACL"}},
      {"prefix only", [](RawCall& c) { c.command = "plugin:"; }, {Expect::Fail, "Command plugin: not allowed by ACL"}},
      // arguments
      {"missing key",
       [](RawCall& c) { c.body = text_bytes("{}"); },
       {Expect::Fail, "command read_text_file missing required key path"}},
      {"null counts as missing",
       [](RawCall& c) { c.body = text_bytes(R"({"path":null})"); },
       {Expect::Fail, "command read_text_file missing required key path"}},
      {"wrong form",
       [](RawCall& c) { c.body = text_bytes(R"({"path":7})"); },
       {Expect::Fail, "invalid args `path` for command `read_text_file`: "}},
      {"argument is not an object",
       [](RawCall& c) { c.body = text_bytes("[1,2]"); },
       {Expect::Fail, "command read_text_file missing required key path"}},
      {"bytes where a key is expected",
       [](RawCall& c) {
         // A bytes payload has no argument object to search, and the expected text says so instead
         // of reporting a missing key.
         c.content_type = "application/octet-stream";
         c.body = {1, 2, 3};
       },
       {Expect::Fail, "command read_text_file expected a value for key path but the IPC call used a bytes payload"}},
      {"optional argument of the wrong form",
       [](RawCall& c) {
         // An absent flag falls back to false, but one that is present in the wrong form is an
         // error and must not be taken for absent.
         c.command = "plugin:fs|exists";
         c.body = text_bytes(R"({"flag":"yes"})");
       },
       {Expect::Fail, "invalid args `flag` for command `exists`: "}},
      {"optional argument absent", [](RawCall& c) { c.command = "plugin:fs|exists"; }, {Expect::Ok, "false"}},
      // bodies and headers
      {"bytes body with headers",
       [](RawCall& c) {
         c.command = "plugin:fs|write_text_file";
         c.content_type = "application/octet-stream";
         // Parentheses give a count and a value, 1000 bytes of 7; braces would be read as a list
         // of two elements.
         c.body = Bytes(1000, 7);
         c.headers["path"] = "/tmp/out.json";
       },
       {Expect::Ok, R"({"path":"/tmp/out.json","raw":true,"size":1000})"}},
      {"zero-byte body",
       [](RawCall& c) {
         c.command = "plugin:fs|write_text_file";
         c.content_type = "application/octet-stream";
         // An empty bytes body stays a bytes payload of size 0, whereas an empty JSON body is read
         // as an empty argument.
         c.body.clear();
       },
       {Expect::Ok, R"({"path":"","raw":true,"size":0})"}},
      {"bytes answer", [](RawCall& c) { c.command = "plugin:http|fetch_read_body"; }, {Expect::Bytes, ""}},
      // handler failures
      {"command error", [](RawCall& c) { c.command = "plugin:process|restart"; }, {Expect::Fail, "restart failed"}},
      {"other exception", [](RawCall& c) { c.command = "plugin:updater|check"; }, {Expect::Fail, "network down"}},
      {"non-standard exception",
       [](RawCall& c) { c.command = "plugin:updater|download_and_install"; },
       {Expect::Fail, "the command failed"}},
      {"throw after answering keeps the answer",
       [](RawCall& c) { c.command = "plugin:updater|install"; },
       {Expect::Ok, R"("first")"}},
      {"unknown resource id",
       [](RawCall& c) {
         c.command = "plugin:resources|close";
         c.body = text_bytes(R"({"rid":9})");
       },
       {Expect::Fail, "The resource id 9 is invalid."}},
  };

  // One dispatcher serves the whole table, so a refused or failed call must leave nothing behind
  // that alters the next.
  Dispatcher d = make();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    RawCall call = good_call("plugin:fs|read_text_file", R"({"path":"/tmp/a"})");
    tc.change(call);
    Captured cap;
    // True means the call was taken care of, refusals included; the wrong-key test below is where
    // false is expected.
    EXPECT_TRUE(d.dispatch(call, cap.reply()));
    // Has to be an ASSERT, because the next line dereferences the optional. It ends the whole
    // test, so the cases after a failing one do not run.
    ASSERT_TRUE(cap.out->has_value());
    const Outcome& o = **cap.out;
    switch (tc.expect.kind) {
      case Expect::Ok:
        ASSERT_EQ(o.kind, Outcome::Kind::Json) << o.error;
        EXPECT_EQ(o.json.dump(), tc.expect.text);
        break;
      case Expect::Bytes:
        ASSERT_EQ(o.kind, Outcome::Kind::Bytes) << o.error;
        EXPECT_EQ(o.bytes, (ipc::Bytes{0, 1, 2, 255}));
        break;
      case Expect::Fail:
      case Expect::Refuse: {
        ASSERT_EQ(o.kind, Outcome::Kind::Error);
        EXPECT_EQ(o.plain, tc.expect.kind == Expect::Refuse);
        // texts ending in ": " carry a reason from the JSON library after it
        if (tc.expect.text.ends_with(": "))
          EXPECT_EQ(o.error.substr(0, tc.expect.text.size()), tc.expect.text);
        else
          EXPECT_EQ(o.error, tc.expect.text);
        break;
      }
    }
  }
}

TEST_F(DispatcherTest, WrongKeyIsDroppedWithOneLineThatShowsNoKey) {
  Dispatcher d = make();
  const std::string wrong = "guessed-key-0000";
  RawCall call = good_call("plugin:fs|read_text_file", R"({"path":"/tmp/a"})");
  call.invoke_key = wrong;
  Captured cap;
  ::testing::internal::CaptureStderr();
  // Only the dispatch runs while stderr is captured, so the line count below covers nothing else.
  bool answered = d.dispatch(call, cap.reply());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(cap.out->has_value());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("wrong invocation key"), std::string::npos) << err;
  EXPECT_EQ(err.find(wrong), std::string::npos);
  EXPECT_EQ(err.find(kKey), std::string::npos);

  // a key that is a prefix of the right one, or the right one with more, is wrong too
  for (std::string k : {std::string(kKey).substr(0, 5), std::string(kKey) + "x", std::string()}) {
    // The three keys are "k3y-0", the right key with "x" added, and an empty one. The empty key is
    // present but wrong and is dropped in silence, unlike a missing key, which the table expects
    // to be refused with an answer.
    call.invoke_key = k;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(d.dispatch(call, cap.reply()));
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(cap.out->has_value());
}

TEST_F(DispatcherTest, CommandThatAnswersLaterKeepsItsReplyAndScope) {
  Dispatcher d = make();
  Captured cap;
  // Returns true although no outcome exists yet, so the result says nothing about whether the
  // handler has answered.
  EXPECT_TRUE(d.dispatch(good_call("plugin:http|fetch", R"({"clientConfig":{}})"), cap.reply()));
  EXPECT_FALSE(cap.out->has_value());
  EXPECT_EQ(seen_scope, 1);
  ASSERT_EQ(pending.size(), 1u);
  // Answers after dispatch() has returned; the outcome still reaches `cap` because its slot is
  // held by a shared pointer.
  pending[0].json(5);
  ASSERT_TRUE(cap.out->has_value());
  EXPECT_EQ((*cap.out)->json, 5);
}

TEST_F(DispatcherTest, InternalCommandsSkipPermissionAndServiceChecks) {
  Dispatcher d = make();
  // Registered under its full name, prefix included. Doubling the id, 21 to 42, proves that the
  // handler ran and read its argument.
  d.add_internal_command("plugin:__channel__|fetch", [](Call c, Reply r) { r.json(arg<int>(c, "id") * 2); });
  for (std::string page : {"velmora://localhost/index.html", "https://remote.example/"}) {
    SCOPED_TRACE(page);
    RawCall call = good_call("plugin:__channel__|fetch", R"({"id":21})");
    call.page_url = page;
    // This label, like the remote page, is enough to get a granted fs command refused in the table
    // above; here neither may matter.
    call.window_label = "other";
    Captured cap;
    EXPECT_TRUE(d.dispatch(call, cap.reply()));
    ASSERT_TRUE(cap.out->has_value());
    EXPECT_EQ((*cap.out)->json, 42);
  }
  // but not the transport checks
  RawCall call = good_call("plugin:__channel__|fetch", R"({"id":21})");
  call.invoke_key = "wrong";
  Captured cap;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(d.dispatch(call, cap.reply()));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(cap.out->has_value());
}

TEST_F(DispatcherTest, LocalPageRuleDecidesBetweenLocalAndRemote) {
  // Declared before the dispatcher, whose rule holds a reference to it.
  std::vector<std::string> asked;
  Dispatcher d = make([&](const std::string& url) {
    asked.push_back(url);
    return url == "http://127.0.0.1:5173/";
  });
  RawCall call = good_call("plugin:fs|read_text_file", R"({"path":"/p"})");
  call.page_url = "http://127.0.0.1:5173/";
  Captured cap;
  d.dispatch(call, cap.reply());
  EXPECT_EQ((*cap.out)->kind, Outcome::Kind::Json);
  // The rule is asked once for the call and sees the page's address unaltered.
  EXPECT_EQ(asked, std::vector<std::string>{"http://127.0.0.1:5173/"});

  // Without a rule no page counts as local, so even the usual page and window are refused a
  // granted command.
  Dispatcher none(permission_set(), registry, kKey, nullptr);
  Captured cap2;
  none.dispatch(good_call("plugin:fs|read_text_file", R"({"path":"/p"})"), cap2.reply());
  EXPECT_EQ((*cap2.out)->error, "Command plugin:fs|read_text_file not allowed by ACL");
}

TEST_F(DispatcherTest, ResourcesCloseReleasesTheCallersResource) {
  struct Tracked : Resource {
    bool* closed;
    explicit Tracked(bool* c) : closed(c) {}
    void close() override { *closed = true; }
  };
  bool closed = false;
  // Goes into the table of web view 1, the one good_call() names.
  std::uint32_t rid = host.resources(1).add(std::make_shared<Tracked>(&closed));
  Dispatcher d = make();

  // another web view's table does not hold it
  RawCall other = good_call("plugin:resources|close", Json{{"rid", rid}}.dump());
  // The fake host makes a table on first use, so web view 2 gets an empty one, and the same id is
  // unknown there.
  other.webview_id = 2;
  Captured c0;
  d.dispatch(other, c0.reply());
  EXPECT_EQ((*c0.out)->error, "The resource id " + std::to_string(rid) + " is invalid.");
  EXPECT_FALSE(closed);

  Captured c1;
  d.dispatch(good_call("plugin:resources|close", Json{{"rid", rid}}.dump()), c1.reply());
  EXPECT_EQ((*c1.out)->kind, Outcome::Kind::Json);
  EXPECT_TRUE((*c1.out)->json.is_null());
  EXPECT_TRUE(closed);
  // Closing also takes the entry out of the table, which is why the second close below reports an
  // invalid id.
  EXPECT_EQ(host.resources(1).size(), 0u);

  Captured c2;
  d.dispatch(good_call("plugin:resources|close", Json{{"rid", rid}}.dump()), c2.reply());
  EXPECT_EQ((*c2.out)->error, "The resource id " + std::to_string(rid) + " is invalid.");

  // Negative, fractional, one above the largest 32-bit value, and text: each fails while the
  // argument is read, with a different message from that of an unknown id.
  for (const char* bad : {R"({"rid":-3})", R"({"rid":1.5})", R"({"rid":4294967296})", R"({"rid":"1"})"}) {
    SCOPED_TRACE(bad);
    Captured c3;
    d.dispatch(good_call("plugin:resources|close", bad), c3.reply());
    EXPECT_EQ((*c3.out)->error.rfind("invalid args `rid` for command `close`: ", 0), 0u) << (*c3.out)->error;
  }
}

// Pins both the set and the order, so adding, removing or moving a core service means changing
// this list.
TEST(CoreServices, AreTheEightInOrder) {
  std::vector<std::string> names;
  // The names are copied into strings because name() returns a view, and the services live only as
  // long as the loop.
  for (auto& s : make_core_services()) names.emplace_back(s->name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources", "image", "menu"}));
}

}  // namespace
}  // namespace velmora::ipc
