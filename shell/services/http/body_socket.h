// A loopback WebSocket endpoint that streams response bodies of the HTTP service straight into
// a page's worker, past the custom scheme, which carries a reply 8 KiB per message. It listens
// on 127.0.0.1 only. Every body offered gets a token of 256 random bits that admits one
// connection, from the page's origin; every other connection is refused before the upgrade.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ipc.h"
#include "core/result.h"

namespace velmora::http {

struct BodyOffer {
  std::string url;    // ws://127.0.0.1:<port>/body
  std::string token;  // 64 hex digits
};

class BodySocket {
 public:
  // Asks for the next piece of a body, answered as fetch_read_body answers (the piece followed
  // by 0, or the single byte 1 at the end, or a failure); lets a body go.
  using Read = std::function<void(std::uint64_t webview, std::uint32_t rid, ipc::Reply)>;
  using Release = std::function<void(std::uint64_t webview, std::uint32_t rid)>;

  BodySocket(std::string origin, Read read, Release release);
  ~BodySocket();
  BodySocket(const BodySocket&) = delete;
  BodySocket& operator=(const BodySocket&) = delete;

  // Main thread. Starts listening on first use.
  Result<BodyOffer> offer(std::uint64_t webview, std::uint32_t rid);

  // Pieces sent and not yet acknowledged by the page, at most.
  static constexpr int kWindow = 16;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The page's origin as the endpoint compares it (the `Origin` header of the upgrade request).
bool same_origin(const std::string& expected, const char* header);

}  // namespace velmora::http
