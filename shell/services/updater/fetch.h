// One HTTP GET over libcurl for the updater: explicit trust store, caller
// headers, optional proxy and timeout, body delivered chunk by chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/http_status.h"
#include "core/result.h"

namespace velmora::updater {

using velmora::HeaderList;

struct FetchRequest {
  std::string url;
  HeaderList headers;  // caller's headers, sent as given
  std::string accept;  // sent as `accept` unless headers set one
  std::string user_agent;
  std::optional<long> timeout_ms;  // the whole transfer; none: no limit
  long connect_timeout_ms = 0;     // 0: curl's own (300 s)
  // Fails once fewer than `low_speed_bytes` a second arrive over
  // `low_speed_seconds` in a row (curl's low-speed rule); 0: no floor.
  long low_speed_bytes = 0, low_speed_seconds = 0;
  std::string proxy;  // empty: no proxy
  std::string no_proxy;
  std::string ca_file, ca_dir;
};

// Called once with the status and Content-Length (when it parses) before any
// body chunk; return false to stop without reading the body.
using OnHead = std::function<bool(long status, std::optional<std::uint64_t> content_length)>;
// Called for every body chunk; return false to stop reading.
using OnChunk = std::function<bool(std::span<const std::uint8_t> chunk)>;

// Fails with "error sending request for url (<url>)" when no response
// arrived, "error reading a body from connection" when it broke off. A
// callback that asks to stop is not a failure.
Status fetch(const FetchRequest& req, const OnHead& on_head, const OnChunk& on_chunk);

// The program is ending: every fetch running now or started later stops at
// its next progress check and fails as a broken-off transfer does.
void stop_fetches();

using velmora::reason_phrase;

}  // namespace velmora::updater
