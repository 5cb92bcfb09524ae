// The one door from page scripts to the services: decodes nothing itself
// (the transport does), applies the checks in order, and hands the call to
// its service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/ipc.h"
#include "core/registry.h"

namespace velmora {
struct PermissionSet;
}

namespace velmora::ipc {

// A call as the transport received it, before any check.
struct RawCall {
  std::string command;  // percent-decoded command name
  std::optional<std::string> invoke_key;
  std::optional<std::string> origin;  // the page's Origin
  std::optional<std::string> callback_id;
  std::optional<std::string> error_id;
  std::optional<std::string> content_type;     // "application/json" or "application/octet-stream"
  std::map<std::string, std::string> headers;  // the call's extra headers, lower-case names
  Bytes body;                                  // JSON text or raw bytes, as the content type says
  std::string page_url;                        // URL of the page that made the call
  std::string window_label;
  std::uint64_t webview_id = 0;
};

// Tells whether a page URL belongs to the shell itself.
using LocalPageRule = std::function<bool(const std::string& page_url)>;

class Dispatcher {
 public:
  Dispatcher(const PermissionSet& permissions, const Registry& registry, std::string invoke_key,
             LocalPageRule is_local);
  // The shell's own commands that skip the permission and service checks
  // (the channel-data fetch).
  void add_internal_command(std::string full_name, Handler handler);
  // Answers through `reply` exactly once, or never when the call is dropped
  // (wrong invocation key); returns false in that case.
  bool dispatch(RawCall call, Reply reply) const;

 private:
  const PermissionSet& permissions_;
  const Registry& registry_;
  std::string key_;
  LocalPageRule is_local_;
  std::map<std::string, Handler, std::less<>> internal_;
};

}  // namespace velmora::ipc
