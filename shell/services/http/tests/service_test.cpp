// The service's commands against the loopback fixture servers.
#include "service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/testing/temp_dir.h"
#include "core/text.h"
#include "silent_server.h"
#include "test_host.h"

namespace velmora::http {
namespace {

using ipc::Json;
using ipc::Outcome;
using testing::Client;
using testing::servers;

// Each test runs on its own service, host and cache folder. A test that needs another root, host
// setting or background mode calls stop() and builds the objects again; TearDown then stops
// whichever set is current.
class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { stop(); }

  // An empty extra_root leaves only the compiled-in certificates, so fixture servers on HTTPS are
  // refused unless a test passes their CA here.
  void start(std::string extra_root, testing::FakeHost::Run background = testing::FakeHost::Run::OnThreads) {
    // Every start() takes a new folder and so begins without saved cookies. A test that plays a
    // second run of the program must keep cache_ and build the host by hand.
    cache_ = fresh_dir() + "/cache/app.velmora.tv";
    host_ = testing::make_host(cache_, background);
    service_ = make_service_for_tests(ServiceOptions{std::move(extra_root)});
    service_->init(*host_);
    client_ = std::make_unique<Client>(*host_, *service_);
  }
  // The order matters: the client holds references to host and service and goes first, background
  // work is drained while the service still exists, and the host goes last because the service was
  // initialised with it. The null check lets stop() run again after it has already run.
  void stop() {
    client_.reset();
    if (host_) host_->drain_background();
    service_.reset();
    host_.reset();
  }

  Json get(const std::string& url, Json extra = Json::object()) {
    Json cfg = {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
    // Keys in extra replace the defaults whole: {"headers", ...} takes the place of the empty
    // list, and {"method", "GE T"} the place of GET.
    cfg.update(extra);
    return cfg;
  }
  // Sends and reads the whole body.
  struct Result {
    Json head;
    std::string error, body, body_error;
  };
  Result fetch(Json cfg) {
    Result r;
    auto sent = client_->send(std::move(cfg));
    r.head = sent.head;
    r.error = sent.error;
    // Only a successful send has a head with a body id to read. Reading to the end also gives that
    // id back, which is why tests can expect no resources after a fetch.
    if (r.error.empty()) {
      auto b = client_->read_all(r.head["rid"].get<std::uint32_t>());
      r.body = b.bytes;
      r.body_error = b.error;
    }
    return r;
  }
  Json echo(Json cfg) {
    Result r = fetch(std::move(cfg));
    EXPECT_EQ(r.error, "");
    // Parsing without exceptions turns a broken answer into a discarded value, so the test fails
    // at its own checks and does not end in a throw.
    return Json::parse(r.body, nullptr, false);
  }
  // Takes the [name, value] pairs the server saw. Names are lower-cased and a repeated header
  // keeps its values in order of arrival, so x-a sent as 1 and then 2 becomes {"1", "2"}.
  static std::map<std::string, std::vector<std::string>> headers_of(const Json& echoed) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& p : echoed["headers"]) {
      out[text::lower(p[0].get<std::string>())].push_back(p[1]);
    }
    return out;
  }
  // Counts the entries of the same table that the page reload tests clear; 0 means no request or
  // body id is left over.
  std::size_t resources() { return host_->resources(1).size(); }
  // A folder that lives as long as the test.
  std::string fresh_dir() { return dirs_.emplace_back(std::make_unique<velmora::testing::TempDir>())->path().string(); }

  // Declared before the host and the service, so it is destroyed after them: the folders still
  // exist if either is torn down by the destructor.
  std::vector<std::unique_ptr<velmora::testing::TempDir>> dirs_;

  std::string cache_;
  std::unique_ptr<testing::FakeHost> host_;
  std::unique_ptr<ipc::Service> service_;
  std::unique_ptr<Client> client_;
};

TEST_F(HttpServiceTest, RequestHeadersOnTheWire) {
  struct Case {
    const char* name;
    Json headers;
    std::map<std::string, std::vector<std::string>> want;  // header -> values; empty vector: absent
  } cases[] = {
      {"forbidden dropped, shell origin sent",
       Json::array({{"cookie", "a=1"},
                    {"Origin", "http://evil"},
                    {"referer", "x"},
                    {"sec-fetch-mode", "cors"},
                    {"user-agent", "Velmora"}}),
       {{"cookie", {}},
        {"origin", {"velmora://localhost"}},
        {"referer", {}},
        {"sec-fetch-mode", {}},
        {"user-agent", {"Velmora"}},
        {"accept", {"*/*"}}}},
      {"range asks for identity",
       Json::array({{"range", "bytes=0-99"}}),
       {{"accept-encoding", {"identity"}}, {"range", {"bytes=0-99"}}, {"user-agent", {"velmora-http/0.5.9"}}}},
      {"no range, no accept-encoding",
       Json::array({{"accept-encoding", "gzip"}, {"accept", "text/plain"}}),
       {{"accept-encoding", {}}, {"accept", {"text/plain"}}}},
      {"repeated names pass", Json::array({{"x-a", "1"}, {"x-a", "2"}}), {{"x-a", {"1", "2"}}}},
  };
  for (const auto& c : cases) {
    // The echo answer lists what reached the server, so this checks the headers after the HTTP
    // library has had its say as well as the ones the service prepared.
    Json e = echo(get(servers().url("/echo"), {{"headers", c.headers}}));
    auto got = headers_of(e);
    // Looking up a missing name in the map creates an empty vector, which equals the {} in want;
    // that is how a row asserts that a header was not sent.
    for (const auto& [name, values] : c.want) EXPECT_EQ(got[name], values) << c.name << ": " << name;
  }
}

