#include "redirect.h"

#include "core/text.h"
#include "engine.h"

namespace velmora::http {

namespace {

bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

}  // namespace

RedirectDecision decide_redirect(long status, std::optional<std::string_view> location, const std::string& url,
                                 std::uint32_t followed, std::optional<std::uint32_t> max_redirections) {
  const std::uint32_t limit = max_redirections.value_or(kDefaultMaxRedirections);
  RedirectDecision out;
  if (!is_redirect(status) || limit == 0 || !location) return out;
  if (followed >= limit) {
    out.kind = RedirectDecision::Kind::Fail;
    return out;
  }
  auto next = resolve_url(url, std::string(*location));
  std::string scheme = next ? text::lower(next->substr(0, next->find(':'))) : std::string();
  if (!next || (scheme != "http" && scheme != "https")) {
    out.kind = RedirectDecision::Kind::Fail;
    return out;
  }
  out.kind = RedirectDecision::Kind::Follow;
  out.next_url = std::move(next).value();
  return out;
}

HopRequest redirected_request(const HopRequest& prev, long status, std::string next_url) {
  HopRequest hop;
  hop.url = std::move(next_url);
  hop.method = prev.method;
  hop.body = prev.body;
  hop.headers = prev.headers;
  const bool to_get = ((status == 301 || status == 302) && prev.method == "POST") ||
                      (status == 303 && prev.method != "GET" && prev.method != "HEAD");
  // A target that is no URL fails later, when its hop starts.
  auto from = split_url(prev.url), to = split_url(hop.url);
  const bool same_origin = from && to && from->origin == to->origin;
  std::erase_if(hop.headers, [&](const auto& h) {
    std::string n = text::lower(h.first);
    if (to_get && (n == "content-type" || n == "content-length" || n == "content-encoding" || n == "content-language" ||
                   n == "content-location"))
      return true;
    return !same_origin && (n == "authorization" || n == "www-authenticate");
  });
  if (to_get) {
    hop.method = "GET";
    hop.body.reset();
  }
  return hop;
}

}  // namespace velmora::http
