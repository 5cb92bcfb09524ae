/*
 * Builds the scripts that deliver channel payloads and keeps the large ones in waiting_ until they
 * are collected. delivery_script stores an entry under a fresh id, fetch takes it out, and forget
 * drops what a web view left behind; mu_ guards the map and the counter.
 */
#include "app/channel_data.h"

#include "app/ipc_transport.h"

namespace velmora::app {

std::string ChannelData::delivery_script(std::uint64_t webview, std::uint32_t channel_id, ipc::Json payload) {
  std::string text = json_text(payload);
  std::string data;
  // A text of exactly 65536 bytes still goes inline; one byte more makes it wait.
  if (text.size() <= kInlineChannelPayload) {
    data = std::move(text);
  } else {
    std::uint64_t id;
    {
      std::lock_guard lk(mu_);
      id = next_++;
      waiting_[id] = {webview, std::move(payload)};
    }
    data = json_text(ipc::Json{{"__velmoraChannelData", id}});
  }
  return "window.__VELMORA_BRIDGE__.runCallback(" + std::to_string(channel_id) + ", " + data + ");";
}

void ChannelData::fetch(const ipc::Call& call, const ipc::Reply& reply) {
  const auto id = ipc::arg<std::uint64_t>(call, "id");
  std::optional<ipc::Json> payload;
  {
    std::lock_guard lk(mu_);
    auto it = waiting_.find(id);
    // A fetch from another web view leaves the entry in place for its owner.
    if (it != waiting_.end() && it->second.first == call.webview_id) {
      payload = std::move(it->second.second);
      waiting_.erase(it);
    }
  }
  if (payload)
    reply.json(std::move(*payload));
  else
    reply.error("channel data " + std::to_string(id) + " not found");
}

void ChannelData::forget(std::uint64_t webview) {
  std::lock_guard lk(mu_);
  std::erase_if(waiting_, [webview](const auto& item) { return item.second.first == webview; });
}

}  // namespace velmora::app
