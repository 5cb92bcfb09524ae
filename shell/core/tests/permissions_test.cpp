/*
 * Tests which commands a page may call and which URLs the HTTP commands may reach. Most tests run
 * against the program's own permission_set(), so a changed grant shows up here; the precedence and
 * wildcard cases build small sets by hand. A check takes the command name, the window label and
 * whether the page is local, and yields a grant that may carry a scope id. That id leads to a
 * UrlScope in command_scopes, which url_scope_allows applies to a URL. Two tests compare the
 * grants with the commands that the services answer and that the web sources mention.
 */
#include "velmora/permissions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "core/core_services.h"

namespace velmora {
namespace {

TEST(PermissionSet, EachGrantedCommandIsAllowedOnlyToTheMainWindowsLocalPages) {
  const PermissionSet& set = permission_set();
  ASSERT_FALSE(set.granted.empty());
  for (const auto& [name, grants] : set.granted) {
    SCOPED_TRACE(name);
    // "plugin:<service>|<command>", the form the dispatcher splits.
    ASSERT_TRUE(name.starts_with("plugin:"));
    const auto bar = name.find('|');
    ASSERT_NE(bar, std::string::npos);
    // "plugin:" is 7 characters long, so a bar beyond index 7 means the service name is not empty;
    // the next line asks the same of the command. For "plugin:a|b" the bar is at 8 and the size is
    // 10.
    EXPECT_GT(bar, 7u);
    EXPECT_LT(bar + 1, name.size());
    EXPECT_TRUE(set.check(name, "main", true).has_value());
    EXPECT_FALSE(set.check(name, "main", false).has_value());
    EXPECT_FALSE(set.check(name, "settings", true).has_value());
    EXPECT_FALSE(set.check(name, "", true).has_value());
  }
  // A denied entry beats a grant, so the program's own set is expected to work by grants alone.
  EXPECT_TRUE(set.denied.empty());
}

TEST(PermissionSet, NamesNextToAGrantedOneAreRefused) {
  const PermissionSet& set = permission_set();
  for (const auto& [name, grants] : set.granted) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses that a trimming, prefix or case-insensitive lookup would let through. substr(7)
    // drops "plugin:", and the upper-case form always differs because that prefix has lower-case
    // letters.
    const std::string variants[] = {name + " ", " " + name, name + "x", name.substr(7), upper};
    for (const auto& v : variants) {
      SCOPED_TRACE(name + " -> '" + v + "'");
      EXPECT_FALSE(set.check(v, "main", true).has_value());
    }
  }
}

TEST(PermissionSet, EveryCommandAShellServiceAnswersIsGranted) {
  // A handler the page cannot reach is dead code or a forgotten grant.
  auto services = make_core_services();
  std::size_t commands = 0;
  for (const auto& service : services)
    for (const auto& [command, handler] : service->commands()) {
      const std::string name = "plugin:" + std::string(service->name()) + "|" + command;
      SCOPED_TRACE(name);
      // Counted so that the test cannot pass by looping over no commands at all.
      ++commands;
      EXPECT_TRUE(permission_set().check(name, "main", true).has_value());
    }
  EXPECT_GT(commands, 0u);
}

// The commands the web application calls, as its sources spell them (test files left out).
std::set<std::string> commands_the_page_calls(const std::filesystem::path& ui) {
  std::set<std::string> out;
  std::error_code ec;
  // A missing folder gives an empty set, which the caller turns into a skip; the error_code
  // overload keeps the lookup from throwing.
  if (!std::filesystem::is_directory(ui, ec)) return out;
  // Finds only names written out whole in the source. A name put together at run time is missed,
  // and a match ends at the first character outside the class, such as a digit.
  const std::regex command(R"(plugin:[a-z]+\|[a-z_-]+)");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
    const auto name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find(".test.") != std::string::npos) continue;
    if (!name.ends_with(".ts") && !name.ends_with(".tsx")) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterator refers to both text and command, so both must outlive the loop. The set folds
    // repeated calls into one entry.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), command); it != std::sregex_iterator(); ++it)
      out.insert(it->str());
  }
  return out;
}

