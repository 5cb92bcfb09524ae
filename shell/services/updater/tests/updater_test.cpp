// The check, the download and the install against the loopback HTTPS feed.
#include "services/updater/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support.h"

namespace velmora::updater {
namespace {

using namespace test;
using nlohmann::json;

// One feed process serves the whole suite. The request log is cleared before each test, but routes
// stay until the next set_routes, so each test installs its own.
class Feed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new FeedServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->clear_requests(); }

  // Starts from a default NetEnv with just the feed's CA added, not from the process environment,
  // so proxy variables on the developer's machine play no part.
  NetEnv net() const {
    NetEnv n;
    n.ca_file = server_->ca_file();
    return n;
  }
  // The document is dumped to text because the route's body is sent as a string, which also lets
  // other cases serve text that is not JSON.
  static json doc_route(const json& doc) { return {{"status", 200}, {"body", doc.dump()}}; }

  // The check's outcome as text: "null", the version found, or "error: <text>".
  std::string check(const json& routes, const CheckOptions& opts = {}, std::vector<std::string> endpoints = {}) {
    // set_routes replaces the whole table, so a check sees just the routes passed to it.
    server_->set_routes(routes);
    if (endpoints.empty()) endpoints = {server_->url("/api/update")};
    auto checked = check_endpoints(endpoints, "0.5.9", opts, net(), [](const std::string&) {});
    if (!checked.ok()) return "error: " + checked.error().message;
    const auto& found = *checked;
    // Success has two shapes: a value that holds an update, and an empty one when there is nothing
    // to offer. The download address is included so that tests can tell which platform entry was
    // picked.
    return found ? found->release.version.text() + " " + found->download.url : "null";
  }

  static FeedServer* server_;
};
FeedServer* Feed::server_ = nullptr;

// The link and signature are placeholders. The tests using this helper stop at the check, so
// nothing is fetched from the link or verified.
json linux_platform(const char* key = "linux-x86_64-deb") {
  return {{key, {{"url", "https://dl/x.deb"}, {"signature", "c2ln"}}}};
}

TEST_F(Feed, CheckOutcomes) {
  // Both keys tried are listed in the message, the one with the package type first and then the
  // plain one.
  const std::string none =
      "error: None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object";
  struct Case {
    const char* what;
    json route;
    std::string want;
  };
  // The installed version is 0.5.9 throughout. 0.5.9-rc.1 counts as older because a pre-release
  // sorts before its release. The two "only other keys" cases show that a missing platform is an
  // error even for 0.5.0, which would not be offered anyway. A 500 whose body is valid JSON still
  // fails, so the status counts as well as the body.
  const Case cases[] = {
      {"204", {{"status", 204}}, "null"},
      {"v0.6.0 is newer", doc_route({{"version", "v0.6.0"}, {"platforms", linux_platform()}}),
       "0.6.0 https://dl/x.deb"},
      {"0.5.9 is not", doc_route({{"version", "0.5.9"}, {"platforms", linux_platform()}}), "null"},
      {"0.5.9-rc.1 is not", doc_route({{"version", "0.5.9-rc.1"}, {"platforms", linux_platform()}}), "null"},
      {"plain linux key", doc_route({{"version", "0.6.0"}, {"platforms", linux_platform("linux-x86_64")}}),
       "0.6.0 https://dl/x.deb"},
      {"only other keys, newer", doc_route({{"version", "0.6.0"}, {"platforms", linux_platform("windows-x86_64")}}),
       none},
      {"only other keys, not newer", doc_route({{"version", "0.5.0"}, {"platforms", linux_platform("darwin-aarch64")}}),
       none},
      {"top-level url and signature",
       doc_route({{"version", "0.7.0"}, {"url", "https://dl/t.deb"}, {"signature", "s"}}), "0.7.0 https://dl/t.deb"},
      {"non-2xx", {{"status", 500}, {"body", "{}"}}, "error: Could not fetch a valid release JSON from the remote"},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, "error: error decoding response body"},
      {"not a release", doc_route({{"version", "0.6.0"}}),
       "error: the `url` field was not set on the updater response"},
      {"bad pub_date", doc_route({{"version", "0.6.0"}, {"pub_date", "soon"}, {"platforms", linux_platform()}}),
       "error: invalid value for `pub_date`: soon"},
  };
  for (const auto& c : cases) EXPECT_EQ(check({{"/api/update", c.route}}), c.want) << c.what;
}

