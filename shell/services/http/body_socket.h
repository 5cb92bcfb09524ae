// A loopback WebSocket endpoint that streams response bodies of the HTTP service straight into
// a page's worker, past the custom scheme, which carries a reply 8 KiB per message. It listens
// on 127.0.0.1 only. Every body offered gets a token of 256 random bits that admits one
// connection, from the page's origin.
//
// Anything else is refused as soon as its request line and headers are in, before a byte of a
// request body is read (another local process, or a web page that found the port, could
// otherwise make the shell buffer gigabytes): only a GET of /body that asks for a WebSocket,
// carries no body, the page's exact `Origin` and a live token gets further. At most
// `connections` are open at once (the oldest one that has presented no token makes room for a
// newer one), and one that has not upgraded and begun reading within `open_limit` is closed.
//
// One reader per body: a body has one offer at most, and once its connection begins reading
// the body is the socket's. Reading begins with the page's first message ("start"), sent once
// its socket has opened, so a handshake that fails on the page's side costs the body nothing
// and the page can still read it whole the usual way.
#pragma once

#include <chrono>
#include <cstddef>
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

struct BodySocketLimits {
  std::size_t connections = 32;
  // From the connection to its upgrade, and from the upgrade to the page's "start".
  std::chrono::milliseconds open_limit{5000};
  // Permessage-deflate off: it compressed every 4 MiB piece on the main thread, which then
  // stalled the page's commands for 50-100 ms a piece and held the socket to zlib's speed.
  bool deflate = false;
};

class BodySocket {
 public:
  // Asks for the next piece of a body, answered as fetch_read_body answers (the piece followed
  // by 0, or the single byte 1 at the end, or a failure).
  using Read = std::function<void(std::uint64_t webview, std::uint32_t rid, ipc::Reply)>;
  // A connection that had begun reading a body ended before the body did: the rest of it can no
  // longer be read whole by anyone.
  using Broken = std::function<void(std::uint64_t webview, std::uint32_t rid)>;

  BodySocket(std::string origin, Read read, Broken broken, BodySocketLimits limits = {});
  ~BodySocket();
  BodySocket(const BodySocket&) = delete;
  BodySocket& operator=(const BodySocket&) = delete;

  // Main thread. Starts listening on first use. Fails for a body that has an offer or a
  // connection already.
  Result<BodyOffer> offer(std::uint64_t webview, std::uint32_t rid);

  // Main thread. The body is read the usual way, or is gone: its offer and any connection for
  // it that has not begun reading go (a connection that reads it already goes on).
  void withdraw(std::uint64_t webview, std::uint32_t rid);

  // Open connections, upgraded or not (tests).
  std::size_t connections() const;

  // Pieces sent and not yet acknowledged by the page, at most.
  static constexpr int kWindow = 16;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::http
