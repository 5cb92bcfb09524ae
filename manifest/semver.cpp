/*
 * Turns version text into a Version and orders two of them. parse_version cuts the text from the
 * right, build metadata first and then pre-release, checks each piece, and requires exactly three
 * numbers in what remains. compare goes through the fields in order of weight and hands the dotted
 * lists to compare_identifiers. Both paths share split_dots, whose pieces are views into the
 * caller's text.
 */
#include "velmora/semver.h"

#include <vector>

namespace velmora {
namespace {

// Refuses empty text, leading zeros and non-digits; out is written only on success.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Always yields at least one piece and keeps empty ones: "1..3" gives "1", "" and "3", which lets
// callers reject the gap.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The flag is set for pre-releases and clear for build metadata: "-01" is refused, "+01" accepted.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  for (std::string_view id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Identifier lists: numeric ones by value, numeric before alphanumeric,
// alphanumeric ones by ASCII, a shorter prefix list first.
int compare_identifiers(std::string_view a, std::string_view b) {
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
    if (na && nb) {
      // Compare by value without overflow: strip leading zeros (build metadata may have them).
      auto strip = [](std::string_view s) {
        std::size_t k = 0;
        while (k + 1 < s.size() && s[k] == '0') ++k;
        return s.substr(k);
      };
      auto sa = strip(pa[i]), sb = strip(pb[i]);
      // Without leading zeros the longer number is the larger, so "10" follows "9" at any length.
      if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
      if (int c = sa.compare(sb)) return c < 0 ? -1 : 1;
      // Equal values with different zeros still get an order: "1" before "01".
      if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size() ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = pa[i].compare(pb[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
  return 0;
}

}  // namespace

std::string Version::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Version> parse_version(std::string_view s) {
  Version v;
  // The '+' is cut first because build metadata may contain '-': in "1.0.0+a-b" the dash belongs
  // to the build.
  std::size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    s = s.substr(0, plus);
  }
  // The first dash starts the pre-release, so later ones stay in it: "1.0.0-a-b" has pre "a-b".
  std::size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split_dots(s);
  if (core.size() != 3) return std::nullopt;
  if (!parse_number(core[0], v.major) || !parse_number(core[1], v.minor) || !parse_number(core[2], v.patch))
    return std::nullopt;
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // Exactly one side has a pre-release, and that side orders first: 1.0.0-rc before 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (!a.pre.empty())
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  if (!a.build.empty()) return compare_identifiers(a.build, b.build);
  return 0;
}

}  // namespace velmora