TEST_F(Feed, CheckOptionsAndRequest) {
  // 0.5.8 is older than the installed 0.5.9, so it can be found only when downgrades are allowed.
  json routes = {{"/api/update", doc_route({{"version", "0.5.8"},
                                            {"platforms",
                                             {{"linux-x86_64-deb", {{"url", "https://dl/deb"}, {"signature", "s"}}},
                                              {"linux-aarch64", {{"url", "https://dl/arm"}, {"signature", "s"}}}}}})}};
  CheckOptions downgrade;
  downgrade.allow_downgrades = true;
  EXPECT_EQ(check(routes, downgrade), "0.5.8 https://dl/deb");
  // Copied from downgrade to keep allow_downgrades on; with the target alone the older version
  // would be turned down and the result would be "null".
  CheckOptions target = downgrade;
  target.target = "linux-aarch64";
  EXPECT_EQ(check(routes, target), "0.5.8 https://dl/arm");
  // Downgrades are off again, so the answer is "null", but the request is still sent and its
  // headers are examined below as reqs[2].
  CheckOptions headers;
  headers.headers = {{"Accept", "application/vnd.feed+json"}, {"X-Channel", "beta"}};
  EXPECT_EQ(check(routes, headers), "null");

  auto reqs = server_->requests();
  // One request for each of the three checks, in order: downgrade, target, headers. The assertion
  // guards the indexing below.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["url"], "/api/update");
  // The defaults when the caller gives no headers: a JSON Accept, and a user agent that carries
  // the installed version.
  EXPECT_EQ(reqs[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(reqs[0]["headers"]["user-agent"], "velmora-updater/0.5.9");
  // The caller's Accept replaces the default instead of joining it. The log's header names are in
  // lower case whatever case the caller used.
  EXPECT_EQ(reqs[2]["headers"]["accept"], "application/vnd.feed+json");
  EXPECT_EQ(reqs[2]["headers"]["x-channel"], "beta");
}

TEST_F(Feed, TransportFailuresAndEndpointOrder) {
  // The /bad document parses as JSON, but its version is not valid and it names no download.
  json good = {{"/good", doc_route({{"version", "0.6.0"}, {"platforms", linux_platform()}})},
               {"/bad", {{"status", 200}, {"body", "{\"version\":\"x\"}"}}}};
  // Nothing is expected to listen on port 1, so the connection is refused at once and the test
  // does not wait for a timeout.
  const std::string dead = "https://127.0.0.1:1/api/update";
  EXPECT_EQ(check(good, {}, {dead}), "error: error sending request for url (" + dead + ")");
  // The failure is remembered, but a later valid document clears it.
  EXPECT_EQ(check(good, {}, {dead, server_->url("/good")}), "0.6.0 https://dl/x.deb");
  // An invalid document is also remembered and the next endpoint tried.
  EXPECT_EQ(check(good, {}, {server_->url("/bad"), server_->url("/good")}), "0.6.0 https://dl/x.deb");
  EXPECT_EQ(check(good, {}, {server_->url("/missing"), server_->url("/good")}), "0.6.0 https://dl/x.deb");

  // A certificate the trust store does not hold is a TLS failure.
  server_->set_routes(good);
  // The same endpoint succeeded above with the feed's own CA, so the trust store is the only thing
  // that differs. The error text is the one a refused connection gives.
  NetEnv system_store;
  system_store.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  system_store.ca_dir = "/etc/ssl/certs";
  auto untrusted = check_endpoints({server_->url("/good")}, "0.5.9", {}, system_store, [](const std::string&) {});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().message, "error sending request for url (" + server_->url("/good") + ")");
}

TEST_F(Feed, ProxySettings) {
  json routes = {{"/api/update", doc_route({{"version", "0.6.0"}, {"platforms", linux_platform()}})}};
  server_->set_routes(routes);
  const std::string url = server_->url("/api/update");
  // Reduces a check to the error text, "update" or "null". Unlike the fixture's check(), it takes
  // the network settings as an argument, which is what varies here.
  auto outcome = [&](const NetEnv& n, const CheckOptions& o) {
    auto checked = check_endpoints({url}, "0.5.9", o, n, [](const std::string&) {});
    if (!checked.ok()) return checked.error().message;
    return *checked ? std::string("update") : "null";
  };
  const std::string unreachable = "error sending request for url (" + url + ")";
  // A proxy that refuses connections shows which route was taken: a check sent through it fails,
  // while one that goes direct reaches the feed and finds the update.
  NetEnv via_dead_proxy = net();
  via_dead_proxy.https_proxy = "http://127.0.0.1:1";
  NetEnv bypassed = via_dead_proxy;
  // Names the feed's own host, so the dead proxy is skipped for it.
  bypassed.no_proxy = "127.0.0.1";
  CheckOptions own_proxy;
  own_proxy.proxy = "http://127.0.0.1:1";
  CheckOptions no_proxy;
  no_proxy.proxy = "";
  EXPECT_EQ(outcome(via_dead_proxy, {}), unreachable);
  EXPECT_EQ(outcome(bypassed, {}), "update");
  EXPECT_EQ(outcome(net(), own_proxy), unreachable);       // the caller's proxy wins over none
  EXPECT_EQ(outcome(via_dead_proxy, no_proxy), "update");  // and over the environment's
  // The proxy variables are read from the environment taken on the main thread.
  ProcessEnv env;
  // The specific variables win over ALL_PROXY, and both the lower-case and the upper-case spelling
  // are picked up.
  env.env = {"https_proxy=http://lower:1", "HTTP_PROXY=http://plain:2", "ALL_PROXY=http://all:3", "no_proxy=.lan"};
  auto from = NetEnv::from(env);
  EXPECT_EQ(from.https_proxy, "http://lower:1");
  EXPECT_EQ(from.http_proxy, "http://plain:2");
  EXPECT_EQ(from.no_proxy, ".lan");
  // With no specific variable present, ALL_PROXY supplies the https proxy.
  env.env = {"ALL_PROXY=http://all:3"};
  EXPECT_EQ(NetEnv::from(env).https_proxy, "http://all:3");
}

TEST_F(Feed, UpdateRecordFields) {
  server_->set_routes({{"/api/update", doc_route({{"version", "v0.6.0"},
                                                  {"notes", "New guide"},
                                                  {"pub_date", "2026-12-01T09:30:00+00:00"},
                                                  {"platforms", linux_platform()}})}});
  auto checked = check_endpoints({server_->url("/api/update")}, "0.5.9", {}, net(), [](const std::string&) {});
  // Two checks are needed: the first that the call succeeded, the second that it found an update,
  // since success can also be empty.
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  const auto& found = *checked;
  ASSERT_TRUE(found);
  json rec = found->record_fields();
  EXPECT_EQ(rec["version"], "0.6.0");
  // The date is rewritten, with the +00:00 offset becoming Z. Likewise the notes appear as body
  // and the version loses its "v", while rawJson keeps the feed's own text.
  EXPECT_EQ(rec["date"], "2026-12-01T09:30:00Z");
  EXPECT_EQ(rec["body"], "New guide");
  EXPECT_EQ(rec["rawJson"]["version"], "v0.6.0");
}

// Records download callbacks as text, in the order they arrive. The hooks capture this, so the
// object must stay in place until the download has returned.
struct Events {
  std::vector<std::string> seen;
  DownloadEvents hooks() {
    DownloadEvents e;
    e.started = [this](std::optional<std::uint64_t> n) {
      // The size is optional: "Started null" stands for a response that did not announce its
      // length.
      seen.push_back("Started " + (n ? std::to_string(*n) : "null"));
    };
    e.progress = [this](std::uint64_t n) { seen.push_back("Progress " + std::to_string(n)); };
    e.finished = [this] { seen.push_back("Finished"); };
    return e;
  }
};

TEST_F(Feed, DownloadEventsStatusAndLimit) {
  std::string body(100000, 'p');
  server_->set_routes({{"/pkg", {{"status", 200}, {"body", body}}},
                       {"/chunked", {{"status", 200}, {"body", "abcdef"}, {"chunked", true}}},
                       {"/gone", {{"status", 410}, {"body", "no"}}}});
  Events ev;
  auto data = download(server_->url("/pkg"), "0.5.9", {}, net(), kDownloadLimit, ev.hooks());
  ASSERT_TRUE(data.ok()) << data.error().message;
  EXPECT_EQ(data->size(), body.size());
  // The least a complete download gives is Started, one Progress and Finished; the loop below
  // relies on the first and last being the other two.
  ASSERT_GE(ev.seen.size(), 3u);
  EXPECT_EQ(ev.seen.front(), "Started 100000");
  EXPECT_EQ(ev.seen.back(), "Finished");
  std::uint64_t total = 0;
  // Each Progress carries the size of one piece, not a running total, so the pieces must add up to
  // the body: 60000 and 40000 would make 100000. substr(9) skips the nine characters of "Progress
  // ".
  for (std::size_t i = 1; i + 1 < ev.seen.size(); ++i) {
    ASSERT_EQ(ev.seen[i].rfind("Progress ", 0), 0u) << ev.seen[i];
    total += std::stoull(ev.seen[i].substr(9));
  }
  EXPECT_EQ(total, body.size());
  EXPECT_EQ(server_->requests().back()["headers"]["accept"], "application/octet-stream");

  Events chunked;
  ASSERT_TRUE(download(server_->url("/chunked"), "0.5.9", {}, net(), kDownloadLimit, chunked.hooks()).ok());
  // A chunked response has no Content-Length, so the size is unknown when the download starts.
  EXPECT_EQ(chunked.seen.front(), "Started null");

  const std::pair<std::string, std::string> failures[] = {
      {"/gone", "Download request failed with status: 410 Gone"},
      {"/missing", "Download request failed with status: 404 Not Found"},
  };
  for (const auto& [path, text] : failures) {
    // No event may fire for a refused status, so the status has to be judged before Started is
    // reported.
    Events none;
    auto refused = download(server_->url(path), "0.5.9", {}, net(), kDownloadLimit, none.hooks());
    if (refused.ok())
      ADD_FAILURE() << path;
    else
      EXPECT_EQ(refused.error().message, text);
    EXPECT_TRUE(none.seen.empty()) << path;
  }
  // Larger than the cap, by its Content-Length and by its bytes.
  for (const char* path : {"/pkg", "/chunked"}) {
    // With a cap of 4, /pkg is over by its declared 100000 bytes. /chunked declares nothing, so
    // its 6 bytes are caught only by counting them as they arrive.
    Events capped;
    auto refused = download(server_->url(path), "0.5.9", {}, net(), 4, capped.hooks());
    if (refused.ok())
      ADD_FAILURE() << path;
    else
      EXPECT_EQ(refused.error().message, "The update is larger than the limit of 4 bytes");
  }
}

// A feed that goes quiet ends the check at its limit and the download by the
// low-speed rule, with the texts of a feed that cannot be reached or broke off;
// the connection is closed. The program's limits are 20 s and 1 KiB/s over
// 30 s (TransferLimits); here they are shortened to keep the test quick.
TEST_F(Feed, AQuietFeedEndsAtItsLimits) {
  // /silent accepts the request and sends nothing. /trickle sends its head and then a byte every
  // 300 ms, about 3 bytes a second and far below the 1024 set below.
  server_->set_routes({{"/silent", {{"silent", true}}}, {"/trickle", {{"trickle", {{"everyMs", 300}}}}}});
  NetEnv quick = net();
  quick.limits.check_ms = 800;
  quick.limits.low_speed_bytes = 1024;
  quick.limits.low_speed_seconds = 1;
  // Waits for the feed's record of a closed connection, since the other process may write it a
  // little after the call returns. It polls 100 times at 50 ms, about 5 seconds, and gives an
  // empty string if no record appears.
  auto closed = [&] {
    for (int i = 0; i < 100; ++i) {
      std::error_code ec;
      if (fs::exists(server_->dir() / "closed.jsonl", ec)) return read_file(server_->dir() / "closed.jsonl");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
  };
  // The wanted text depends on how far the exchange got. With no response head it is a failure to
  // send the request; once a head has arrived it is a failure to read the body.
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string want;
  } cases[] = {
      {"a check that hears nothing",
       [&] {
         auto r = check_endpoints({server_->url("/silent")}, "0.5.9", {}, quick, [](const std::string&) {});
         return r.ok() ? std::string("no failure") : r.error().message;
       },
       "error sending request for url (" + server_->url("/silent") + ")"},
      {"a check that gets a head and then a byte now and then",
       [&] {
         auto r = check_endpoints({server_->url("/trickle")}, "0.5.9", {}, quick, [](const std::string&) {});
         return r.ok() ? std::string("no failure") : r.error().message;
       },
       "error reading a body from connection"},
      {"a download that hears nothing",
       [&] {
         Events none;
         auto r = download(server_->url("/silent"), "0.5.9", {}, quick, kDownloadLimit, none.hooks());
         return r.ok() ? std::string("no failure") : r.error().message;
       },
       "error sending request for url (" + server_->url("/silent") + ")"},
      {"a download that trickles",
       [&] {
         Events some;
         auto r = download(server_->url("/trickle"), "0.5.9", {}, quick, kDownloadLimit, some.hooks());
         return r.ok() ? std::string("no failure") : r.error().message;
       },
       "error reading a body from connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Removed before each run, or closed() would find the previous case's record and pass without
    // this connection having been closed.
    fs::remove(server_->dir() / "closed.jsonl", ec);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(), c.want);
    const auto took = std::chrono::steady_clock::now() - started;
    // A loose bound for slow machines: the shortened limits end a run in about a second, while the
    // program's own limits of 20 and 30 seconds would overshoot it.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(closed(), "") << "the feed still holds the connection";
  }
}

// A caller's timeout, none (0) or long, leaves the floors in place: a feed that sends a byte
// now and then still ends the check and the download by the low-speed rule.
TEST_F(Feed, ACallersTimeoutKeepsTheFloors) {
  server_->set_routes({{"/trickle", {{"trickle", {{"everyMs", 300}}}}}});
  // Only the low-speed rule is shortened; check_ms keeps its default of 20 s. An end within 10
  // seconds therefore has to come from the low-speed rule.
  NetEnv quick = net();
  quick.limits.low_speed_bytes = 1024;
  quick.limits.low_speed_seconds = 1;
  // Zero means no timeout and 600,000 ms is ten minutes, so neither value can be what ends the
  // transfer within the bound.
  for (long timeout : {0L, 600'000L}) {
    SCOPED_TRACE("timeout " + std::to_string(timeout));
    CheckOptions opts;
    opts.timeout_ms = timeout;
    auto started = std::chrono::steady_clock::now();
    auto checked = check_endpoints({server_->url("/trickle")}, "0.5.9", opts, quick, [](const std::string&) {});
    EXPECT_EQ(checked.ok() ? std::string("no failure") : checked.error().message,
              "error reading a body from connection");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    Events some;
    // The clock restarts so that the download is measured without the time the check took.
    started = std::chrono::steady_clock::now();
    auto downloaded = download(server_->url("/trickle"), "0.5.9", opts, quick, kDownloadLimit, some.hooks());
    EXPECT_EQ(downloaded.ok() ? std::string("no failure") : downloaded.error().message,
              "error reading a body from connection");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// Drives verify_and_install with a real package and a fake pkexec that records what it is given.
// googletest builds a new fixture for each test, so the folders, the key and the package are not
// shared between tests.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_program(bin_.path(), "pkexec", 0);
    // Record the staged file's mode and content while "dpkg" runs.
    write_file(bin_ / "pkexec",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin_ / "pkexec.argv") +
                   "'\n"
                   "/usr/bin/stat -c %a \"$3\" > '" +
                   (bin_ / "mode") +
                   "'\n"
                   "/bin/cp \"$3\" '" +
                   (bin_ / "installed.deb") + "'\nexit 0\n",
               true);
    env_ = ProcessEnv::capture();
    // PATH is held twice in ProcessEnv, as a field and as an entry in the variable list. Both are
    // changed so that they agree and the fake pkexec is found first.
    env_.path = bin_.path().string() + ":/usr/bin:/bin";
    for (auto& e : env_.env)
      if (e.rfind("PATH=", 0) == 0) e = "PATH=" + env_.path;
    deb_ = build_deb(work_.path(), "velmora-fixture", "0.6.0");
  }

  // Gives "ok" or the error text. The plan expects version 0.6.0, and with no folders named,
  // staging goes to stage_ alone.
  std::string install(const std::vector<std::uint8_t>& data, const std::string& sig,
                      std::vector<std::string> dirs = {}) {
    InstallPlan plan{key_.public_b64(), sig, "0.6.0",
                     dirs.empty() ? std::vector<std::string>{stage_.path().string()} : dirs};
    Status installed = verify_and_install(data, plan, env_, [](const std::string&) {});
    return installed.ok() ? "ok" : installed.error().message;
  }

  // bin_ holds the fake pkexec and its records, work_ the package builds. stage_ receives nothing
  // but staged files, so finding it empty proves the clean-up.
  TempDir bin_, work_, stage_;
  ProcessEnv env_;
  KeyPair key_ = KeyPair::generate();
  std::vector<std::uint8_t> deb_;
};

TEST_F(Install, InstallsOnlyVerifiedMatchingPackages) {
  auto other = KeyPair::generate();
  auto tampered = deb_;
  // Flips one bit in the middle. The length stays the same and the key matches, so only the
  // signature over the content can reveal the change.
  tampered[tampered.size() / 2] ^= 1;
  // Properly signed with the right key in its case below, so the version comparison is all that
  // can turn it down.
  auto older = build_deb(work_.path(), "velmora-fixture", "0.5.0");
  auto not_deb = bytes_of("#!/bin/sh\necho this is not a package\n");
  TempDir scratch;
  write_file(scratch / "file", "x");
  // A regular file stands where a folder is expected. Nothing can be created under it even by
  // root, which a permission-based obstacle would not ensure.
  std::string unusable = (scratch / "file");

  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::string sig;
    std::vector<std::string> dirs;
    std::string want;
  };
  // Each case breaks one thing and leaves the rest valid, so the error text shows which step
  // refused it. The bad base64 case has an empty want because its message is matched by a
  // fragment, not in full.
  const Case cases[] = {
      {"other key",
       deb_,
       other.sign_b64(deb_),
       {},
       "The signature was created with a different key than the one provided"},
      {"tampered bytes", tampered, key_.sign_b64(deb_), {}, "The signature verification failed"},
      {"not base64", deb_, "%%%", {}, ""},
      {"not a .deb", not_deb, key_.sign_b64(not_deb), {}, "invalid updater binary format"},
      {"version mismatch",
       older,
       key_.sign_b64(older),
       {},
       "the downloaded package has version 0.5.0 but the release is version 0.6.0"},
      {"no writable place",
       deb_,
       key_.sign_b64(deb_),
       {unusable, unusable + "/x"},
       "failed to create temporary directory"},
  };
  for (const auto& c : cases) {
    std::string got = install(c.data, c.sig, c.dirs);
    if (c.want.empty())
      EXPECT_NE(got.find("failed to decode base64 signature"), std::string::npos) << c.what << ": " << got;
    else
      EXPECT_EQ(got, c.want) << c.what;
    // The fake writes its argv file as soon as it starts, so a missing file means it did not run.
    // This holds only while the failing cases come before the successful install below.
    EXPECT_FALSE(fs::exists(bin_ / "pkexec.argv")) << c.what << ": nothing may reach dpkg";
  }
  EXPECT_TRUE(fs::is_empty(stage_.path()));

  // The good one: staged 0600, handed to dpkg, then cleaned up; the cache dir is the fallback.
  EXPECT_EQ(install(deb_, key_.sign_b64(deb_, false), {unusable, stage_.path().string()}), "ok");
  auto argv = read_file(bin_ / "pkexec.argv");
  EXPECT_EQ(argv.rfind("dpkg\n-i\n" + stage_.path().string() + "/velmora-update-", 0), 0u) << argv;
  EXPECT_NE(argv.find("/package.rpm\n"), std::string::npos);
  // The script noted the mode while it ran, because the staged file is gone by the time install
  // returns.
  EXPECT_EQ(read_file(bin_ / "mode"), "600\n");
  EXPECT_EQ(bytes_of(read_file(bin_ / "installed.deb")), deb_);
  EXPECT_TRUE(fs::is_empty(stage_.path()));
}

