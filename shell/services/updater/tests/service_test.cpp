// plugin:updater through its command table, with a stand-in host.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/testing/fake_host.h"
#include "services/services.h"
#include "support.h"

namespace velmora {
namespace {

using namespace updater::test;
using ipc::Json;

// Update work runs on threads of its own; the manifest starts empty and the
// cache folder does not exist.
struct UpdaterHost : velmora::testing::FakeHost {
  // Commands finish on other threads under this setup, so tests have to wait for an answer, as
  // call() does, rather than read results straight after dispatch.
  UpdaterHost() : FakeHost(Run::Inline, Run::OnThreads) {
    view = {};
    cache = "/nonexistent/velmora-cache/dev.velmora.app";
  }
};

// Runs one command and waits for its answer: {"ok": value} or {"error": text}.
Json call(ipc::Service& svc, const std::string& command, Json args) {
  // The call is filled in by hand, as if the window had sent it. The webview_id of 1 matters
  // later: resources made by the command are looked up with host.resources(1).
  ipc::Call c;
  c.name = "plugin:updater|" + command;
  c.service = "updater";
  c.command = command;
  c.args = std::move(args);
  c.window_label = "main";
  c.webview_id = 1;
  // The promise is shared because the reply callback may run on an update thread and holds its own
  // reference to it.
  auto done = std::make_shared<std::promise<Json>>();
  ipc::Reply reply([done](ipc::Outcome o) {
    done->set_value(o.kind == ipc::Outcome::Kind::Error ? Json{{"error", o.error}} : Json{{"ok", o.json}});
  });
  auto it = svc.commands().find(command);
  // An unknown command gives {"missing": name} at once. Going on to the wait below would block
  // forever, since nothing would fulfil the promise.
  if (it == svc.commands().end()) return {{"missing", command}};
  try {
    it->second(std::move(c), reply);
  } catch (const std::exception& e) {
    // A handler that throws, for instance on a bad argument, is turned into the same {"error":
    // text} answer as a failure reported through the reply.
    reply.error(e.what());
  }
  return done->get_future().get();
}

// Sets a variable for one scope and restores it on exit. The optional keeps "was unset" apart from
// "was set to empty", so the destructor knows whether to set or unset. The name is kept as a bare
// pointer and must outlive the object; the tests pass literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* v = std::getenv(name)) saved_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(UpdaterService, RefusesAnInsecureEndpointAtStartUp) {
  const std::pair<std::string, bool> cases[] = {
      {"https://updates.velmora.example/api/update", true},
      {"http://updates.velmora.example/api/update", false},
      {"ftp://updates.velmora.example/api/update", false},
  };
  for (const auto& [endpoint, ok] : cases) {
    // A new host and service for each case, with the endpoint in the view before init reads it.
    UpdaterHost host;
    host.view.updater_endpoints = {endpoint};
    auto svc = make_updater_service();
    if (ok) {
      EXPECT_NO_THROW(svc->init(host)) << endpoint;
    } else {
      try {
        svc->init(host);
        // Reached only when init accepts an insecure endpoint; the catch below checks the text of
        // the refusal.
        ADD_FAILURE() << endpoint;
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The configured updater endpoint must use a secure protocol like `https`.");
      }
    }
  }
}

TEST(UpdaterService, CommandTable) {
  auto svc = make_updater_service();
  EXPECT_EQ(svc->name(), "updater");
  std::vector<std::string> names;
  for (const auto& [name, fn] : svc->commands()) names.push_back(name);
  // The whole list is compared, so adding, removing or renaming a command fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"check", "download_and_install"}));
}

TEST(UpdaterService, CheckThenDownloadAndInstall) {
  // The feed is started before PATH is narrowed below, because its constructor finds node through
  // PATH.
  FeedServer feed;
  // Three separate folders: work holds the package, bin the fake pkexec, and tmp becomes TMPDIR.
  // Keeping fixtures out of tmp is what lets the test later demand that it be empty.
  TempDir work, bin, tmp;
  KeyPair key = KeyPair::generate();
  auto deb = build_deb(work.path(), "velmora-fixture", "0.6.0");
  write_file(work / "pkg.deb", std::string(deb.begin(), deb.end()));
  // The release says "v0.6.0" while the package says "0.6.0"; the check must drop the prefix for
  // the record yet keep it in rawJson. The signature covers the exact package bytes that the
  // second route serves.
  feed.set_routes({
      {"/api/update",
       {{"status", 200},
        {"body",
         Json{{"version", "v0.6.0"},
              {"platforms", {{"linux-x86_64-deb", {{"url", feed.url("/pkg.deb")}, {"signature", key.sign_b64(deb)}}}}}}
             .dump()}}},
      {"/pkg.deb", {{"status", 200}, {"bodyFile", (work / "pkg.deb")}}},
  });
  fake_program(bin.path(), "pkexec", 0);

  UpdaterHost host;
  host.view.version = "0.5.9";
  host.view.updater_endpoints = {feed.url("/api/update")};
  host.view.updater_pubkey = key.public_b64();
  auto svc = make_updater_service();
  svc->init(host);

  // A user's own trust store setting is used and left alone.
  ScopedEnv ca("SSL_CERT_FILE", feed.ca_file());
  // The fake pkexec comes first so that it is found before a real one, while the system folders
  // stay reachable for other tools.
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());

