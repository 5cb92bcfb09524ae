// Channel payloads on their way to a page. A small payload goes inline in the
// runCallback script; a larger one waits here until the page fetches it by id
// (plugin:__channel__|fetch), so no script carries megabytes of JSON.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/ipc.h"

namespace velmora::app {

inline constexpr const char* kChannelFetch = "plugin:__channel__|fetch";
// Payloads up to this size (as JSON text) are delivered inline.
inline constexpr std::size_t kInlineChannelPayload = 64u * 1024u;

class ChannelData {
 public:
  // The script that hands the payload to the page's channel callback.
  std::string delivery_script(std::uint64_t webview, std::uint32_t channel_id, ipc::Json payload);
  // Answers the page's fetch of a waiting payload (once; only to the web view it was for).
  void fetch(const ipc::Call& call, const ipc::Reply& reply);
  // A new page: what waited for the previous one goes.
  void forget(std::uint64_t webview);

 private:
  std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::pair<std::uint64_t, ipc::Json>> waiting_;  // id -> (web view, payload)
};

}  // namespace velmora::app
