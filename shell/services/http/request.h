// A page's request configuration, validated and completed with the headers
// the service adds; and the response-head rules (reason phrases, header
// grouping, UTF-8 check).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_status.h"
#include "core/ipc.h"
#include "core/text.h"

namespace velmora::http {

using velmora::HeaderList;

struct ProxySpec {
  std::string url;
  std::optional<std::pair<std::string, std::string>> basic_auth;  // username, password
  std::optional<std::string> no_proxy;
};

struct ProxyConfig {
  std::optional<ProxySpec> all, http, https;
};

// The proxy a request goes through; empty url: none.
struct ProxyChoice {
  std::string url;
  std::string no_proxy;
  std::optional<std::pair<std::string, std::string>> basic_auth;
};

struct RequestSpec {
  std::string method;
  std::string url;
  HeaderList headers;  // in order: the page's (forbidden ones dropped), then the added ones
  std::optional<std::vector<std::uint8_t>> body;
  std::optional<long> connect_timeout_ms;
  std::optional<std::uint32_t> max_redirections;  // nullopt: the default of 10
  ProxyChoice http_proxy, https_proxy;            // by the scheme of each hop
};

// Failure texts of request preparation.
inline constexpr std::string_view kInvalidMethod = "invalid HTTP method";
inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";
inline constexpr std::string_view kDangerous = "dangerous settings used but are not enabled";

using text::is_token;
bool is_forbidden_header(std::string_view name);
// Lower-case scheme of an absolute URL, empty when there is none.
std::string url_scheme(std::string_view url);

// The decoded `clientConfig` before scheme handling. Throws ipc::CommandError
// with the texts above, or with the bridge's argument text for ill-formed fields.
struct ClientConfig {
  std::string method, url;
  HeaderList headers;  // validated, forbidden ones dropped
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<long> connect_timeout_ms;
  std::optional<std::uint32_t> max_redirections;
  std::optional<ProxyConfig> proxy;
  bool danger = false;
};
ClientConfig parse_client_config(const ipc::Call& call);

// Step 7: the added headers.
void add_request_headers(HeaderList& headers, const std::string& method, bool has_body, const std::string& page_origin,
                         const std::string& user_agent);

// Standard reason phrase, empty for a code without one.
using velmora::reason_phrase;

// Header pairs grouped by name in the order of each name's first occurrence.
HeaderList group_headers(const HeaderList& raw);

}  // namespace velmora::http