  Json checked = call(*svc, "check", Json::object());
  ASSERT_TRUE(checked.contains("ok")) << checked.dump();
  Json rec = checked["ok"];
  EXPECT_EQ(rec["currentVersion"], "0.5.9");
  EXPECT_EQ(rec["version"], "0.6.0");
  EXPECT_TRUE(rec["date"].is_null());
  EXPECT_TRUE(rec["body"].is_null());
  EXPECT_EQ(rec["rawJson"]["version"], "v0.6.0");
  EXPECT_STREQ(std::getenv("SSL_CERT_FILE"), feed.ca_file().c_str());
  // An assertion, because the conversion on the next line throws if rid is not a number.
  ASSERT_TRUE(rec["rid"].is_number());
  EXPECT_TRUE(host.resources(1).get(rec["rid"].get<std::uint32_t>()));

  // Neither refused call may use up the update: the real install below passes the same rid and
  // must still find it.
  EXPECT_EQ(call(*svc, "download_and_install", {{"rid", 777}, {"onEvent", "__CHANNEL__:5"}}),
            (Json{{"error", "The resource id 777 is invalid."}}));
  EXPECT_EQ(call(*svc, "download_and_install", {{"rid", rec["rid"]}}),
            (Json{{"error", "command download_and_install missing required key onEvent"}}));

  Json installed = call(*svc, "download_and_install", {{"rid", rec["rid"]}, {"onEvent", "__CHANNEL__:42"}});
  EXPECT_EQ(installed, (Json{{"ok", nullptr}}));
  auto argv = read_file(bin / "pkexec.argv");
  // rfind with position 0 is a starts-with test. The recorded arguments are one per line, and the
  // part of the path after the prefix is left unchecked because it varies.
  EXPECT_EQ(argv.rfind("dpkg\n-i\n" + tmp.path().string() + "/velmora-update-", 0), 0u) << argv;
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  std::vector<Json> events;
  for (auto& [channel, payload] : host.channel()) {
    // The channel id is folded into the payload so one comparison can cover both. Payloads are
    // moved out of the host's list, so it can be read this way only once.
    payload["channel"] = channel;
    events.push_back(std::move(payload));
  }
  // Four is the least a good run gives: Started, one Progress, Finished and the end marker. The
  // assertion also keeps the indexing below in range.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front()["message"], (Json{{"event", "Started"}, {"data", {{"contentLength", deb.size()}}}}));
  EXPECT_EQ(events[1]["message"]["event"], "Progress");
  EXPECT_EQ(events[events.size() - 2]["message"], (Json{{"event", "Finished"}}));
  // The end marker takes the next index after the messages. With four events the messages are 0, 1
  // and 2, and the marker carries 3.
  EXPECT_EQ(events.back(), (Json{{"end", true}, {"index", events.size() - 1}, {"channel", 42}}));
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["index"], i);
  // The update stays in the table after the install.
  EXPECT_TRUE(host.resources(1).get(rec["rid"].get<std::uint32_t>()));
}

}  // namespace
}  // namespace velmora
