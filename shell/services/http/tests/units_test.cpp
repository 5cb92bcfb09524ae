// The service's plain units: cookie rules and file form, data: URLs, header
// rules, UTF-8 texts, scope patterns, proxy choice and log redaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cookie_jar.h"
#include "data_url.h"
#include "engine.h"
#include "redact.h"
#include "request.h"
#include "service.h"

namespace velmora::http {
namespace {

// The tests pass this as the current time instead of reading the clock, so expected expiries are
// exact: Max-Age=60 must give kNow + 60.
constexpr std::int64_t kNow = 1800000000;  // 2027-01-15T08:00:00Z

// Defaults to a plain-HTTP request for the root path. The secure flag comes last here although
// CookieUrl takes it first.
CookieUrl at(const std::string& host, const std::string& path = "/", bool secure = false) {
  return CookieUrl{secure, host, path};
}

// Parses one header per row as if the given URL had sent it. Without a usable Path the cookie
// takes the request path up to its last slash, so /player/live.php gives /player, and a relative
// Path is treated the same way. Max-Age wins over Expires, while an unreadable Max-Age leaves the
// cookie without an expiry.
TEST(SetCookie, StorageModel) {
  struct Case {
    const char* header;
    CookieUrl url;
    bool stored;
    std::string domain;
    bool host_only;
    std::string path;
    bool path_attr;
    // Empty means a session cookie. A date in the past is still a successful parse: the 2015 row
    // is stored with 1445412480.
    std::optional<std::int64_t> expires;
  } cases[] = {
      {"a=1", at("tv.example.com", "/player/live.php"), true, "tv.example.com", true, "/player", false, {}},
      {"a=1; Path=/x", at("tv.example.com"), true, "tv.example.com", true, "/x", true, {}},
      {"a=1; Path=relative", at("h.example", "/p/q"), true, "h.example", true, "/p", false, {}},
      {"a=1; Domain=.Example.com", at("tv.example.com"), true, "example.com", false, "/", false, {}},
      {"a=1; Domain=other.com", at("tv.example.com"), false, "", false, "", false, {}},
      {"a=1; Domain=", at("tv.example.com"), true, "tv.example.com", true, "/", false, {}},
      {"a=1; Max-Age=60", at("h"), true, "h", true, "/", false, kNow + 60},
      {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", at("h"), true, "h", true, "/", false, kNow + 60},
      {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", at("h"), true, "h", true, "/", false, 1445412480},
      {"a=1; Max-Age=abc", at("h"), true, "h", true, "/", false, {}},
      {"noequals", at("h"), false, "", false, "", false, {}},
      {"=value", at("h"), false, "", false, "", false, {}},
      {"a=b\x01", at("h"), false, "", false, "", false, {}},
      {"a=1; Domain=127.0.0.1", at("127.0.0.1"), true, "127.0.0.1", false, "/", false, {}},
      {"a=1; Domain=0.0.1", at("127.0.0.1"), false, "", false, "", false, {}},  // no suffix match for IPs
  };
  for (const auto& c : cases) {
    auto got = parse_set_cookie(c.header, c.url, kNow);
    ASSERT_EQ(got.has_value(), c.stored) << c.header;
    // A refused header has no fields to compare, and the assertion above has already checked that
    // the refusal was expected.
    if (!got) continue;
    EXPECT_EQ(got->domain, c.domain) << c.header;
    EXPECT_EQ(got->host_only, c.host_only) << c.header;
    EXPECT_EQ(got->path, c.path) << c.header;
    EXPECT_EQ(got->path_from_attribute, c.path_attr) << c.header;
    EXPECT_EQ(got->expires, c.expires) << c.header;
  }
}

// The cookies are stored in an order that differs from the expected one, so the result shows real
// sorting: deep goes in second but comes out first because /a/b is the longest path.
TEST(CookieJar, SendsMatchingCookiesLongestPathFirst) {
  CookieJar jar;
  CookieUrl origin = at("tv.example.com", "/a/b/page", true);
  ASSERT_TRUE(jar.store("root=1; Path=/", origin, kNow));
  ASSERT_TRUE(jar.store("deep=2; Path=/a/b", origin, kNow));
  ASSERT_TRUE(jar.store("mid=3; Path=/a", origin, kNow));
  // Shows up only in the first row, the one matching request that is secure.
  ASSERT_TRUE(jar.store("sec=4; Path=/; Secure", origin, kNow));
  ASSERT_TRUE(jar.store("wide=5; Path=/; Domain=example.com", origin, kNow));
  // Stored successfully, but it ends at kNow + 1 and must be missing from every answer below.
  ASSERT_TRUE(jar.store("gone=6; Path=/; Max-Age=1", origin, kNow));
  struct Case {
    CookieUrl url;
    std::string want;
  } cases[] = {
      {at("tv.example.com", "/a/b/c", true), "deep=2; mid=3; root=1; sec=4; wide=5"},
      {at("tv.example.com", "/a/bc", false), "mid=3; root=1; wide=5"},  // "/a/b" does not path-match "/a/bc"
      {at("cdn.example.com", "/a/b", false), "wide=5"},                 // host-only cookies stay home
      {at("example.com", "/", false), "wide=5"},
      {at("badexample.com", "/", false), ""},
  };
  // Asking ten seconds later puts the Max-Age=1 cookie past its end. Cookies with equally long
  // paths keep their storage order, hence root, sec, wide in the first row.
  for (const auto& c : cases) EXPECT_EQ(jar.header_for(c.url, kNow + 10), c.want) << c.url.host << c.url.path;
}

TEST(CookieJar, ReplacesAndDeletes) {
  CookieJar jar;
  CookieUrl u = at("h.example");
  jar.store("a=1", u, kNow);
  jar.store("b=2", u, kNow);
  jar.store("a=3", u, kNow);  // keeps its place (creation time)
  EXPECT_EQ(jar.header_for(u, kNow), "a=3; b=2");
  // An expiry that has already been reached removes the stored cookie of that name; the new value
  // x is never sent.
  jar.store("a=x; Max-Age=0", u, kNow);
  EXPECT_EQ(jar.header_for(u, kNow), "b=2");
  // Deletion through a past Expires date has to work just like Max-Age=0.
  jar.store("b=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT", u, kNow);
  EXPECT_EQ(jar.header_for(u, kNow), "");
}

// Checks the exact JSON written for persistent cookies, then that loading it restores the same
// matching behaviour and the same text.
TEST(CookieFile, ElementFormAndRoundTrip) {
  CookieJar jar;
  jar.store("sid=abc; Path=/api; Domain=example.com; Max-Age=3600; Secure; HttpOnly; SameSite=Lax",
            at("tv.example.com", "/x", true), kNow);
  jar.store("host=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", at("tv.example.com", "/x/y"), kNow);
  jar.store("session=1", at("tv.example.com"), kNow);                        // not written: no expiry
  jar.store("old=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", at("h"), kNow);  // expired
  // Comparing parsed JSON ignores key order and spacing, but the order of the array elements still
  // counts.
  auto doc = nlohmann::json::parse(jar.persistent_json(kNow));
  // The flag beside the path tells whether it came from a Path attribute. Suffix stands for an
  // accepted Domain and HostOnly for its absence. Max-Age is written as an absolute time: 08:00
  // plus 3600 seconds gives 09:00.
  auto want = nlohmann::json::parse(R"([
    {"raw_cookie": "sid=abc; Path=/api; Domain=example.com; Max-Age=3600; Secure; HttpOnly; SameSite=Lax",
     "path": ["/api", true], "domain": {"Suffix": "example.com"}, "expires": {"AtUtc": "2027-01-15T09:00:00Z"}},
    {"raw_cookie": "host=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
     "path": ["/x", false], "domain": {"HostOnly": "tv.example.com"}, "expires": {"AtUtc": "2037-10-21T07:28:00Z"}}
  ])");
  EXPECT_EQ(doc, want);

  CookieJar again;
  again.load(read_cookie_file(jar.persistent_json(kNow)).value(), kNow);
  EXPECT_EQ(again.header_for(at("www.example.com", "/api/v1", true), kNow), "sid=abc");
  // The default path /x, taken from /x/y, also covers /x/z. The other cookie is held back by its
  // /api path and its Secure flag.
  EXPECT_EQ(again.header_for(at("tv.example.com", "/x/z"), kNow), "host=1");
  // Writing the loaded jar again must give identical text, so repeated load and save cycles do not
  // change the file.
  EXPECT_EQ(again.persistent_json(kNow), jar.persistent_json(kNow));
  // A cookie expired by the time of loading is dropped.
  CookieJar later;
  // Two hours on, the one-hour cookie is over while the one lasting until 2037 remains, which
  // leaves one.
  later.load(read_cookie_file(jar.persistent_json(kNow)).value(), kNow + 7200);
  EXPECT_EQ(later.all().size(), 1u);
}

// Separates two outcomes: text that is not a JSON array fails as a whole, while an unusable
// element costs only itself.
TEST(CookieFile, UnreadableContentGivesNoCookies) {
  struct Bad {
    const char* text;
    const char* why;
  } bad[] = {
      {"not json", "not JSON"},
      {"{}", "not a JSON array"},
  };
  for (const auto& c : bad) {
    auto got = read_cookie_file(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message, c.why) << c.text;
  }
  // These all read without error yet yield no cookie, for reasons such as elements that are not
  // objects, missing fields, a domain of NotPresent or a date that cannot be parsed.
  const char* texts[] = {
      "",
      "[1, 2]",
      R"([{"raw_cookie": "a=1"}])",
      R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": "NotPresent", "expires": "SessionEnd"}])",
      R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": {"HostOnly": "h"}, "expires": {"AtUtc": "soon"}}])",
  };
  for (const char* t : texts) {
    auto got = read_cookie_file(t);
    ASSERT_TRUE(got.ok()) << t << ": " << got.error().message;
    EXPECT_TRUE(got->empty()) << t;
  }
  // One good element among bad ones survives.
  auto mixed = read_cookie_file(
      R"([7, {"raw_cookie": "a=1", "path": ["/", false], "domain": {"HostOnly": "h"}, "expires": "SessionEnd"}])");
  ASSERT_TRUE(mixed.ok()) << mixed.error().message;
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ((*mixed)[0].name, "a");
}

// The type and parameter names come out in lower case but parameter values keep theirs, so
// Charset=UTF-8 becomes charset=UTF-8. A malformed type falls back to text/plain;charset=US-ASCII.
// Base64 may contain spaces and lack its padding, and a fragment is not part of the body.
TEST(DataUrl, Decodes) {
  struct Case {
    const char* url;
    std::string mime;
    std::string body;
  } cases[] = {
      {"data:,Hello%2C%20World!", "text/plain;charset=US-ASCII", "Hello, World!"},
      {"data:text/plain;base64,SGVsbG8=", "text/plain", "Hello"},
      {"DATA:Text/HTML;Charset=UTF-8,<b>x</b>", "text/html;charset=UTF-8", "<b>x</b>"},
      {"data:application/json ; base64 , eyJhIjoxfQ", "application/json", "{\"a\":1}"},
      {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x"},
      {"data:nonsense,x", "text/plain;charset=US-ASCII", "x"},
      {"data:text/plain,a#fragment", "text/plain", "a"},
      {"data:;base64,SGV sbG8", "text/plain;charset=US-ASCII", "Hello"},
      {"data:,", "text/plain;charset=US-ASCII", ""},
  };
  for (const auto& c : cases) {
    auto got = decode_data_url(c.url);
    ASSERT_TRUE(got.ok()) << c.url;
    EXPECT_EQ(got->mime_type, c.mime) << c.url;
    auto& b = got->body;
    // The body is held as bytes, so it is copied into a string for the comparison.
    EXPECT_EQ(std::string(b.begin(), b.end()), c.body) << c.url;
  }
  struct Bad {
    const char* url;
    // Process is expected when the comma is missing, Decode when the base64 is bad. A lone A fails
    // because one character carries six bits, less than a byte.
    DataUrlError err;
  } bad[] = {
      {"data:text/plain", DataUrlError::Process},
      {"data:;base64,A", DataUrlError::Decode},
      {"data:;base64,SGVsbG8*", DataUrlError::Decode},
      {"data:;base64,S===", DataUrlError::Decode},
  };
  for (const auto& c : bad) {
    auto got = decode_data_url(c.url);
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_EQ(got.kind<DataUrlError>(), c.err) << c.url;
    EXPECT_EQ(got.error().message, data_url_error_text(c.err)) << c.url;
  }
  EXPECT_EQ(data_url_error_text(DataUrlError::Process), "failed to process data url");
  EXPECT_EQ(data_url_error_text(DataUrlError::Decode), "failed to decode data url into bytes");
}

TEST(Headers, ForbiddenNamesInAnyCase) {
  // Names such as proxy-x and sec-ch-ua are refused along with the well-known ones.
  for (const char* n :
       {"Cookie", "ORIGIN", "referer", "Host", "Accept-Encoding", "content-length", "Proxy-Authorization", "proxy-x",
        "Sec-Fetch-Mode", "sec-ch-ua", "Set-Cookie", "TE", "Via", "dnt", "expect"})
    EXPECT_TRUE(is_forbidden_header(n)) << n;
  // The near misses matter here: x-proxy has proxy at the wrong end, and secret begins with sec
  // but lacks the hyphen.
  for (const char* n : {"user-agent", "Authorization", "range", "accept", "x-proxy", "secret", "content-type"})
    EXPECT_FALSE(is_forbidden_header(n)) << n;
}

// Given headers stay in front and added ones follow in a fixed order. A user-agent given in any
// case keeps the default ua/1 out, and a Range header brings accept-encoding: identity with it.
TEST(Headers, AddedHeaders) {
  struct Case {
    HeaderList given;
    std::string method;
    // Whether the request carries a body. A POST without one gets content-length: 0, while a GET
    // without one does not.
    bool body;
    HeaderList want;
  } cases[] = {
      {{}, "GET", false, {{"user-agent", "ua/1"}, {"origin", "velmora://localhost"}}},
      {{{"user-agent", "Velmora"}},
       "POST",
       false,
       {{"user-agent", "Velmora"}, {"content-length", "0"}, {"origin", "velmora://localhost"}}},
      {{{"User-Agent", "X"}}, "PUT", true, {{"User-Agent", "X"}, {"origin", "velmora://localhost"}}},
      {{{"range", "bytes=0-"}},
       "GET",
       false,
       {{"range", "bytes=0-"},
        {"accept-encoding", "identity"},
        {"user-agent", "ua/1"},
        {"origin", "velmora://localhost"}}},
  };
  for (auto& c : cases) {
    // The call extends the list in place, so it works on a copy of the row's headers.
    HeaderList h = c.given;
    add_request_headers(h, c.method, c.body, "velmora://localhost", "ua/1");
    EXPECT_EQ(h, c.want) << c.method;
  }
}

TEST(ResponseHead, ReasonPhrasesAndGrouping) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  // A code without a registered phrase gives empty text, not an error.
  EXPECT_EQ(reason_phrase(299), "");
  HeaderList raw = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"b", "5"}};
  // Names keep the order of their first appearance and values keep their order within a name, so
  // b, 5 moves up beside b, 2 and ahead of c.
  HeaderList want = {{"a", "1"}, {"a", "3"}, {"b", "2"}, {"b", "5"}, {"c", "4"}};
  EXPECT_EQ(group_headers(raw), want);
}

// In the row with the letter A, two bytes of a three-byte sequence are good before A breaks it, so
// two are reported; the same bytes at the end of the text count as incomplete. That literal is
// split because the hex escape would otherwise take A as another digit.
TEST(ResponseHead, Utf8Texts) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", std::nullopt},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xba", std::nullopt},
      {"ab\xff\xfe", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"x\xe2\x82"
       "A",
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"x\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
  };
  for (const auto& c : cases) {
    Status checked = text::check_utf8(c.bytes);
    // Turns the status into the table's form, where no value means valid text.
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().message), c.want) << c.bytes;
  }
}

