// How the HTTP service follows redirects: whether a response head ends the
// exchange or sends it on to another URL, and what the next hop sends. Plain
// functions over URLs and header lists; the engine applies them to each hop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request.h"

namespace velmora::http {

// Redirects followed when the page gives no limit.
inline constexpr std::uint32_t kDefaultMaxRedirections = 10;

// What one hop sends.
struct HopRequest {
  std::string url;
  std::string method;
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;
};

struct RedirectDecision {
  enum class Kind {
    Final,   // this response is the exchange's answer
    Follow,  // send the next hop to `next_url`
    Fail,    // "error following redirect" for the hop's URL
  };
  Kind kind = Kind::Final;
  std::string next_url;
};

// The response to `url` came with `status` and, when it had one, a Location
// value (the last one when repeated); `followed` redirects were followed before
// it. A limit of 0 hands every redirect response to the page as it is.
RedirectDecision decide_redirect(long status, std::optional<std::string_view> location, const std::string& url,
                                 std::uint32_t followed, std::optional<std::uint32_t> max_redirections);

// The request of the hop after `prev` was answered `status` and redirected to
// `next_url`: 301 and 302 turn a POST into a GET, 303 turns anything but GET and
// HEAD into one (without its body and the headers describing it); credentials
// stay behind when the target has another origin.
HopRequest redirected_request(const HopRequest& prev, long status, std::string next_url);

}  // namespace velmora::http
