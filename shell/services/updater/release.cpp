/*
 * Turns the JSON answered by an update endpoint into a Release, picks the download for this
 * platform, decides whether a version counts as an update, and fills in the request URL.
 * parse_release does the checking up front, so find_platform and is_update work on typed values
 * and never look at JSON. A document comes in two layouts, with entries under `platforms` or with
 * one at the top level, and both go through the same field checks. No state is kept between calls.
 */
#include "services/updater/release.h"

#include <cstdio>

namespace velmora::updater {
namespace {

using nlohmann::json;

// The url is tested before the signature, so an object lacking both reports only the url. Empty
// strings are accepted here.
Result<PlatformEntry> entry_from(const json& obj) {
  // Each field: missing and wrong type are both "not set".
  PlatformEntry e;
  auto url = obj.find("url");
  if (url == obj.end() || !url->is_string()) return fail("the `url` field was not set on the updater response");
  auto sig = obj.find("signature");
  if (sig == obj.end() || !sig->is_string()) return fail("the `signature` field was not set on the updater response");
  e.url = url->get<std::string>();
  e.signature = sig->get<std::string>();
  return e;
}

// Reads exactly n ASCII digits at pos and gives -1 when the text is too short or holds anything
// else, so signs and spaces are refused. On "2026-12", pos 5 and n 2 give 12.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::string> normalize_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Past this test s has at least 19 characters, because the seconds were read at 17 and 18. The
  // fixed indexes below rely on that.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  // 2024 gives 29 days for February and 2025 gives 28; 1900 gives 28 too, as it divides by 100 but
  // not by 400.
  int dim = mdays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > dim || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t pos = 19;
  std::string frac;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') frac += s[pos++];
    // The digits are counted before trailing zeros go, so ten digits fail even if the last is a
    // zero. Afterwards "500" becomes "5", and "000" becomes empty, which drops the dot from the
    // result.
    if (frac.empty() || frac.size() > 9) return std::nullopt;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
  }
  if (pos >= s.size()) return std::nullopt;
  std::string offset;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    offset = "Z";
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // The order matters: om is non-negative only if the text reaches pos + 5, which keeps s[pos +
    // 3] in range.
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    if (oh == 0 && om == 0)
      offset = "Z";
    else
      offset = std::string(s.substr(pos, 6));
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  std::string out = buf;
  if (!frac.empty()) out += "." + frac;
  return out + offset;
}

Result<Release> parse_release(const json& doc) {
  if (!doc.is_object()) return fail("the updater response is not a JSON object");
  Release r;
  r.raw = doc;
  // An explicit null counts as absent, so `name` is used then. A `version` of the wrong type is an
  // error and does not fall back to `name`.
  const json* ver = nullptr;
  if (auto it = doc.find("version"); it != doc.end() && !it->is_null())
    ver = &*it;
  else if (auto n = doc.find("name"); n != doc.end() && !n->is_null())
    ver = &*n;
  if (!ver) return fail("the `version` field was not set on the updater response");
  if (!ver->is_string()) return fail("invalid value for `version`: " + ver->dump());
  // The view points into doc, so trimming copies nothing. The error below quotes the text without
  // its leading v's.
  std::string_view vt = ver->get_ref<const std::string&>();
  while (!vt.empty() && vt.front() == 'v') vt.remove_prefix(1);
  auto v = parse_version(vt);
  if (!v) return fail("invalid value for `version`: " + std::string(vt));
  r.version = *v;

  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid value for `notes`: " + it->dump());
    r.notes = it->get<std::string>();
  }
  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid value for `pub_date`: " + it->dump());
    auto d = normalize_rfc3339(it->get_ref<const std::string&>());
    if (!d) return fail("invalid value for `pub_date`: " + it->get<std::string>());
    r.pub_date = *d;
  }
  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid value for `platforms`: expected an object");
    std::vector<std::pair<std::string, PlatformEntry>> list;
    // One malformed entry fails the whole document, even when it belongs to another platform.
    for (auto& [key, val] : it->items()) {
      if (!val.is_object()) return fail("invalid value for platform `" + key + "`: expected an object");
      auto entry = entry_from(val);
      if (!entry.ok()) return entry.error();
      list.emplace_back(key, std::move(*entry));
    }
    // An empty object still sets platforms, so find_platform then reports that nothing matched
    // instead of using a top-level entry.
    r.platforms = std::move(list);
  } else {
    auto entry = entry_from(doc);
    if (!entry.ok()) return entry.error();
    r.top_level = std::move(*entry);
  }
  return r;
}

Result<PlatformEntry> find_platform(const Release& r, const std::vector<std::string>& keys) {
  // parse_release sets exactly one of platforms and top_level, which is what makes this
  // dereference valid.
  if (!r.platforms) return *r.top_level;
  // The keys form the outer loop, so their order decides and not the order of the document.
  for (const auto& k : keys)
    for (const auto& [key, entry] : *r.platforms)
      if (key == k) return entry;
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

bool is_update(const Version& current, const Version& release, bool allow_downgrades) {
  int c = compare(release, current);
  return allow_downgrades ? c != 0 : c > 0;
}

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps both table indexes within 0 to 15 for bytes above 0x7F. A space, 0x20,
  // gives hex[2] and hex[0], so %20.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string fill_endpoint(std::string url, std::string_view current_version) {
  const std::string version = percent_encode(current_version);
  const std::pair<std::string, std::string> subs[] = {
      {"current_version", version}, {"target", "linux"}, {"arch", "x86_64"}, {"bundle_type", "deb"}};
  auto replace_all = [&](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a value is not scanned again for the same
    // placeholder.
    for (std::size_t p = url.find(from); p != std::string::npos; p = url.find(from, p + to.size()))
      url.replace(p, from.size(), to);
  };
  for (const auto& [name, value] : subs) {
    replace_all("{{" + name + "}}", value);
    replace_all("%7B%7B" + name + "%7D%7D", value);
    replace_all("%7b%7b" + name + "%7d%7d", value);
  }
  return url;
}

}  // namespace velmora::updater