// The staging falls back to the cache directory when the temporary directory is
// unusable, and the package's version is read there too.
TEST_F(Install, AnUnusableTemporaryDirectoryStillInstalls) {
  TempDir scratch;
  // The parent exists but this folder is not created, so both the TMPDIR entry and the first
  // staging choice point to nothing.
  const std::string missing = (scratch / "gone");
  for (auto& e : env_.env)
    if (e.starts_with("TMPDIR=")) e.clear();
  // Old TMPDIR entries were blanked in the loop and are erased here, after it, so the list is not
  // resized while it is walked. The push below then leaves exactly one entry.
  std::erase(env_.env, std::string());
  env_.env.push_back("TMPDIR=" + missing);
  EXPECT_EQ(install(deb_, key_.sign_b64(deb_), {missing, stage_.path().string()}), "ok");
  EXPECT_EQ(bytes_of(read_file(bin_ / "installed.deb")), deb_);
  EXPECT_TRUE(fs::is_empty(stage_.path()));
}

TEST_F(Install, OneInstallAtATime) {
  const std::string lock = (bin_ / "busy"), overlaps = (bin_ / "overlaps");
  // This fake marks itself busy for 0.3 seconds and notes an overlap if the mark is already there
  // when it starts. Two installs running side by side would thus leave the overlaps file behind.
  write_file(bin_ / "pkexec",
             "#!/bin/sh\nif [ -e '" + lock + "' ]; then echo overlap >> '" + overlaps +
                 "'; fi\n"
                 ": > '" +
                 lock + "'\n/bin/sleep 0.3\n/bin/rm -f '" + lock + "'\nexit 0\n",
             true);
  std::string sig = key_.sign_b64(deb_);
  std::string first, second;
  // The threads share the package, signature, environment and staging folder, but each writes its
  // own result string. Those are read only after both joins.
  std::thread a([&] { first = install(deb_, sig); });
  std::thread b([&] { second = install(deb_, sig); });
  a.join();
  b.join();
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(second, "ok");
  EXPECT_FALSE(fs::exists(overlaps));
}

