/*
 * Turns the path text of a page's read or write call into a local path. The file service first
 * passes the text through the URL step, which leaves plain paths alone, and then, when a base
 * directory is asked for, looks that up and puts it in front of a relative path. Both steps work
 * on text alone and never look at the disk. Whether the result may be touched is decided
 * afterwards by the file scope.
 */
#include "services/fs/paths.h"

#include <glib.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace velmora::fs {

namespace {

// A null or empty base gives an empty string, which base_directory turns into nullopt; otherwise
// an unset folder would yield "/rest" at the root.
std::string join(const char* base, std::string_view rest) {
  if (!base || !*base) return {};
  std::string out(base);
  if (!rest.empty()) out += "/" + std::string(rest);
  return out;
}

// GLib keeps ownership of the returned text and gives null for a folder that is not set up, so it
// is copied, with null becoming empty.
std::string special(GUserDirectory d) {
  const char* p = g_get_user_special_dir(d);
  return p ? std::string(p) : std::string();
}

}  // namespace

std::optional<std::string> file_url_to_path(std::string_view text) {
  if (!text::istarts_with(text, "file:")) return std::string(text);
  std::string_view rest = text.substr(5);
  // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the file name.
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    // The length is checked as well as the prefix, or "localhost.example" would pass as this
    // machine.
    if (!host.empty() && !(host.size() == 9 && text::istarts_with(host, "localhost"))) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path = text::percent_decode(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::optional<std::string> base_directory(const std::string& code, const std::string& identifier,
                                          const std::string& app_cache_dir) {
  struct Row {
    int number;
    const char* name;
  };
  // Codes as page-side callers number them.
  static constexpr Row rows[] = {
      {1, "Audio"},    {2, "Cache"},      {3, "Config"},   {4, "Data"},          {5, "LocalData"},
      {6, "Document"}, {7, "Download"},   {8, "Picture"},  {9, "Public"},        {10, "Video"},
      {12, "Temp"},    {13, "AppConfig"}, {14, "AppData"}, {15, "AppLocalData"}, {16, "AppCache"},
      {17, "AppLog"},  {18, "Desktop"},   {21, "Home"},    {22, "Runtime"},      {23, "Template"},
  };
  std::string name;
  // Number and name are equal keys: "12" and "Temp" both give "Temp". Names match
  // case-sensitively. An unknown code leaves `name` empty, so no branch below applies.
  for (const auto& r : rows)
    if (code == r.name || code == std::to_string(r.number)) name = r.name;
  std::string out;
  if (name == "Audio")
    out = special(G_USER_DIRECTORY_MUSIC);
  else if (name == "Cache")
    out = join(g_get_user_cache_dir(), "");
  else if (name == "Config")
    out = join(g_get_user_config_dir(), "");
  else if (name == "Data" || name == "LocalData")
    out = join(g_get_user_data_dir(), "");
  else if (name == "Document")
    out = special(G_USER_DIRECTORY_DOCUMENTS);
  else if (name == "Download")
    out = special(G_USER_DIRECTORY_DOWNLOAD);
  else if (name == "Picture")
    out = special(G_USER_DIRECTORY_PICTURES);
  else if (name == "Public")
    out = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  else if (name == "Video")
    out = special(G_USER_DIRECTORY_VIDEOS);
  else if (name == "Temp")
    out = join(g_get_tmp_dir(), "");
  else if (name == "AppConfig")
    out = join(g_get_user_config_dir(), identifier);
  else if (name == "AppData" || name == "AppLocalData")
    out = join(g_get_user_data_dir(), identifier);
  else if (name == "AppCache")
    out = app_cache_dir.empty() ? join(g_get_user_cache_dir(), identifier) : app_cache_dir;
  else if (name == "AppLog")
    out = join(g_get_user_data_dir(), identifier + "/logs");
  else if (name == "Desktop")
    out = special(G_USER_DIRECTORY_DESKTOP);
  else if (name == "Home")
    out = join(g_get_home_dir(), "");
  else if (name == "Runtime")
    out = join(g_get_user_runtime_dir(), "");
  else if (name == "Template")
    out = special(G_USER_DIRECTORY_TEMPLATES);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace velmora::fs
