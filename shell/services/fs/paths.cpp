#include "services/fs/paths.h"

#include <glib.h>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace velmora::fs {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string join(const char* base, std::string_view rest) {
  if (!base || !*base) return {};
  std::string out(base);
  if (!rest.empty()) out += "/" + std::string(rest);
  return out;
}

std::string special(GUserDirectory d) {
  const char* p = g_get_user_special_dir(d);
  return p ? std::string(p) : std::string();
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> file_url_to_path(std::string_view text) {
  if (!starts_with_nocase(text, "file:")) return std::string(text);
  std::string_view rest = text.substr(5);
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && starts_with_nocase(host, "localhost"))) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path = percent_decode(rest);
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
      {1, "Audio"},         {2, "Cache"},      {3, "Config"},     {4, "Data"},      {5, "LocalData"},
      {6, "Document"},      {7, "Download"},   {8, "Picture"},    {9, "Public"},    {10, "Video"},
      {12, "Temp"},         {13, "AppConfig"}, {14, "AppData"},   {15, "AppLocalData"},
      {16, "AppCache"},     {17, "AppLog"},    {18, "Desktop"},   {21, "Home"},     {22, "Runtime"},
      {23, "Template"},
  };
  std::string name;
  for (const auto& r : rows)
    if (code == r.name || code == std::to_string(r.number)) name = r.name;
  std::string out;
  if (name == "Audio") out = special(G_USER_DIRECTORY_MUSIC);
  else if (name == "Cache") out = join(g_get_user_cache_dir(), "");
  else if (name == "Config") out = join(g_get_user_config_dir(), "");
  else if (name == "Data" || name == "LocalData") out = join(g_get_user_data_dir(), "");
  else if (name == "Document") out = special(G_USER_DIRECTORY_DOCUMENTS);
  else if (name == "Download") out = special(G_USER_DIRECTORY_DOWNLOAD);
  else if (name == "Picture") out = special(G_USER_DIRECTORY_PICTURES);
  else if (name == "Public") out = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  else if (name == "Video") out = special(G_USER_DIRECTORY_VIDEOS);
  else if (name == "Temp") out = join(g_get_tmp_dir(), "");
  else if (name == "AppConfig") out = join(g_get_user_config_dir(), identifier);
  else if (name == "AppData" || name == "AppLocalData") out = join(g_get_user_data_dir(), identifier);
  else if (name == "AppCache") out = app_cache_dir.empty() ? join(g_get_user_cache_dir(), identifier) : app_cache_dir;
  else if (name == "AppLog") out = join(g_get_user_data_dir(), identifier + "/logs");
  else if (name == "Desktop") out = special(G_USER_DIRECTORY_DESKTOP);
  else if (name == "Home") out = join(g_get_home_dir(), "");
  else if (name == "Runtime") out = join(g_get_user_runtime_dir(), "");
  else if (name == "Template") out = special(G_USER_DIRECTORY_TEMPLATES);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace velmora::fs