TEST(Scope, SchemeOfAUrl) {
  EXPECT_EQ(url_scheme("HTTPS://x"), "https");
  EXPECT_EQ(url_scheme("data:,x"), "data");
  EXPECT_EQ(url_scheme("/relative"), "");
  // A scheme has to start with a letter, so this counts as having none.
  EXPECT_EQ(url_scheme("1http://x"), "");
}

// Lower-case variables win over upper-case ones, and all_proxy serves when no variable for the
// scheme is set. A given configuration replaces the environment entirely: in the last row it names
// no proxy for https, so HTTPS_PROXY is ignored and the result is empty.
TEST(Proxy, ExplicitOrEnvironmentInBothCases) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<ProxyConfig> cfg;
    std::string scheme, want, no_proxy;
  } cases[] = {
      {{{"HTTPS_PROXY", "http://p:1"}}, {}, "https", "http://p:1", ""},
      {{{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}}, {}, "https", "http://lower:1", ""},
      {{{"HTTP_PROXY", "http://h:1"}}, {}, "http", "http://h:1", ""},
      {{{"HTTP_PROXY", "http://h:1"}}, {}, "https", "", ""},
      {{{"all_proxy", "socks5://s:1"}, {"NO_PROXY", "localhost"}}, {}, "http", "socks5://s:1", "localhost"},
      {{{"HTTPS_PROXY", "http://env:1"}},
       ProxyConfig{ProxySpec{"http://all:1", {}, {}}, {}, {}},
       "https",
       "http://all:1",
       ""},
      {{{"HTTPS_PROXY", "http://env:1"}}, ProxyConfig{{}, ProxySpec{"http://h:1", {}, {}}, {}}, "https", "", ""},
  };
  for (const auto& c : cases) {
    // Stands in for getenv, returning null for an unset name, so the real environment cannot
    // affect the result. The pointers refer to strings in the row, which outlives the call.
    auto got = choose_proxy(c.cfg, c.scheme, [&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.url, c.want);
    EXPECT_EQ(got.no_proxy, c.no_proxy);
  }
}