TEST(CertEnv, SetWhenUnsetKeptWhenSet) {
  const char* saved_file = std::getenv("SSL_CERT_FILE");
  const char* saved_dir = std::getenv("SSL_CERT_DIR");
  // Values are copied because the changes below may invalidate the getenv pointers. After this the
  // pointers serve only to tell whether each variable was set.
  std::string f = saved_file ? saved_file : "", d = saved_dir ? saved_dir : "";
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", "/user/choice", 1);
  // One call covers both rules: the file variable is unset and gets the system default, while the
  // folder variable already has a value and keeps it.
  ensure_cert_env();
  EXPECT_STREQ(std::getenv("SSL_CERT_FILE"), "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_STREQ(std::getenv("SSL_CERT_DIR"), "/user/choice");
  // Captured after ensure_cert_env, so the network settings pick up the default it has just put
  // into the environment.
  auto net = NetEnv::from(ProcessEnv::capture());
  EXPECT_EQ(net.ca_file, "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(net.ca_dir, "/user/choice");
  // The environment belongs to the whole test program, so it is put back for later tests,
  // including the unset state. The checks above are EXPECTs, which do not leave the test early, so
  // a failed one still reaches this point.
  if (saved_file)
    ::setenv("SSL_CERT_FILE", f.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
  if (saved_dir)
    ::setenv("SSL_CERT_DIR", d.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace velmora::updater
