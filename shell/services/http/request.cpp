#include "request.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/text.h"

namespace velmora::http {
namespace {

using Json = nlohmann::json;

using text::lower;

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return "string \"" + v.get<std::string>() + "\"";
    case Json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

[[noreturn]] void bad(const ipc::Call& call, std::string_view field, const Json& v, std::string_view expected) {
  ipc::invalid_arg(
      call, "clientConfig",
      "invalid type: " + describe(v) + ", expected " + std::string(expected) + " for `" + std::string(field) + "`");
}

std::optional<ProxySpec> parse_proxy_spec(const ipc::Call& call, const Json& v) {
  if (v.is_null()) return std::nullopt;
  ProxySpec p;
  if (v.is_string()) {
    p.url = v.get<std::string>();
    return p;
  }
  if (!v.is_object()) bad(call, "proxy", v, "a URL text or an object");
  auto url = v.find("url");
  if (url == v.end() || !url->is_string()) bad(call, "proxy.url", url == v.end() ? Json() : *url, "a string");
  p.url = url->get<std::string>();
  if (auto a = v.find("basicAuth"); a != v.end() && !a->is_null()) {
    if (!a->is_object() || !a->contains("username") || !a->contains("password") || !(*a)["username"].is_string() ||
        !(*a)["password"].is_string())
      bad(call, "proxy.basicAuth", *a, "{username, password}");
    p.basic_auth = std::make_pair((*a)["username"].get<std::string>(), (*a)["password"].get<std::string>());
  }
  if (auto n = v.find("noProxy"); n != v.end() && !n->is_null()) {
    if (!n->is_string()) bad(call, "proxy.noProxy", *n, "a string");
    p.no_proxy = n->get<std::string>();
  }
  return p;
}

bool non_negative(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

bool is_forbidden_header(std::string_view name) {
  static constexpr std::string_view names[] = {"accept-charset",
                                               "accept-encoding",
                                               "access-control-request-headers",
                                               "access-control-request-method",
                                               "connection",
                                               "content-length",
                                               "cookie",
                                               "date",
                                               "dnt",
                                               "expect",
                                               "host",
                                               "origin",
                                               "referer",
                                               "set-cookie",
                                               "te",
                                               "trailer",
                                               "transfer-encoding",
                                               "upgrade",
                                               "via"};
  std::string n = lower(name);
  if (n.starts_with("proxy-") || n.starts_with("sec-")) return true;
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

std::string url_scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!(std::isalnum(c) || (i > 0 && (c == '+' || c == '-' || c == '.')))) return {};
  }
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  return lower(url.substr(0, colon));
}

ClientConfig parse_client_config(const ipc::Call& call) {
  const Json& cfg = ipc::require_arg(call, "clientConfig");
  if (!cfg.is_object()) ipc::invalid_arg(call, "clientConfig", "invalid type: " + describe(cfg) + ", expected a map");
  ClientConfig out;
  auto field = [&](const char* name) -> const Json* {
    auto it = cfg.find(name);
    return it == cfg.end() || it->is_null() ? nullptr : &*it;
  };
  const Json* method = field("method");
  if (!method) ipc::invalid_arg(call, "clientConfig", "missing field `method`");
  if (!method->is_string()) bad(call, "method", *method, "a string");
  const Json* url = field("url");
  if (!url) ipc::invalid_arg(call, "clientConfig", "missing field `url`");
  if (!url->is_string()) bad(call, "url", *url, "a string");
  out.method = method->get<std::string>();
  out.url = url->get<std::string>();
  if (const Json* h = field("headers")) {
    if (!h->is_array()) bad(call, "headers", *h, "a sequence");
    for (const Json& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        bad(call, "headers", pair, "a [name, value] pair of strings");
    }
  }
  if (const Json* d = field("data")) {
    if (!d->is_array()) bad(call, "data", *d, "a sequence of bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(d->size());
    for (const Json& b : *d) {
      if (!non_negative(b) || b.get<std::uint64_t>() > 255) bad(call, "data", b, "u8");
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.data = std::move(bytes);
  }
  if (const Json* t = field("connectTimeout")) {
    if (!non_negative(*t)) bad(call, "connectTimeout", *t, "u64");
    out.connect_timeout_ms =
        static_cast<long>(std::min<std::uint64_t>(t->get<std::uint64_t>(), std::numeric_limits<long>::max()));
  }
  if (const Json* r = field("maxRedirections")) {
    if (!non_negative(*r) || r->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      bad(call, "maxRedirections", *r, "u32");
    out.max_redirections = static_cast<std::uint32_t>(r->get<std::uint64_t>());
  }
  if (const Json* p = field("proxy")) {
    if (!p->is_object()) bad(call, "proxy", *p, "a map");
    ProxyConfig pc;
    if (auto it = p->find("all"); it != p->end()) pc.all = parse_proxy_spec(call, *it);
    if (auto it = p->find("http"); it != p->end()) pc.http = parse_proxy_spec(call, *it);
    if (auto it = p->find("https"); it != p->end()) pc.https = parse_proxy_spec(call, *it);
    out.proxy = std::move(pc);
  }
  out.danger = field("danger") != nullptr;

  // Algorithm order: method, then headers.
  if (!is_token(out.method)) throw ipc::CommandError(std::string(kInvalidMethod));
  if (const Json* h = field("headers")) {
    for (const Json& pair : *h) {
      const std::string& name = pair[0].get_ref<const std::string&>();
      const std::string& value = pair[1].get_ref<const std::string&>();
      if (!is_token(name)) throw ipc::CommandError(std::string(kInvalidHeaderName));
      if (is_forbidden_header(name)) continue;
      for (unsigned char c : value)
        if ((c < 32 && c != '\t') || c == 127) throw ipc::CommandError(std::string(kInvalidHeaderValue));
      out.headers.emplace_back(name, value);
    }
  }
  return out;
}

void add_request_headers(HeaderList& headers, const std::string& method, bool has_body, const std::string& page_origin,
                         const std::string& user_agent) {
  auto has = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
  };
  if (!has_body && (method == "POST" || method == "PUT")) headers.emplace_back("content-length", "0");
  if (has("range")) headers.emplace_back("accept-encoding", "identity");
  if (!has("user-agent")) headers.emplace_back("user-agent", user_agent);
  headers.emplace_back("origin", page_origin);
}

HeaderList group_headers(const HeaderList& raw) {
  HeaderList out;
  out.reserve(raw.size());
  std::vector<std::string> order;
  for (const auto& [name, _] : raw)
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  for (const std::string& name : order)
    for (const auto& h : raw)
      if (h.first == name) out.push_back(h);
  return out;
}

}  // namespace velmora::http
