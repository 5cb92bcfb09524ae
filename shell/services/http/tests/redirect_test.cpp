// Redirect rules without a network: which heads are followed, where to, and
// what the next hop sends.
#include "redirect.h"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

using Kind = RedirectDecision::Kind;

TEST(Redirect, WhichHeadsAreFollowedAndWhere) {
  struct Case {
    const char* what;
    long status;
    std::optional<std::string_view> location;
    // Redirects already followed before this head. With a limit of 3, a count of 2 still allows
    // one more hop and a count of 3 fails.
    std::uint32_t followed;
    // A limit of 0 is not a limit that has been reached: it yields Final, so the page reads the
    // 302 itself, where a used-up limit yields Fail.
    std::optional<std::uint32_t> max;
    Kind kind;
    std::string next;
  } cases[] = {
      {"an answer", 200, "/b", 0, std::nullopt, Kind::Final, ""},
      {"not modified is no redirect", 304, "/b", 0, std::nullopt, Kind::Final, ""},
      {"a redirect without Location is the answer", 302, std::nullopt, 0, std::nullopt, Kind::Final, ""},
      {"limit 0: the page gets the redirect itself", 302, "/b", 0, 0, Kind::Final, ""},
      {"absolute path", 302, "/b?x=1", 0, std::nullopt, Kind::Follow, "http://h:8/b?x=1"},
      {"relative path", 308, "c", 0, std::nullopt, Kind::Follow, "http://h:8/a/c"},
      {"other host, fragment left out", 301, "https://o.example/z#part", 0, std::nullopt, Kind::Follow,
       "https://o.example/z"},
      {"303 and 307 are followed too", 303, "/s", 0, std::nullopt, Kind::Follow, "http://h:8/s"},
      {"under the page's limit", 307, "/b", 2, 3, Kind::Follow, "http://h:8/b"},
      {"the page's limit reached", 307, "/b", 3, 3, Kind::Fail, ""},
      {"the default limit of 10 reached", 302, "/b", 10, std::nullopt, Kind::Fail, ""},
      {"nine followed: the tenth goes", 302, "/b", 9, std::nullopt, Kind::Follow, "http://h:8/b"},
      {"a scheme other than http(s)", 302, "ftp://h/f", 0, std::nullopt, Kind::Fail, ""},
      {"a target that is no URL", 302, "http://[::1", 0, std::nullopt, Kind::Fail, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RedirectDecision d = decide_redirect(c.status, c.location, "http://h:8/a/b", c.followed, c.max);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.next_url, c.next);
  }
}

TEST(Redirect, WhatTheNextHopSends) {
  // The two content headers are spelled in different case on purpose. Both have to go when the
  // body goes, so names must be matched without regard to case.
  const HeaderList sent = {
      {"Content-Type", "text/plain"}, {"content-language", "en"}, {"Authorization", "Basic dTpw"}, {"x-tag", "1"}};
  const std::vector<std::uint8_t> body{1, 2, 3};
  struct Case {
    const char* what;
    long status;
    const char* method;
    const char* to;
    const char* want_method;
    // This follows from status and method alone: a 301 or 302 drops the body of a POST but not of
    // a PUT, and a 303 drops it for a PUT but not for a HEAD.
    bool keeps_body;
    std::vector<std::string> want_headers;  // names, in order
  } cases[] = {
      {"302 turns a POST into a GET", 302, "POST", "http://h:8/n", "GET", false, {"Authorization", "x-tag"}},
      {"301 turns a POST into a GET", 301, "POST", "http://h:8/n", "GET", false, {"Authorization", "x-tag"}},
      {"302 keeps a PUT",
       302,
       "PUT",
       "http://h:8/n",
       "PUT",
       true,
       {"Content-Type", "content-language", "Authorization", "x-tag"}},
      {"303 turns a PUT into a GET", 303, "PUT", "http://h:8/n", "GET", false, {"Authorization", "x-tag"}},
      {"303 keeps a HEAD",
       303,
       "HEAD",
       "http://h:8/n",
       "HEAD",
       true,
       {"Content-Type", "content-language", "Authorization", "x-tag"}},
      {"307 keeps the POST and its body",
       307,
       "POST",
       "http://h:8/n",
       "POST",
       true,
       {"Content-Type", "content-language", "Authorization", "x-tag"}},
      {"another host: no credentials",
       307,
       "POST",
       "http://o:8/n",
       "POST",
       true,
       {"Content-Type", "content-language", "x-tag"}},
      {"another port is another origin",
       308,
       "GET",
       "http://h:9/n",
       "GET",
       true,
       {"Content-Type", "content-language", "x-tag"}},
      {"another scheme is another origin",
       308,
       "GET",
       "https://h:8/n",
       "GET",
       true,
       {"Content-Type", "content-language", "x-tag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with the same headers and three-byte body, even GET and HEAD, so a body
    // missing afterwards was removed by the redirect rule and was not absent from the start.
    HopRequest prev{"http://h:8/a", c.method, sent, body};
    HopRequest next = redirected_request(prev, c.status, c.to);
    EXPECT_EQ(next.url, c.to);
    EXPECT_EQ(next.method, c.want_method);
    EXPECT_EQ(next.body.has_value(), c.keeps_body);
    // Only names are compared, but as a vector, so a header that survives and changes its place
    // fails the case too.
    std::vector<std::string> names;
    for (const auto& [n, v] : next.headers) names.push_back(n);
    EXPECT_EQ(names, c.want_headers);
  }
}

}  // namespace
}  // namespace velmora::http
