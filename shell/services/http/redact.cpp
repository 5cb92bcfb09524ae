#include "redact.h"

#include <array>
#include <cctype>

#include "core/text.h"

namespace velmora::http {
namespace {

constexpr std::string_view kMask = "***";

bool sensitive_name(std::string_view name) {
  const std::string n = text::lower(name);
  static constexpr std::array<std::string_view, 6> words = {"user", "pass", "token", "key", "auth", "session"};
  for (auto w : words)
    if (n.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::string_view rest = url;
  // scheme://[userinfo@]authority
  std::size_t scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    out.append(rest.substr(0, scheme_end + 3));
    rest.remove_prefix(scheme_end + 3);
    std::size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.append(kMask);
      out.push_back('@');
      out.append(authority.substr(at + 1));
    } else {
      out.append(authority);
    }
    rest.remove_prefix(authority.size());
  }
  std::size_t q = rest.find_first_of("?#");
  std::string path(rest.substr(0, q));
  rest.remove_prefix(path.size());
  // "/live/<user>/<pass>/"
  for (std::size_t pos = path.find("/live/"); pos != std::string::npos; pos = path.find("/live/", pos + 1)) {
    std::size_t u = pos + 6;
    std::size_t u_end = path.find('/', u);
    if (u_end == std::string::npos) break;
    std::size_t p_end = path.find('/', u_end + 1);
    if (p_end == std::string::npos) break;
    path.replace(u, p_end - u, std::string(kMask) + "/" + std::string(kMask));
  }
  out.append(path);
  if (!rest.empty() && rest.front() == '?') {
    out.push_back('?');
    rest.remove_prefix(1);
    std::size_t frag = rest.find('#');
    std::string_view query = rest.substr(0, frag);
    rest.remove_prefix(query.size());
    bool first = true;
    while (true) {
      std::size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      if (!first) out.push_back('&');
      first = false;
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && sensitive_name(pair.substr(0, eq))) {
        out.append(pair.substr(0, eq + 1));
        out.append(kMask);
      } else {
        out.append(pair);
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  out.append(rest);
  return out;
}

}  // namespace velmora::http
