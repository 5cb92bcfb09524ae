/*
 * Decides which cookies a response may set and which ones a request carries, and converts cookies
 * to and from the JSON of the cookie file. A Set-Cookie value goes through parse_set_cookie, which
 * both CookieJar::store and cookie_from_json call, so cookies read back from the file meet the
 * same checks as those from the network. The jar holds its cookies in one vector behind a mutex,
 * at most one for each name, domain and path. Expiry is judged against a `now` passed in by the
 * caller; nothing here reads the clock.
 */
#include "cookie_jar.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "cookie_date.h"
#include "core/text.h"

namespace velmora::http {
namespace {

using Json = nlohmann::json;

// Serves as "already expired". Half the minimum leaves room for arithmetic on an expiry without
// signed overflow.
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min() / 2;
constexpr std::int64_t kLatest = 253402300799;  // 9999-12-31T23:59:59Z

using text::lower;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tab passes; the other control characters, CR and LF among them, and DEL do not. Reading bytes as
// unsigned keeps UTF-8 bytes above 127 from turning negative and counting as controls.
bool has_ctl(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 32 && c != '\t') || c == 127) return true;
  return false;
}

// A rough test: a leading bracket means IPv6, and digits and dots alone mean IPv4, with no check
// of octets. "1.2" therefore counts as an address too.
bool is_ip_address(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  if (host.empty()) return false;
  for (char c : host)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  return true;
}

}  // namespace

// Compares bytes as they are, so both arguments must already be lower case. For host
// "a.example.com" and domain "example.com" the last 11 characters agree and a dot stands before
// them; "badexample.com" fails on that dot.
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size()) return false;
  if (host.substr(host.size() - domain.size()) != domain) return false;
  if (host[host.size() - domain.size() - 1] != '.') return false;
  return !is_ip_address(host);
}

// A prefix counts only where it ends at a slash: "/docs" covers "/docs/a" but not "/docsets", and
// "/docs/" covers "/docs/a" through its own last character.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.size() > cookie_path.size() && request_path.substr(0, cookie_path.size()) == cookie_path) {
    if (!cookie_path.empty() && cookie_path.back() == '/') return true;
    if (request_path[cookie_path.size()] == '/') return true;
  }
  return false;
}

// Cuts at the last slash: "/a/b" gives "/a", "/a/b/" gives "/a/b", and "/a" gives "/".
std::string default_path(std::string_view p) {
  if (p.empty() || p.front() != '/') return "/";
  std::size_t last = p.rfind('/');
  if (last == 0) return "/";
  return std::string(p.substr(0, last));
}