// The page redacts its texts by the same table (ui/platform/redact.test.ts).
TEST(Redact, CredentialsLeaveLogLines) {
  std::ifstream in(VELMORA_REDACTION_CASES);
  ASSERT_TRUE(in) << VELMORA_REDACTION_CASES;
  const auto table = nlohmann::json::parse(in);
  // With an empty table the loop would check nothing and the test would still pass.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases"))
    EXPECT_EQ(redact_url(c.at("text").get<std::string>()), c.at("redacted").get<std::string>())
        << c.at("name").get<std::string>();
}

// Feeds in repetitive texts of 200,000 bytes and more, which would expose runaway recursion or
// matching time. Only a non-empty result is checked, since the point is that the call returns.
TEST(Redact, GetsThroughLongTexts) {
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.append(piece);
    return s;
  };
  for (const std::string& text : {repeat("a", 200000), repeat("?user", 40000), "http://h/" + repeat("a/", 100000),
                                  "http%3A%2F%2Fh%2F" + repeat("a%2F", 60000), repeat("http%3A%2F%2F", 40000),
                                  "a://" + repeat("@", 200000), repeat("/live/", 40000), repeat("&a=", 60000)}) {
    EXPECT_FALSE(redact_url(text).empty()) << text.substr(0, 20);
  }
}

