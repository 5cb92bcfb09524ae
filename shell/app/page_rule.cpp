#include "app/page_rule.h"

#include "app/asset_server.h"
#include "app/ipc_transport.h"

namespace velmora::app {

namespace {

// True when `url` is `base` itself or a URL below it (base followed by "/",
// "?" or "#", or base already ending in "/").
bool under(std::string_view url, std::string_view base) {
  if (base.empty() || url.substr(0, base.size()) != base) return false;
  if (url.size() == base.size() || base.back() == '/') return true;
  char next = url[base.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

bool is_local_page(std::string_view page_url, std::string_view start_url) {
  if (under(page_url, kPageOrigin)) return true;
  if (under(page_url, start_url)) return true;
  std::string ipc_origin = std::string(kIpcScheme) + "://";
  return page_url.substr(0, ipc_origin.size()) == ipc_origin;
}

}  // namespace velmora::app