// Text that is not UTF-8, a bad name or value, or a Domain that does not cover the host rejects
// the whole cookie. An unusable Expires, Max-Age or Domain value is merely skipped, and a later
// usable one replaces an earlier one.
std::optional<Cookie> parse_set_cookie(std::string_view header, const CookieUrl& url, std::int64_t now) {
  if (!text::is_valid_utf8(header)) return std::nullopt;
  std::size_t semi = header.find(';');
  std::string_view pair = header.substr(0, semi);
  std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.name = std::string(trim(pair.substr(0, eq)));
  c.value = std::string(trim(pair.substr(eq + 1)));
  if (c.name.empty() || has_ctl(c.name) || has_ctl(c.value)) return std::nullopt;
  // npos has to be caught here: npos + 1 wraps to 0, and the cookie pair would be read again as an
  // attribute.
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
  while (!rest.empty()) {
    std::size_t next = rest.find(';');
    std::string_view av = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    std::size_t e = av.find('=');
    std::string_view name = trim(av.substr(0, e));
    std::string_view value = e == std::string_view::npos ? std::string_view{} : trim(av.substr(e + 1));
    if (text::iequals(name, "expires")) {
      if (auto t = parse_cookie_date(value)) c.expires_attr = std::clamp(*t, kEarliest, kLatest);
    } else if (text::iequals(name, "max-age")) {
      if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) continue;
      bool ok = true;
      for (std::size_t k = 1; k < value.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(value[k]))) ok = false;
      if (!ok || value == "-") continue;
      std::int64_t v = 0;
      bool neg = value[0] == '-';
      // Saturates rather than overflows: v is at most kLatest before each step, so v * 10 + 9
      // stays near 2.5e12.
      for (std::size_t k = neg ? 1 : 0; k < value.size(); ++k) {
        v = v * 10 + (value[k] - '0');
        if (v > kLatest) v = kLatest;
      }
      c.max_age_attr = neg ? -v : v;
    } else if (text::iequals(name, "domain")) {
      if (value.empty()) continue;
      std::string_view d = value;
      if (d.front() == '.') d.remove_prefix(1);
      if (d.empty()) continue;
      c.domain_attr = lower(d);
    } else if (text::iequals(name, "path")) {
      c.path_attr = std::string(value);
    } else if (text::iequals(name, "secure")) {
      c.secure = true;
    } else if (text::iequals(name, "httponly")) {
      c.http_only = true;
    } else if (text::iequals(name, "samesite")) {
      c.same_site = std::string(value);
    }
  }
  // Expiry: Max-Age wins over Expires.
  if (c.max_age_attr) {
    // Zero or less expires at once. Otherwise the age counts from `now`: 1000 with Max-Age 60
    // gives 1060.
    c.expires = *c.max_age_attr <= 0 ? kEarliest : std::min(now + *c.max_age_attr, kLatest);
  } else if (c.expires_attr) {
    c.expires = c.expires_attr;
  }
  // Domain.
  if (c.domain_attr && !c.domain_attr->empty()) {
    if (!domain_match(url.host, *c.domain_attr)) return std::nullopt;
    c.host_only = false;
    c.domain = *c.domain_attr;
  } else {
    c.host_only = true;
    c.domain = url.host;
  }
  // Path.
  if (c.path_attr && !c.path_attr->empty() && c.path_attr->front() == '/') {
    c.path = *c.path_attr;
    c.path_from_attribute = true;
  } else {
    c.path = default_path(url.path);
    c.path_from_attribute = false;
  }
  return c;
}

namespace {

// Writes the attributes as received, not the computed domain, path and expiry, because
// cookie_from_json parses this text again. An Expires before 1970 becomes second 0.
std::string raw_cookie(const Cookie& c) {
  std::string s = c.name + "=" + c.value;
  if (c.path_attr) s += "; Path=" + *c.path_attr;
  if (c.domain_attr) s += "; Domain=" + *c.domain_attr;
  if (c.expires_attr) s += "; Expires=" + format_http_date(std::max(*c.expires_attr, std::int64_t{0}));
  if (c.max_age_attr) s += "; Max-Age=" + std::to_string(*c.max_age_attr);
  if (c.secure) s += "; Secure";
  if (c.http_only) s += "; HttpOnly";
  if (c.same_site) s += "; SameSite=" + *c.same_site;
  return s;
}

}  // namespace

Json cookie_to_json(const Cookie& c) {
  Json j = Json::object();
  j["raw_cookie"] = raw_cookie(c);
  j["path"] = Json::array({c.path, c.path_from_attribute});
  j["domain"] = c.host_only ? Json{{"HostOnly", c.domain}} : Json{{"Suffix", c.domain}};
  if (c.expires)
    j["expires"] = Json{{"AtUtc", format_rfc3339(std::max(*c.expires, std::int64_t{0}))}};
  else
    j["expires"] = "SessionEnd";
  return j;
}