TEST_F(HttpServiceTest, BodiesAndMethods) {
  // With null data a POST still announces a length of 0, and no content-type is made up for it.
  Json e = echo({{"method", "POST"}, {"url", servers().url("/echo")}, {"headers", Json::array()}, {"data", nullptr}});
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(headers_of(e)["content-length"], std::vector<std::string>{"0"});
  EXPECT_EQ(headers_of(e)["content-type"], std::vector<std::string>{});
  // The page hands over a body as an array of byte values: 104 and 105 are two bytes, hence the
  // content-length of 2 below.
  e = echo({{"method", "PUT"},
            {"url", servers().url("/echo")},
            {"headers", Json::array({{"content-type", "text/plain"}})},
            {"data", Json::array({104, 105})}});
  EXPECT_EQ(e["method"], "PUT");
  EXPECT_EQ(e["body"], "aGk=");  // "hi"
  EXPECT_EQ(headers_of(e)["content-length"], std::vector<std::string>{"2"});
  EXPECT_EQ(headers_of(e)["content-type"], std::vector<std::string>{"text/plain"});
  // This configuration leaves out headers and data, so both are optional. The same URL would give
  // a GET its 100 bytes; after a HEAD none follow, and the read must end without waiting for them.
  Result head = fetch({{"method", "HEAD"}, {"url", servers().url("/bytes?size=100")}});
  EXPECT_EQ(head.head["status"], 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(HttpServiceTest, ResponseHead) {
  Result r = fetch(get(servers().url("/status?code=404&reason=Whatever%20Dude")));
  EXPECT_EQ(r.head["status"], 404);
  // The text comes from the status code and not from the server's own reason: "Whatever Dude" is
  // ignored for 404, and 299, which has no standard phrase, gives an empty text.
  EXPECT_EQ(r.head["statusText"], "Not Found");
  EXPECT_EQ(r.body, "ok");
  r = fetch(get(servers().url("/status?code=299&reason=Odd")));
  EXPECT_EQ(r.head["statusText"], "");
  r = fetch(get(servers().url("/dup-headers")));
  // Pairs with the same name stand together, so both a values come before b, and the groups follow
  // the order in which the names first appeared.
  Json want = Json::array({{"a", "1"}, {"a", "3"}, {"b", "2"}, {"content-length", "0"}, {"connection", "close"}});
  EXPECT_EQ(r.head["headers"], want);
  EXPECT_EQ(r.head["url"], servers().url("/dup-headers"));
  // Never decompressed: the gzip bytes and their header arrive as sent.
  r = fetch(get(servers().url("/gzip")));
  // Stops the test before the two index accesses below if the body is too short to hold the gzip
  // signature.
  ASSERT_GE(r.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(r.body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(r.body[1]), 0x8b);
  bool has_ce = false;
  for (const auto& h : r.head["headers"]) has_ce |= h[0] == "content-encoding" && h[1] == "gzip";
  EXPECT_TRUE(has_ce);
}

TEST_F(HttpServiceTest, NonUtf8HeaderFailsTheSend) {
  Result r = fetch(get(servers().url("/bad-header")));
  // The index counts bytes within the header value. The error belongs to the send, so the page
  // gets no head at all, not one with the bad header left out.
  EXPECT_EQ(r.error, "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(resources(), 0u);  // no body was offered
}

TEST_F(HttpServiceTest, Redirects) {
  // Each hop of /redirect lowers n by one, and n=0 answers 200. From n=11 with a limit of 10, ten
  // hops lead to n=1, and its redirect is the one refused. The error therefore names the n=1 URL,
  // the one that answered, and not the target; the ftp case follows the same rule.
  struct Case {
    const char* path;
    Json max;  // null: absent
    long status;
    std::string error;
    std::string final_path;
  } cases[] = {
      {"/redirect?n=1", 0, 302, "", "/redirect?n=1"},
      {"/redirect?n=3&code=307", 3, 200, "", "/redirect?n=0&code=307"},
      {"/redirect?n=10", 10, 200, "", "/redirect?n=0&code=302"},
      {"/redirect?n=11", 10, 0, "error following redirect for url (" + servers().url("/redirect?n=1&code=302") + ")",
       ""},
      {"/redirect?n=10", nullptr, 200, "", "/redirect?n=0&code=302"},
      {"/redirect?n=11", nullptr, 0,
       "error following redirect for url (" + servers().url("/redirect?n=1&code=302") + ")", ""},
      {"/redirect-to?to=ftp://127.0.0.1/x", nullptr, 0,
       "error following redirect for url (" + servers().url("/redirect-to?to=ftp://127.0.0.1/x") + ")", ""},
  };
  for (const auto& c : cases) {
    Json cfg = get(servers().url(c.path));
    // A null in the table means the key is left out altogether, which is how the default limit of
    // 10 is reached. Limit 0 is passed on as a real value.
    if (!c.max.is_null()) cfg["maxRedirections"] = c.max;
    Result r = fetch(cfg);
    EXPECT_EQ(r.error, c.error) << c.path;
    // A failed send has no status or url to look at, so the 0 and the empty path in the failing
    // rows are not read.
    if (c.error.empty()) {
      EXPECT_EQ(r.head["status"], c.status) << c.path;
      // The head reports the URL of the last hop made, not the one the page asked for; with limit
      // 0 the two are the same.
      EXPECT_EQ(r.head["url"], servers().url(c.final_path)) << c.path;
    }
  }
  // 303 after POST becomes a GET without the body.
  Json e = echo({{"method", "POST"},
                 {"url", servers().url("/redirect-to?code=303&to=/echo")},
                 {"headers", Json::array({{"content-type", "text/plain"}})},
                 {"data", Json::array({1, 2, 3})}});
  EXPECT_EQ(e["method"], "GET");
  EXPECT_EQ(e["body"], "");
  // The content-type described the body that was dropped, so it must not travel on with the GET.
  EXPECT_EQ(headers_of(e)["content-type"], std::vector<std::string>{});
  // Bodies read to their end and sends that failed on the redirect limit must both have given up
  // their ids by now.
  EXPECT_EQ(resources(), 0u);
}

TEST_F(HttpServiceTest, Bodies) {
  Result r = fetch(get(servers().url("/empty")));
  EXPECT_EQ(r.head["status"], 200);
  EXPECT_EQ(r.body, "");
  // An empty body is exactly one chunk [1]; afterwards the id is gone.
  auto sent = client_->send(get(servers().url("/empty")));
  std::uint32_t rid = sent.head["rid"];
  Outcome first = client_->call("fetch_read_body", {{"rid", rid}});
  // The last byte of every chunk is a flag: 0 says more follows, 1 says the body has ended. An
  // empty body is therefore the flag alone.
  EXPECT_EQ(first.bytes, ipc::Bytes{1});
  Outcome again = client_->call("fetch_read_body", {{"rid", rid}});
  // The chunk flagged 1 released the id, so one read too many gets the same text as an id that was
  // never issued.
  EXPECT_EQ(again.error, "The resource id " + std::to_string(rid) + " is invalid.");
  // A large body arrives whole, in chunks of at most 4 MiB plus the flag.
  auto big = client_->send(get(servers().url("/bytes?size=40000000")));
  auto body = client_->read_all(big.head["rid"]);
  ASSERT_EQ(body.bytes.size(), 40000000u);
  bool pattern = true;
  // Byte i of the fixture's body is i % 251. The step of 4099 leaves remainder 83 modulo 251, so
  // the samples run through different pattern values, and chunks that were lost, swapped or
  // shifted show up without checking all 40 million bytes.
  for (std::size_t i = 0; i < body.bytes.size(); i += 4099)
    pattern &= static_cast<unsigned char>(body.bytes[i]) == i % 251;
  EXPECT_TRUE(pattern);
  // The bound is 4194304 data bytes plus the flag byte, so this body needs at least ten reads.
  EXPECT_LE(body.largest, (4u << 20) + 1);
  // A connection cut mid-body fails the read.
  r = fetch(get(servers().url("/cut-body")));
  // The head had already arrived, so the send succeeds and the failure shows in the read, with a
  // text of its own that differs from that of a failed send.
  EXPECT_EQ(r.body_error, "request or response body error for url (" + servers().url("/cut-body") + ")");
}

TEST_F(HttpServiceTest, DataUrlsNeedNoNetwork) {
  Result r = fetch(get("data:text/plain;base64,SGVsbG8="));
  // The head is made up locally, with status 200 and the media type as its only header, but the
  // page goes through the same send and read calls as for a network request.
  EXPECT_EQ(r.head["status"], 200);
  EXPECT_EQ(r.head["statusText"], "OK");
  EXPECT_EQ(r.head["headers"], Json::array({{"content-type", "text/plain"}}));
  EXPECT_NE(r.head["url"], "data:text/plain;base64,SGVsbG8=");
  EXPECT_EQ(r.body, "Hello");
  // A single base64 character carries six bits, too few for one byte, so decoding fails. The next
  // case has no comma to part the type from the data and fails earlier, with another text.
  EXPECT_EQ(fetch(get("data:;base64,A")).error, "failed to decode data url into bytes");
  EXPECT_EQ(fetch(get("data:nocomma")).error, "failed to process data url");
}

TEST_F(HttpServiceTest, PreparationFailures) {
  // All of these are refused by fetch itself, before any fetch_send, so no connection is
  // attempted. The last row passes although its value holds a line break, because a forbidden
  // header is dropped before its value is checked.
  struct Case {
    Json cfg;
    std::string error;
  } cases[] = {
      {get("ftp://127.0.0.1/x"), "scheme ftp not supported"},
      {get("file:///etc/passwd"), "scheme file not supported"},
      {get(servers().url("/echo"), {{"danger", {{"acceptInvalidCerts", true}}}}),
       "dangerous settings used but are not enabled"},
      {get(servers().url("/echo"), {{"method", "GE T"}}), "invalid HTTP method"},
      {get(servers().url("/echo"), {{"headers", Json::array({{"bad name", "1"}})}}), "invalid HTTP header name"},
      {get(servers().url("/echo"), {{"headers", Json::array({{"x-a", "1\r\nx-b: 2"}})}}),
       "failed to parse header value"},
      {get(servers().url("/echo"), {{"headers", Json::array({{"cookie", "a\r\nb"}})}}), ""},  // dropped unseen
  };
  for (const auto& c : cases) {
    Outcome o = client_->call("fetch", {{"clientConfig", c.cfg}});
    EXPECT_EQ(o.error, c.error) << c.cfg.dump();
  }
  // A missing argument is reported in the bridge's words, naming both the command and the key.
  EXPECT_EQ(client_->call("fetch", Json::object()).error, "command fetch missing required key clientConfig");
  // Ids that were never issued.
  for (const char* cmd : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body", "fetch_body_socket"})
    EXPECT_EQ(client_->call(cmd, {{"rid", 999}}).error, "The resource id 999 is invalid.") << cmd;
}

TEST_F(HttpServiceTest, ScopeFromTheManifest) {
  stop();
  cache_ = fresh_dir();
  host_ = testing::make_host(cache_);
  // The lists have to be in place before init, and start() makes the host and initialises the
  // service in one go; that is why this test builds them by hand.
  host_->view.http_allow = {"http://127.0.0.1:**"};
  host_->view.http_deny = {"http://127.0.0.1:**/echo**"};
  service_ = make_service_for_tests({});
  service_->init(*host_);
  client_ = std::make_unique<Client>(*host_, *service_);
  std::string echo_url = servers().url("/echo");
  // The echo URL matches the allow and the deny pattern, so deny wins. The next URL matches
  // neither and is refused with the same text: being absent from the deny list is not enough.
  EXPECT_EQ(client_->call("fetch", {{"clientConfig", get(echo_url)}}).error,
            "url not allowed on the configured scope: " + echo_url);
  EXPECT_EQ(client_->call("fetch", {{"clientConfig", get("https://example.com/")}}).error,
            "url not allowed on the configured scope: https://example.com/");
  EXPECT_EQ(fetch(get(servers().url("/empty"))).head["status"], 200);
}

TEST_F(HttpServiceTest, CancelRaces) {
  // Cancel while the send waits for the head.
  Outcome rid = client_->call("fetch", {{"clientConfig", get(servers().url("/slow-head?ms=3000"))}});
  auto send = client_->call_async("fetch_send", {{"rid", rid.json}});
  // Gives the send time to get under way. The server holds its head back for 3000 ms, so the
  // cancel still comes well before any answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client_->call("fetch_cancel", {{"rid", rid.json}}).kind, Outcome::Kind::Json);
  // Two seconds end before the server's own three-second delay does, so an answer within this
  // limit can only come from the cancel.
  ASSERT_EQ(send.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(send.get().error, "Request canceled");
  // The first cancel used up the request id, so a second one is an error and not a silent success.
  EXPECT_EQ(client_->call("fetch_cancel", {{"rid", rid.json}}).error,
            "The resource id " + rid.json.dump() + " is invalid.");
  // Cancel before sending: the send finds nothing.
  rid = client_->call("fetch", {{"clientConfig", get(servers().url("/echo"))}});
  client_->call("fetch_cancel", {{"rid", rid.json}});
  EXPECT_EQ(client_->call("fetch_send", {{"rid", rid.json}}).error,
            "The resource id " + rid.json.dump() + " is invalid.");
  // Cancel after the head: the request id is gone, the body lives on until cancelled.
  auto sent = client_->send(get(servers().url("/stall-body")));
  ASSERT_EQ(sent.error, "");
  std::uint32_t body = sent.head["rid"];
  Outcome chunk = client_->call("fetch_read_body", {{"rid", body}});
  // A flag of 0 means the body is still open, so the next read has to wait; the cancel below needs
  // such a waiting read.
  EXPECT_EQ(chunk.bytes.back(), 0);
  auto pending = client_->call_async("fetch_read_body", {{"rid", body}});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(client_->call("fetch_cancel_body", {{"rid", body}}).kind, Outcome::Kind::Json);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // A waiting body read is rejected with the invalid-id text, whereas a waiting send gets "Request
  // canceled".
  EXPECT_EQ(pending.get().error, "The resource id " + std::to_string(body) + " is invalid.");
  EXPECT_EQ(client_->call("fetch_read_body", {{"rid", body}}).error,
            "The resource id " + std::to_string(body) + " is invalid.");
  EXPECT_EQ(resources(), 0u);
  // A transfer may end on the network thread a little after the cancel was answered, so this polls
  // for up to a second (100 times 10 ms). The resource count above is checked at once, without
  // such a grace period.
  for (int i = 0; i < 100 && active_transfers(*service_) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(active_transfers(*service_), 0u);
}

TEST_F(HttpServiceTest, PageReloadReleasesEverything) {
  Outcome rid = client_->call("fetch", {{"clientConfig", get(servers().url("/slow-head?ms=3000"))}});
  auto send = client_->call_async("fetch_send", {{"rid", rid.json}});
  // This body is left unread, so the reload has to release a large transfer in progress as well as
  // a send that still waits for its head.
  auto sent = client_->send(get(servers().url("/bytes?size=50000000")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Clearing the table stands for the reload: no cancel command is called, so dropping the entries
  // must itself end the transfers and answer the waiting send.
  host_->run_main([&] { host_->resources(1).clear(); });
  EXPECT_EQ(send.get().error, "Request canceled");
  for (int i = 0; i < 100 && active_transfers(*service_) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(active_transfers(*service_), 0u);
}

TEST_F(HttpServiceTest, ConnectionFailures) {
  // A port nobody listens on.
  std::string url = "http://127.0.0.1:1/x";
  EXPECT_EQ(fetch(get(url, {{"connectTimeout", 2000}})).error, "error sending request for url (" + url + ")");
  // The page is told the URL it asked for; the shell's own log line keeps no account.
  url = "http://127.0.0.1:1/movie/alice/s3cret/9.mp4";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fetch(get(url, {{"connectTimeout", 2000}})).error, "error sending request for url (" + url + ")");
  std::string log = ::testing::internal::GetCapturedStderr();
  // The two path segments after /movie/ are masked, while method, host, port and file name stay
  // readable for diagnosis.
  EXPECT_NE(log.find("request failed: GET http://127.0.0.1:1/movie/***/***/9.mp4: "), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(HttpServiceTest, TrustsOnlyCompiledInRoots) {
  std::string url = servers().surl("/empty");
  // The fixture's private CA is also what the process's own OpenSSL default would trust.
  setenv("SSL_CERT_FILE", servers().ca_file.c_str(), 1);
  // SSL_CERT_FILE names the file OpenSSL loads as its default trust store. If the service fell
  // back on those defaults, this request would succeed.
  EXPECT_EQ(fetch(get(url)).error, "error sending request for url (" + url + ")");
  unsetenv("SSL_CERT_FILE");
  stop();
  // Trust is fixed when the service is made, so adding the root takes a new service. The same URL
  // then works, which shows that the refusal above was about trust and not about the server.
  start(servers().ca_pem);
  Result r = fetch(get(url));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.head["status"], 200);
}

TEST_F(HttpServiceTest, HttpsProxyFromTheEnvironment) {
  stop();
  start(servers().ca_pem);
  std::string proxy = "http://127.0.0.1:" + std::to_string(servers().proxy);
  struct Case {
    const char* var;
  } cases[] = {{"HTTPS_PROXY"}, {"https_proxy"}};
  for (const auto& c : cases) {
    setenv(c.var, proxy.c_str(), 1);
    Result r = fetch(get(servers().surl("/echo?via=") + c.var));
    // Removed before the check, so that the variable reaches neither the other case nor a later
    // test.
    unsetenv(c.var);
    EXPECT_EQ(r.error, "") << c.var;
  }
  Json log = Json::parse(fetch(get(servers().url("/proxy-log"))).body);
  std::string target = "127.0.0.1:" + std::to_string(servers().https);
  // One tunnel for each spelling of the variable. The success of the requests alone would not
  // prove this, as the fixture can also be reached directly.
  EXPECT_GE(std::count(log.begin(), log.end(), target), 2);
  // An explicit proxy setting wins over the environment.
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  // The environment points at a port where nobody listens, so this request can only succeed
  // through the proxy given in its own configuration.
  Result r = fetch(get(servers().surl("/empty"), {{"proxy", {{"https", proxy}}}}));
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(r.error, "");
}

TEST_F(HttpServiceTest, CookiesAcrossRedirectsAndRuns) {
  // Each h parameter is one Set-Cookie value, percent-encoded: the first reads "sid=abc;
  // Max-Age=3600" and is persistent, the second "tmp=1" and lasts for the session only.
  std::string set =
      "/set-cookie?h="
      "sid%3Dabc%3B%20Max-Age%3D3600"
      "&h="
      "tmp%3D1"
      "&to=/echo";
  Json e = echo(get(servers().url(set)));
  // The cookies came with the redirect answer, and the hop to /echo already sends them, so the jar
  // is updated between hops and not just at the end of a request.
  EXPECT_EQ(headers_of(e)["cookie"], std::vector<std::string>{"sid=abc; tmp=1"});
  e = echo(get(servers().url("/echo")));
  EXPECT_EQ(headers_of(e)["cookie"], std::vector<std::string>{"sid=abc; tmp=1"});
  // The file gets only the persistent cookie, user-only.
  host_->drain_background();
  std::string file = cache_ + "/.cookies";
  Json saved = Json::parse(testing::read_file(file));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["raw_cookie"], "sid=abc; Max-Age=3600");
  // The response named no domain, so the cookie is bound to this exact host.
  EXPECT_EQ(saved[0]["domain"], Json({{"HostOnly", "127.0.0.1"}}));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Next run: the persistent cookie comes back, the session one does not.
  stop();
  // Keeps cache_ and does not call start(), which would move to a new folder and lose the file
  // this run has to read.
  host_ = testing::make_host(cache_);
  service_ = make_service_for_tests({});
  service_->init(*host_);
  client_ = std::make_unique<Client>(*host_, *service_);
  e = echo(get(servers().url("/echo")));
  EXPECT_EQ(headers_of(e)["cookie"], std::vector<std::string>{"sid=abc"});
}

TEST_F(HttpServiceTest, BadCookieFileIsReplacedAtTheNextSave) {
  stop();
  cache_ = fresh_dir() + "/new/app.velmora.tv";
  std::filesystem::create_directories(cache_);
  std::string file = cache_ + "/.cookies";
  std::ofstream(file) << "{ this is not json";
  std::ofstream(cache_ + "/.cookies.tmp-Xq7Zk2") << "[]";  // a save that a crash cut short
  host_ = testing::make_host(cache_);
  service_ = make_service_for_tests({});
  ::testing::internal::CaptureStderr();
  // The file is read during init. Broken content costs only the saved cookies and a log line; a
  // folder that cannot be used makes init throw, as the start-up test below shows.
  service_->init(*host_);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[http] cookies not loaded: " + file + " is not JSON\n"), std::string::npos) << log;
  client_ = std::make_unique<Client>(*host_, *service_);
  Json e = echo(get(servers().url("/echo")));
  EXPECT_EQ(headers_of(e)["cookie"], std::vector<std::string>{});
  fetch(get(servers().url("/set-cookie?h=k%3Dv%3B%20Max-Age%3D600")));
  host_->drain_background();
  Json saved = Json::parse(testing::read_file(file), nullptr, false);
  ASSERT_TRUE(saved.is_array());
  EXPECT_EQ(saved.size(), 1u);
  // The leftover temporary file from an earlier run has to be gone too, not just the broken cookie
  // file replaced.
  EXPECT_FALSE(std::filesystem::exists(cache_ + "/.cookies.tmp-Xq7Zk2"));
}

// The window closed right after a response set a cookie: the program's end
// waits for the save instead of dropping it.
TEST_F(HttpServiceTest, TheProgramsEndWaitsForTheCookieSave) {
  fetch(get(servers().url("/set-cookie?h=late%3D1%3B%20Max-Age%3D600")));
  // The two calls share the work: stop() ends the network side, and finish() waits for the
  // outstanding save, up to its deadline. There is no drain_background() here, so the file must be
  // complete when finish() returns.
  service_->stop();
  service_->finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  Json saved = Json::parse(testing::read_file(cache_ + "/.cookies"), nullptr, false);
  ASSERT_TRUE(saved.is_array());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["raw_cookie"], "late=1; Max-Age=600");
}

// Every thread of the background runtime is busy (an update download, an install waiting on
// its privilege prompt): the cookie save goes all the same, on the write thread.
TEST_F(HttpServiceTest, TheCookieSaveDoesNotWaitBehindABusyRuntime) {
  stop();
  // Replaces the host from SetUp with one that holds its background jobs back, so a save queued
  // there would not get through.
  start({}, testing::FakeHost::Run::Held);
  fetch(get(servers().url("/set-cookie?h=kept%3D1%3B%20Max-Age%3D600")));
  host_->drain_background();
  Json saved = Json::parse(testing::read_file(cache_ + "/.cookies"), nullptr, false);
  ASSERT_TRUE(saved.is_array());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["raw_cookie"], "kept=1; Max-Age=600");
}

TEST_F(HttpServiceTest, TheLastSaveWins) {
  // Every answer sets the same cookie again, so the file should end with one entry and not 25. An
  // older save that finished after a newer one would leave a number below 24.
  for (int i = 0; i < 25; ++i)
    fetch(get(servers().url("/set-cookie?h=n%3D" + std::to_string(i) + "%3B%20Max-Age%3D600")));
  host_->drain_background();
  Json saved = Json::parse(testing::read_file(cache_ + "/.cookies"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["raw_cookie"], "n=24; Max-Age=600");
  std::size_t leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(cache_)) leftovers += e.path().filename() != ".cookies";
  EXPECT_EQ(leftovers, 0u);  // no temporary files stay behind
}

// Uses no fixture, because a host and service are built per case and init is expected to throw for
// some of them.
TEST(HttpServiceInit, CookieFileFailuresFailStartUp) {
  velmora::testing::TempDir base_dir;
  std::string base = base_dir.path().string();
  std::ofstream(base + "/file") << "x";
  struct Case {
    std::string dir;
    bool fails;
  } cases[] = {
      {base + "/a/b/c/app.velmora.tv", false},  // created
      {base + "/file/app.velmora.tv", true},    // a file is in the way
      {"", true},
  };
  for (const auto& c : cases) {
    auto host_ptr = testing::make_host(c.dir);
    testing::FakeHost& host = *host_ptr;
    auto svc = make_service_for_tests({});
    bool threw = false;
    try {
      svc->init(host);
    } catch (const std::exception&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.fails) << c.dir;
    if (!c.fails) {
      // Init alone creates the file, before any cookie is set, so a folder that cannot be written
      // shows at start-up and not at the first save.
      EXPECT_TRUE(std::filesystem::exists(c.dir + "/.cookies"));
    }
  }
}

TEST_F(HttpServiceTest, ManyConcurrentRequestsComplete) {
  constexpr int kCount = 60;
  std::vector<std::future<Outcome>> sends;
  // All 60 sends are started before the first result is awaited, so they overlap, and heads can
  // wait unread while other transfers go on.
  for (int i = 0; i < kCount; ++i) {
    Outcome rid = client_->call("fetch", {{"clientConfig", get(servers().url("/bytes?size=20000"))}});
    sends.push_back(client_->call_async("fetch_send", {{"rid", rid.json}}));
  }
  std::size_t total = 0;
  for (auto& s : sends) {
    Outcome head = s.get();
    ASSERT_EQ(head.error, "");
    total += client_->read_all(head.json["rid"]).bytes.size();
  }
  // 60 bodies of 20000 bytes make 1200000. A body that was cut short or given to the wrong request
  // with bytes missing would change the sum.
  EXPECT_EQ(total, 20000u * kCount);
  EXPECT_EQ(resources(), 0u);
  for (int i = 0; i < 100 && active_transfers(*service_) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(active_transfers(*service_), 0u);
}

// A server that took the connection and went quiet (an overloaded panel): a
// cancel ends the transfer on the wire, answers the waiting call with a
// rejection at once and leaves no resource behind.
TEST_F(HttpServiceTest, CancelsAgainstASilentServerHangUpAndReleaseEverything) {
  // The head promises 1000 bytes and only ten follow, so the transfer stays open with 990
  // outstanding.
  const std::string head_then_silence = "HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n0123456789";
  enum class Cancel { Request, Body, PageReload };
  struct Case {
    const char* what;
    std::string answer;  // what the server sends before it goes quiet
    Cancel how;
    std::string rejection;  // of the waiting call; "%" stands for the cancelled id
  } cases[] = {
      {"send waiting for the head, fetch_cancel", "", Cancel::Request, "Request canceled"},
      {"send waiting for the head, page reload", "", Cancel::PageReload, "Request canceled"},
      {"body read waiting for bytes, fetch_cancel_body", head_then_silence, Cancel::Body,
       "The resource id % is invalid."},
      {"body read waiting for bytes, page reload", head_then_silence, Cancel::PageReload,
       "The resource id % is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A server for each case, so that its counts of accepted and closed connections belong to this
    // case alone.
    testing::SilentServer server(c.answer);
    Outcome rid = client_->call("fetch", {{"clientConfig", get(server.url("/player_api.php"))}});
    ASSERT_EQ(rid.kind, Outcome::Kind::Json);
    auto send = client_->call_async("fetch_send", {{"rid", rid.json}});
    // Waits for the connection, so that the cancel meets a transfer on the wire and not one that
    // has yet to start.
    ASSERT_TRUE(server.accepted(1, std::chrono::seconds(10)));
    std::future<Outcome> waiting;
    Json cancelled = rid.json;
    if (c.answer.empty()) {
      waiting = std::move(send);
    } else {
      Outcome head = send.get();
      ASSERT_EQ(head.kind, Outcome::Kind::Json) << head.error;
      // Once the head is there, the body has an id of its own, and that is the one to cancel and
      // to expect in the rejection.
      cancelled = head.json["rid"];
      Outcome first = client_->call("fetch_read_body", {{"rid", cancelled}});
      ASSERT_EQ(first.kind, Outcome::Kind::Bytes);
      // The first read takes all ten bytes the server sent; the final flag byte is cut off before
      // comparing. Nothing is left for the second read, which therefore waits.
      EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.end() - 1), "0123456789");
      waiting = client_->call_async("fetch_read_body", {{"rid", cancelled}});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Makes sure the call is really waiting. Had it been answered already, the checks below would
    // say nothing about the cancel.
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "nothing to answer yet";
    switch (c.how) {
      case Cancel::Request:
        EXPECT_EQ(client_->call("fetch_cancel", {{"rid", cancelled}}).kind, Outcome::Kind::Json);
        break;
      case Cancel::Body:
        EXPECT_EQ(client_->call("fetch_cancel_body", {{"rid", cancelled}}).kind, Outcome::Kind::Json);
        break;
      case Cancel::PageReload:
        host_->run_main([&] { host_->resources(1).clear(); });
        break;
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::string want = c.rejection;
    // The id is known only at run time, so it is filled in here: for id 7 the text becomes "The
    // resource id 7 is invalid."
    if (auto at = want.find('%'); at != std::string::npos) want.replace(at, 1, cancelled.dump());
    EXPECT_EQ(waiting.get().error, want);
    // Answering the page is not enough: the server must see its connection closed, or an abandoned
    // stream would go on occupying it.
    EXPECT_TRUE(server.all_closed(std::chrono::seconds(5))) << "the connection is still open";
    EXPECT_EQ(resources(), 0u);
    for (int i = 0; i < 100 && active_transfers(*service_) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(active_transfers(*service_), 0u);
  }
}

// The window closed: pending sends and bodies go with their connections, and
// stopping does not wait for a server that never answers.
TEST_F(HttpServiceTest, StoppingDropsPendingTransfersWithoutWaitingOnTheNetwork) {
  testing::SilentServer silent;
  // The two servers cover both stages: silent never sends a head, so its send stays pending, while
  // stalled has delivered a head and leaves a body open.
  testing::SilentServer stalled("HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n0123456789");
  Outcome rid = client_->call("fetch", {{"clientConfig", get(silent.url("/a"))}});
  auto send = client_->call_async("fetch_send", {{"rid", rid.json}});
  auto body = client_->send(get(stalled.url("/b")));
  ASSERT_EQ(body.error, "");
  // The send to the stalled server has already returned its head, so only the silent one still
  // needs a wait until it is connected.
  ASSERT_TRUE(silent.accepted(1, std::chrono::seconds(10)));
  auto read = client_->call_async("fetch_read_body", {{"rid", body.head["rid"]}});
  service_->stop();
  EXPECT_TRUE(silent.all_closed(std::chrono::seconds(5)));
  EXPECT_TRUE(stalled.all_closed(std::chrono::seconds(5)));
  EXPECT_EQ(active_transfers(*service_), 0u);
  // What still reaches the engine once it stopped (the body released as the service goes, a
  // request made meanwhile) is refused, never handed to its network thread's freed handle.
  EXPECT_EQ(client_->call("fetch_cancel_body", {{"rid", body.head["rid"]}}).kind, Outcome::Kind::Json);
  // Preparing a request needs no network, so fetch still issues an id after the stop; only the
  // send has nowhere to go.
  Outcome late = client_->call("fetch", {{"clientConfig", get(silent.url("/late"))}});
  ASSERT_EQ(late.kind, Outcome::Kind::Json);
  auto unsent = client_->call_async("fetch_send", {{"rid", late.json}});
  // After the stop a send is neither carried out nor rejected by itself: it stays pending until
  // the cancel below answers it.
  EXPECT_EQ(unsent.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(client_->call("fetch_cancel", {{"rid", late.json}}).kind, Outcome::Kind::Json);
  EXPECT_EQ(unsent.get().error, "Request canceled");
  EXPECT_FALSE(silent.accepted(2, std::chrono::milliseconds(100))) << "nothing went out after the stop";
}

}  // namespace
}  // namespace velmora::http
