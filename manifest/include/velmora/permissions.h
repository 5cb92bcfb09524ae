// The compiled-in permission set: which commands may be called, from which
// window and kind of page, and the HTTP commands' URL scopes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/manifest.h"

namespace velmora {

// The URL scope of plugin:http|fetch (the scope the HTTP service enforces).
inline constexpr int kHttpFetchScope = 1;

struct PermissionSet {
  std::map<std::string, std::vector<Grant>, std::less<>> granted;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;  // empty
  std::map<int, UrlScope> command_scopes;                         // scope id -> scope
  std::map<std::string, UrlScope, std::less<>> global_scopes;     // service -> scope ("fs": empty)

  // The grant that allows the call, or nullopt.
  std::optional<Grant> check(std::string_view command, std::string_view window_label, bool local_page) const;
};

// URL pattern of a scope: "**" matches any run of characters, "/" included;
// every other character stands for itself.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Deny patterns first, then allow patterns; a URL that no allow pattern
// matches is outside the scope.
bool url_scope_allows(const UrlScope& scope, std::string_view url);

// The program's permission set, built once.
const PermissionSet& permission_set();

}  // namespace velmora