// A relative target replaces the last path segment and drops the base's query, so c against /a/b?q
// gives /a/c. A fragment in the target is removed.
TEST(Urls, RedirectTargets) {
  struct Case {
    const char *base, *location, *want;
  } cases[] = {
      {"http://h:1/a/b?q", "c", "http://h:1/a/c"},
      {"http://h:1/a/b", "/x?y=1", "http://h:1/x?y=1"},
      {"http://h:1/a", "https://o.example/z#frag", "https://o.example/z"},
  };
  for (const auto& c : cases) {
    auto got = resolve_url(c.base, c.location);
    ASSERT_TRUE(got.ok()) << c.location << ": " << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  auto parts = split_url("https://Tv.Example.com:8443/p/q?x");
  ASSERT_TRUE(parts.ok()) << parts.error().message;
  // The cookie host is lower-cased and has no port, while the origin below keeps port 8443.
  EXPECT_EQ(parts->cookie.host, "tv.example.com");
  EXPECT_EQ(parts->cookie.path, "/p/q");
  EXPECT_TRUE(parts->cookie.secure);
  EXPECT_EQ(parts->origin, "https://tv.example.com:8443");
}

TEST(Roots, PublicRootsOnlyNoLocallyAddedCa) {
  std::string_view pem = compiled_roots();
  std::size_t count = 0;
  // Counts certificates by their opening markers, resuming one character after each hit so that
  // none is found twice.
  for (std::size_t p = pem.find("BEGIN CERTIFICATE"); p != std::string_view::npos;
       p = pem.find("BEGIN CERTIFICATE", p + 1))
    ++count;
  // A lower bound, so the root set can change without breaking the test while an empty or badly
  // cut one fails.
  EXPECT_GE(count, 100u);
  // CAs an administrator added to the system store stay out of the compiled-in set.
  std::error_code ec;
  // With the error code overload a missing directory gives an empty range instead of an exception,
  // so the loop is simply skipped on such systems.
  for (const auto& e : std::filesystem::directory_iterator("/usr/local/share/ca-certificates", ec)) {
    std::ifstream f(e.path());
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    auto begin = text.find("-----BEGIN CERTIFICATE-----");
    if (begin == std::string::npos) continue;
    // 27 is the length of the opening marker, so the slice begins with the line break that follows
    // it.
    std::string body = text.substr(begin + 27, 64);  // the first base64 line of the certificate
    EXPECT_EQ(pem.find(body), std::string_view::npos) << e.path();
  }
}

}  // namespace
}  // namespace velmora::http
