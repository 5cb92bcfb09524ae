// The network side of the HTTP service: one thread driving a curl multi
// handle. Every request (and every redirect hop) gets its own connection;
// redirects, cookies and the response head are handled here, the body is
// buffered with backpressure until the page reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cookie_jar.h"
#include "core/result.h"
#include "request.h"

namespace velmora::http {

struct ResponseHead {
  long status = 0;
  HeaderList headers;  // lower-case names, grouped
  std::string url;     // final URL
};

// Body buffering limits: the transfer pauses once this much is unread and
// resumes when reads have brought it down to the low mark; one read takes at
// most kMaxChunk bytes.
inline constexpr std::size_t kMaxChunk = 4u << 20;
inline constexpr std::size_t kHighWater = 8u << 20;
inline constexpr std::size_t kLowWater = 4u << 20;

struct ExchangeEvents {
  std::function<void(ResponseHead)> head;   // the final response head (network thread)
  std::function<void(std::string)> failed;  // failure before the head (network thread)
  std::function<void()> body;               // data, end or failure is there for a waiting reader
};

// What a read of a body finds; a transfer that failed is the take's failure instead.
struct BodyTake {
  enum class Kind { Data, End, Pending };
  Kind kind = Kind::Pending;
  std::vector<std::uint8_t> bytes;  // Data: the bytes, with room for one more
};

class EngineCore;

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(RequestSpec spec, ExchangeEvents events, std::weak_ptr<EngineCore> core);
  ~Exchange();
  // Takes up to `max` buffered bytes (any thread). Pending when nothing has
  // arrived yet; `events.body` then fires once something has. Fails, once the
  // buffered bytes are read, when the transfer failed.
  Result<BodyTake> take(std::size_t max);
  std::size_t buffered() const;

 private:
  friend class EngineCore;
  struct Hop;

  // Set at creation.
  RequestSpec spec_;
  ExchangeEvents events_;
  std::weak_ptr<EngineCore> core_;

  // Network thread only.
  std::unique_ptr<Hop> hop_;
  std::uint32_t redirects_ = 0;
  bool head_sent_ = false;
  bool finished_ = false;  // failure reported, cancelled or body complete

  // Shared with readers.
  mutable std::mutex mu_;
  std::deque<std::vector<std::uint8_t>> chunks_;  // filled in order, each up to kMaxChunk
  std::size_t next_capacity_ = 64u << 10;         // grows while the body flows
  std::size_t buffered_ = 0;
  bool ended_ = false;
  Status transfer_;  // fails once the body's transfer has failed
  bool paused_ = false;
  bool resume_queued_ = false;
  bool want_notify_ = false;
};

struct EngineOptions {
  std::string ca_pem;  // trusted roots
  std::shared_ptr<CookieJar> jar;
  std::function<void()> cookies_changed;        // a response carried Set-Cookie
  std::function<void(const std::string&)> log;  // the shell's own diagnostics (URLs already redacted)
  std::string user_agent;
};

class Engine {
 public:
  explicit Engine(EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::shared_ptr<Exchange> start(RequestSpec spec, ExchangeEvents events);
  // Aborts the exchange; no event of it fires afterwards.
  void cancel(const std::shared_ptr<Exchange>& x);
  // The program is ending: every transfer is dropped and the network thread
  // ends; waits for that at most `limit`. No event fires afterwards.
  void abandon(std::chrono::milliseconds limit);
  // Transfers on the network thread (tests and benchmarks).
  std::size_t active() const;

 private:
  std::shared_ptr<EngineCore> core_;
};

// Proxy for a request: explicit configuration, else the environment
// (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY, also in lower case).
ProxyChoice choose_proxy(const std::optional<ProxyConfig>& cfg, const std::string& scheme,
                         const std::function<const char*(const char*)>& getenv_fn);

// URL pieces the jar and the redirect rules need.
struct UrlParts {
  CookieUrl cookie;
  std::string origin;  // scheme://host[:port]
};
// Fails when the text is no URL, or one without a host.
Result<UrlParts> split_url(const std::string& url);
// Resolves a Location value against a base URL; fails when either is no URL.
Result<std::string> resolve_url(const std::string& base, const std::string& location);

}  // namespace velmora::http