// Parses raw_cookie again for the name, value and flags, then lets the separately stored domain,
// path and expiry override what that parse computed.
std::optional<Cookie> cookie_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto raw = j.find("raw_cookie");
  auto path = j.find("path");
  auto domain = j.find("domain");
  auto expires = j.find("expires");
  if (raw == j.end() || !raw->is_string() || path == j.end() || !path->is_array() || path->size() != 2 ||
      !(*path)[0].is_string() || !(*path)[1].is_boolean() || domain == j.end() || expires == j.end())
    return std::nullopt;
  Cookie c;
  std::string dom;
  bool host_only;
  if (domain->is_object() && domain->size() == 1 && domain->begin().value().is_string()) {
    const std::string& kind = domain->begin().key();
    if (kind == "HostOnly")
      host_only = true;
    else if (kind == "Suffix")
      host_only = false;
    else
      return std::nullopt;
    dom = lower(domain->begin().value().get<std::string>());
  } else {
    return std::nullopt;  // "NotPresent" / "Empty": no domain to match against
  }
  if (dom.empty()) return std::nullopt;
  std::optional<std::int64_t> exp;
  // Nothing to do: exp stays empty, which marks a session cookie.
  if (expires->is_string() && *expires == "SessionEnd") {
  } else if (expires->is_object() && expires->size() == 1 && expires->contains("AtUtc") &&
             (*expires)["AtUtc"].is_string()) {
    exp = parse_rfc3339((*expires)["AtUtc"].get<std::string>());
    if (!exp) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The stored domain plays the request host, so a Domain attribute in raw_cookie that does not
  // cover it rejects the element. A `now` of 0 will do, since the expiry computed from it is
  // replaced below.
  CookieUrl url{false, dom, (*path)[0].get<std::string>()};
  auto parsed = parse_set_cookie(raw->get<std::string>(), url, 0);
  if (!parsed) return std::nullopt;
  c = std::move(*parsed);
  c.domain = dom;
  c.host_only = host_only;
  c.path = (*path)[0].get<std::string>();
  c.path_from_attribute = (*path)[1].get<bool>();
  c.expires = exp;
  return c;
}

Result<std::vector<Cookie>> read_cookie_file(std::string_view text) {
  std::vector<Cookie> out;
  if (text.empty()) return out;  // created, never saved
  // The last argument turns exceptions off; bad text comes back as a discarded value instead.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return fail("not JSON");
  if (!doc.is_array()) return fail("not a JSON array");
  for (const Json& el : doc)
    if (auto c = cookie_from_json(el)) out.push_back(std::move(*c));
  return out;
}

void CookieJar::load(std::vector<Cookie> cookies, std::int64_t now) {
  std::lock_guard lk(mu_);
  for (Cookie& c : cookies) {
    if (c.expires && *c.expires <= now) continue;
    // A later element replaces an earlier one with the same key, so duplicates in the file leave
    // one cookie.
    std::erase_if(cookies_,
                  [&](const Cookie& o) { return o.name == c.name && o.domain == c.domain && o.path == c.path; });
    c.order = next_order_++;
    cookies_.push_back(std::move(c));
  }
}

bool CookieJar::store(std::string_view set_cookie, const CookieUrl& url, std::int64_t now) {
  auto c = parse_set_cookie(set_cookie, url, now);
  if (!c) return false;
  std::lock_guard lk(mu_);
  // A replaced cookie hands its creation order on, which keeps its place in the Cookie header. The
  // number drawn here is then lost, which is harmless because only relative order counts.
  std::uint64_t order = next_order_++;
  for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
    if (it->name == c->name && it->domain == c->domain && it->path == c->path) {
      order = it->order;
      cookies_.erase(it);
      break;
    }
  // Must follow the loop above: the old cookie is already erased there, so leaving now completes
  // the deletion.
  if (c->expires && *c->expires <= now) return true;  // an expiry in the past deletes
  c->order = order;
  cookies_.push_back(std::move(*c));
  return true;
}

std::string CookieJar::header_for(const CookieUrl& url, std::int64_t now) {
  std::lock_guard lk(mu_);
  std::erase_if(cookies_, [&](const Cookie& c) { return c.expires && *c.expires <= now; });
  // These pointers into cookies_ hold because mu_ stays locked and the vector is not changed again
  // before the return.
  std::vector<const Cookie*> hits;
  for (const Cookie& c : cookies_) {
    bool dom = c.host_only ? url.host == c.domain : domain_match(url.host, c.domain);
    if (!dom || !path_match(url.path, c.path) || (c.secure && !url.secure)) continue;
    hits.push_back(&c);
  }
  // Longer paths go first, so "/a/b" comes before "/a"; equal lengths go by age, oldest first.
  std::stable_sort(hits.begin(), hits.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->order < b->order;
  });
  std::string out;
  for (const Cookie* c : hits) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
  }
  return out;
}

std::string CookieJar::persistent_json(std::int64_t now) const {
  Json arr = Json::array();
  std::lock_guard lk(mu_);
  for (const Cookie& c : cookies_)
    if (c.expires && *c.expires > now) arr.push_back(cookie_to_json(c));
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  return arr.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<Cookie> CookieJar::all() const {
  std::lock_guard lk(mu_);
  return cookies_;
}

}  // namespace velmora::http
