/*
 * Decides whether a page may call a command and whether a URL lies inside a scope. The static
 * tables are turned once, by build(), into maps keyed "plugin:service|command", and
 * permission_set() hands out that one shared, constant set. A call goes through
 * PermissionSet::check, which looks up the command and tests page kind and window label. The grant
 * it returns may carry a scope id, which leads to a UrlScope in command_scopes for
 * url_scope_allows to judge. The two steps are separate: check never looks at a URL.
 */
#include "velmora/permissions.h"

#include <initializer_list>
#include <utility>

namespace velmora {

namespace {

// Granted command names, by service, in the order the grant table is filled.
struct ServiceGrants {
  // Joined by build() into the map key: "http" with "fetch" becomes "plugin:http|fetch".
  const char* service;
  std::initializer_list<const char*> commands;
};

const ServiceGrants kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
      "scope-app-index", "scope-app-recursive", "write_text_file"}},
    {"http", {"fetch", "fetch_body_socket", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_fullscreen",
      "theme",
      "title"}},
};

// The HTTP commands and the ids of their URL scopes.
const std::pair<const char*, int> kHttpScopes[] = {
    {"plugin:http|fetch", kHttpFetchScope}, {"plugin:http|fetch_cancel", 2},      {"plugin:http|fetch_send", 3},
    {"plugin:http|fetch_read_body", 4},     {"plugin:http|fetch_cancel_body", 5},
    {"plugin:http|fetch_body_socket", 6},
};

// Must equal the label build_app_context() gives the window. It holds no wildcard, so if the two
// differ, every grant stops applying.
constexpr const char* kMainWindow = "main";

PermissionSet build() {
  PermissionSet set;
  for (const auto& sg : kGranted) {
    for (const char* cmd : sg.commands) {
      Grant g;
      g.local_only = true;
      g.windows = {kMainWindow};
      set.granted[std::string("plugin:") + sg.service + "|" + cmd].push_back(std::move(g));
    }
  }
  // Runs after the grants exist: at() throws when a name here is absent from kGranted, and front()
  // is the single grant pushed for that command.
  for (const auto& [name, id] : kHttpScopes) {
    set.granted.at(name).front().scope_id = id;
    set.command_scopes[id] = UrlScope{{"http://**", "https://**"}, {}};
  }
  // With no allow pattern, an empty scope admits no URL in url_scope_allows.
  set.global_scopes["fs"] = UrlScope{};
  return set;
}

// Window-label pattern: '*' matches any run of characters, '?' any one.
bool label_matches(std::string_view pattern, std::string_view label) {
  // p and s walk pattern and label; star is the last '*' seen and mark the label position where
  // its run currently ends. For "ma*n" on "maiden", the run grows over "i", "d" and "e" until "n"
  // matches.
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The '*' first matches nothing; the run grows only when a later character fails.
      star = p++;
      mark = s;
    } else if (star != std::string_view::npos) {
      // Retry just after the '*' with its run one character longer. mark only increases, so the
      // loop ends.
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The whole pattern must be used up: "main" does not match the label "mai".
  return p == pattern.size();
}

// Both conditions must hold: the page kind, then at least one label pattern. A grant with an empty
// window list applies nowhere.
bool grant_applies(const Grant& g, std::string_view window_label, bool local_page) {
  if (g.local_only && !local_page) return false;
  for (const auto& w : g.windows)
    if (label_matches(w, window_label)) return true;
  return false;
}

}  // namespace

// Denials are tried first, so one that applies beats any grant. Otherwise the first applicable
// grant is returned by value, and a command absent from the map is refused. The caller still has
// to apply the grant's scope_id.
std::optional<Grant> PermissionSet::check(std::string_view command, std::string_view window_label,
                                          bool local_page) const {
  if (auto d = denied.find(command); d != denied.end())
    for (const auto& g : d->second)
      if (grant_applies(g, window_label, local_page)) return std::nullopt;
  auto it = granted.find(command);
  if (it == granted.end()) return std::nullopt;
  for (const auto& g : it->second)
    if (grant_applies(g, window_label, local_page)) return g;
  return std::nullopt;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  // "**" matches any run of characters, "/" included; every other character
  // stands for itself. Backtracking to the last "**" is enough because each
  // "**" swallows anything.
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  // The bounds test lets callers pass a position at or past the pattern's end. A lone '*' is not a
  // wildcard here.
  auto at_star = [&](std::size_t i) { return i + 1 < pattern.size() && pattern[i] == '*' && pattern[i + 1] == '*'; };
  while (s < url.size()) {
    if (at_star(p)) {
      while (at_star(p)) p += 2;
      star = p;
      mark = s;
    } else if (p < pattern.size() && pattern[p] == url[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (at_star(p)) p += 2;
  return p == pattern.size();
}

bool url_scope_allows(const UrlScope& scope, std::string_view url) {
  for (const auto& d : scope.deny)
    if (url_pattern_matches(d, url)) return false;
  for (const auto& a : scope.allow)
    if (url_pattern_matches(a, url)) return true;
  return false;
}

// Built on the first call; initialization of a local static is thread-safe. The address stays the
// same, so the manifest can keep a pointer to it.
const PermissionSet& permission_set() {
  static const PermissionSet set = build();
  return set;
}

}  // namespace velmora
