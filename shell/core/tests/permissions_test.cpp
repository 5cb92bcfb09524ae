#include "velmora/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora {
namespace {

TEST(PermissionSet, GrantsEveryNameToMainWindowLocalPagesOnly) {
  const PermissionSet& set = permission_set();
  std::map<std::string, int> per_service;
  for (const auto& [name, grants] : set.granted) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.rfind("plugin:", 0), 0u);
    auto bar = name.find('|');
    ASSERT_NE(bar, std::string::npos);
    per_service[name.substr(7, bar - 7)]++;
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_TRUE(grants[0].local_only);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
  }
  EXPECT_EQ(set.granted.size(), 130u);
  const std::map<std::string, int> expected = {{"app", 7},     {"dialog", 5},  {"event", 4},     {"fs", 10},
                                               {"http", 5},    {"image", 5},   {"menu", 22},     {"notification", 16},
                                               {"path", 8},    {"process", 1}, {"resources", 1}, {"tray", 11},
                                               {"updater", 4}, {"webview", 4}, {"window", 27}};
  EXPECT_EQ(per_service, expected);
  EXPECT_TRUE(set.denied.empty());
}

TEST(PermissionSet, HttpCommandsCarryTheirScopes) {
  const PermissionSet& set = permission_set();
  const std::map<std::string, int> ids = {{"plugin:http|fetch", 1},
                                          {"plugin:http|fetch_cancel", 2},
                                          {"plugin:http|fetch_send", 3},
                                          {"plugin:http|fetch_read_body", 4},
                                          {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [name, grants] : set.granted) {
    auto it = ids.find(name);
    if (it == ids.end())
      EXPECT_FALSE(grants[0].scope_id.has_value()) << name;
    else
      EXPECT_EQ(grants[0].scope_id, it->second) << name;
  }
  ASSERT_EQ(set.command_scopes.size(), 5u);
  for (const auto& [id, scope] : set.command_scopes) {
    EXPECT_EQ(scope.allow, (std::vector<std::string>{"http://**", "https://**"})) << id;
    EXPECT_TRUE(scope.deny.empty());
  }
  ASSERT_EQ(set.global_scopes.size(), 1u);
  const UrlScope& fs = set.global_scopes.at("fs");
  EXPECT_TRUE(fs.allow.empty());
  EXPECT_TRUE(fs.deny.empty());
}

TEST(PermissionSet, CheckNeedsNameLocalPageAndMainWindow) {
  struct Row {
    const char* name;
    const char* window;
    bool local;
    bool allowed;
  };
  const Row rows[] = {
      {"plugin:process|restart", "main", true, true},
      {"plugin:notification|is_permission_granted", "main", true, true},
      {"plugin:tray|new", "main", true, true},
      {"plugin:fs|scope-app-index", "main", true, true},
      {"plugin:process|restart", "main", false, false},
      {"plugin:process|restart", "Main", true, false},
      {"plugin:process|restart", "", true, false},
      {"plugin:process|restart", "main ", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:http|fetch ", "main", true, false},
      {"plugin:HTTP|fetch", "main", true, false},
      {"restart", "main", true, false},
      {"", "main", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " / " + r.window + (r.local ? " / local" : " / remote"));
    auto g = permission_set().check(r.name, r.window, r.local);
    EXPECT_EQ(g.has_value(), r.allowed);
  }
  EXPECT_EQ(permission_set().check("plugin:http|fetch_send", "main", true)->scope_id, 3);
}

TEST(PermissionSet, DeniedEntryWinsOverGrant) {
  PermissionSet set;
  Grant g;
  g.windows = {"main"};
  set.granted["plugin:a|b"].push_back(g);
  EXPECT_TRUE(set.check("plugin:a|b", "main", true));
  set.denied["plugin:a|b"].push_back(g);
  EXPECT_FALSE(set.check("plugin:a|b", "main", true));
  // patterns with wildcards
  PermissionSet wild;
  g.windows = {"pop-*"};
  wild.granted["plugin:a|b"].push_back(g);
  EXPECT_TRUE(wild.check("plugin:a|b", "pop-1", true));
  EXPECT_TRUE(wild.check("plugin:a|b", "pop-", true));
  EXPECT_FALSE(wild.check("plugin:a|b", "main", true));
}

TEST(UrlPattern, DoubleStarMatchesAnyRun) {
  struct Row {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Row rows[] = {
      {"http://**", "http://example.com/a/b?c=d#e", true},
      {"http://**", "http://", true},
      {"http://**", "https://example.com/", false},
      {"https://**", "https://[::1]:8443/x", true},
      {"https://**", "ftp://example.com/", false},
      {"https://**", "file:///etc/passwd", false},
      {"https://**", "HTTPS://example.com/", false},
      {"https://**", " https://example.com/", false},
      {"http://**", "http:/", false},
      {"https://example.com/**", "https://example.com/a/b", true},
      {"https://example.com/**", "https://example.com.evil/a", false},
      {"https://**.example.com/**", "https://a.b.example.com/x", true},
      {"https://**.example.com/**", "https://example.com/x", false},
      {"**/end", "a/b/end", true},
      {"**/end", "a/b/end/", false},
      {"a**b**c", "aXbYc", true},
      {"a**b**c", "acb", false},
      {"exact", "exact", true},
      {"exact", "exactly", false},
      {"**", "", true},
      {"", "", true},
      {"", "x", false},
      {"a*b", "a*b", true},  // a single star is a plain character
      {"a*b", "axb", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " ~ " + r.url);
    EXPECT_EQ(url_pattern_matches(r.pattern, r.url), r.match);
  }
}

TEST(UrlPattern, ScopeChecksDenyBeforeAllow) {
  UrlScope s{{"https://**"}, {"https://blocked.example/**"}};
  EXPECT_TRUE(url_scope_allows(s, "https://ok.example/"));
  EXPECT_FALSE(url_scope_allows(s, "https://blocked.example/a"));
  EXPECT_FALSE(url_scope_allows(s, "http://ok.example/"));
  EXPECT_FALSE(url_scope_allows(UrlScope{}, "https://ok.example/"));
  EXPECT_TRUE(url_scope_allows(permission_set().command_scopes.at(1), "http://10.0.0.1:8080/get.php?x=1"));
}

}  // namespace
}  // namespace velmora