TEST(PermissionSet, EveryCommandTheWebApplicationCallsIsGranted) {
  // Climbs from shell/core/tests three folders up to the root and then into ui. A relative
  // __FILE__ is resolved against the working directory of the test run.
  const auto ui = (std::filesystem::path(__FILE__).parent_path() / "../../../ui").lexically_normal();
  const auto commands = commands_the_page_calls(ui);
  if (commands.empty()) GTEST_SKIP() << "no web application sources at " << ui;
  for (const auto& name : commands) EXPECT_TRUE(permission_set().check(name, "main", true).has_value()) << name;
}

TEST(PermissionSet, HttpCommandsCarryAScopeOfWebUrlsOnly) {
  const PermissionSet& set = permission_set();
  std::size_t http = 0;
  for (const auto& [name, grants] : set.granted) {
    SCOPED_TRACE(name);
    auto grant = set.check(name, "main", true);
    ASSERT_TRUE(grant.has_value());
    if (!name.starts_with("plugin:http|")) {
      // A scope id on a command outside the HTTP service would be unexpected, so it must be
      // absent.
      EXPECT_FALSE(grant->scope_id.has_value());
      continue;
    }
    ++http;
    ASSERT_TRUE(grant->scope_id.has_value());
    // The id must lead to an entry, since at() on the next line throws for an unknown key.
    ASSERT_TRUE(set.command_scopes.contains(*grant->scope_id));
    const UrlScope& scope = set.command_scopes.at(*grant->scope_id);
    for (const char* url : {"http://127.0.0.1:8080/get.php?x=1", "https://example.com/a", "http://[::1]/"})
      EXPECT_TRUE(url_scope_allows(scope, url)) << url;
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "velmora://localhost/index.html", "data:,x",
                            "javascript:alert(1)", "HTTP://example.com/", ""})
      EXPECT_FALSE(url_scope_allows(scope, url)) << url;
  }
  EXPECT_GT(http, 0u);
  // The HTTP service enforces the fetch command's scope by this id.
  EXPECT_EQ(set.check("plugin:http|fetch", "main", true)->scope_id, kHttpFetchScope);
  // The file scope of this program admits no path.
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
  // Each refused row breaks one condition of an otherwise plausible call: a remote page, a window
  // label differing by case or a space, or a name that has no grant. The window commands are
  // refused even to the main window's local page.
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
  // push_back stores a copy, so g can be reused below with other windows without changing this
  // set.
  set.granted["plugin:a|b"].push_back(g);
  EXPECT_TRUE(set.check("plugin:a|b", "main", true));
  // The same entry now sits in both lists, so the refusal can only come from the denied one taking
  // precedence.
  set.denied["plugin:a|b"].push_back(g);
  EXPECT_FALSE(set.check("plugin:a|b", "main", true));
  // patterns with wildcards
  PermissionSet wild;
  g.windows = {"pop-*"};
  wild.granted["plugin:a|b"].push_back(g);
  EXPECT_TRUE(wild.check("plugin:a|b", "pop-1", true));
  // The star also matches an empty run, so the bare prefix "pop-" is accepted. In window patterns
  // one star is a wildcard, unlike in the URL patterns tested below.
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
  // The first list is allow, the second deny. The blocked host matches both, so its refusal below
  // shows that deny wins.
  UrlScope s{{"https://**"}, {"https://blocked.example/**"}};
  EXPECT_TRUE(url_scope_allows(s, "https://ok.example/"));
  EXPECT_FALSE(url_scope_allows(s, "https://blocked.example/a"));
  EXPECT_FALSE(url_scope_allows(s, "http://ok.example/"));
  // An empty scope admits nothing: without a matching allow pattern the answer is no.
  EXPECT_FALSE(url_scope_allows(UrlScope{}, "https://ok.example/"));
  EXPECT_TRUE(url_scope_allows(permission_set().command_scopes.at(1), "http://10.0.0.1:8080/get.php?x=1"));
}

}  // namespace
}  // namespace velmora
