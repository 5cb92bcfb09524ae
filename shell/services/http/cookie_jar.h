// The HTTP service's cookie jar: RFC 6265 storage and retrieval rules, and
// the `.cookies` file (one JSON array of cookies) it is loaded from and saved to.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cookie_date.h"
#include "core/result.h"

namespace velmora::http {

struct Cookie {
  std::string name, value;
  std::string domain;  // lower case, no leading dot
  bool host_only = true;
  std::string path;
  bool path_from_attribute = false;
  bool secure = false, http_only = false;
  std::optional<std::string> same_site;
  std::optional<std::int64_t> expires;     // Unix seconds; nullopt for a session cookie
  std::optional<std::string> domain_attr;  // the attributes as received, for raw_cookie
  std::optional<std::string> path_attr;
  std::optional<std::int64_t> expires_attr;
  std::optional<std::int64_t> max_age_attr;
  std::uint64_t order = 0;  // creation order
};

// The parts of a URL the jar looks at.
struct CookieUrl {
  bool secure = false;  // https
  std::string host;     // lower case; IPv6 in brackets
  std::string path;     // "/" when empty
};

// A Set-Cookie header value, parsed by RFC 6265 section 5.2 against the
// request URL, with the storage model of section 5.3 applied (domain and
// path defaults, expiry). nullopt when the cookie is to be ignored.
std::optional<Cookie> parse_set_cookie(std::string_view header, const CookieUrl& url, std::int64_t now);

bool domain_match(std::string_view host, std::string_view domain);
bool path_match(std::string_view request_path, std::string_view cookie_path);
std::string default_path(std::string_view request_path);

// One element of the `.cookies` array, and back.
nlohmann::json cookie_to_json(const Cookie& c);
std::optional<Cookie> cookie_from_json(const nlohmann::json& j);
// The whole file's text (empty: no cookies yet). Fails when the text is not
// a JSON array; elements that are not cookies are skipped.
Result<std::vector<Cookie>> read_cookie_file(std::string_view text);

class CookieJar {
 public:
  // Keeps the unexpired ones.
  void load(std::vector<Cookie> cookies, std::int64_t now);
  // Stores one Set-Cookie value received from `url`; false when ignored.
  bool store(std::string_view set_cookie, const CookieUrl& url, std::int64_t now);
  // The Cookie header value for a request to `url`, empty when none.
  std::string header_for(const CookieUrl& url, std::int64_t now);
  // The persistent, unexpired cookies as the file's JSON text.
  std::string persistent_json(std::int64_t now) const;
  std::vector<Cookie> all() const;

 private:
  mutable std::mutex mu_;
  std::vector<Cookie> cookies_;
  std::uint64_t next_order_ = 1;
};

}  // namespace velmora::http
