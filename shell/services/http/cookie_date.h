// The cookie jar's dates: the cookie-date algorithm that reads Expires
// attributes (RFC 6265 section 5.1.1), the HTTP date a cookie is written back
// with, and the RFC 3339 times of the cookie file. Unix seconds, UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::http {

std::optional<std::int64_t> parse_cookie_date(std::string_view text);

std::string format_http_date(std::int64_t t);  // "Wed, 21 Oct 2015 07:28:00 GMT"
std::string format_rfc3339(std::int64_t t);    // "2015-10-21T07:28:00Z"
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace velmora::http
