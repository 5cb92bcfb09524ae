// The updater's work as plain functions: the check against the endpoints,
// the capped download with its events, and the verified install. The
// service wires them to the page; tests call them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "services/updater/fetch.h"
#include "services/updater/privilege.h"
#include "services/updater/release.h"

namespace velmora::updater {

inline constexpr std::uint64_t kDownloadLimit = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kReleaseDocumentLimit = 16ull * 1024 * 1024;

// Limits of the updater's requests.
struct TransferLimits {
  // Where the caller gives no timeout of its own: a check is a small JSON
  // document, and a feed that has not sent it in 20 s is down for the user, who
  // is shown the failure and can try again.
  long check_ms = 20'000;
  // Floors of every request, whatever timeout the caller gives. A download may
  // rightly take long (a 20-40 MB package over a slow link), so it has no total
  // limit of its own; a connect that has not completed in 30 s, or fewer than
  // 1 KiB a second over 30 s in a row, is a feed that stopped sending.
  long connect_ms = 30'000;
  long low_speed_bytes = 1024;
  long low_speed_seconds = 30;
};

// Network settings taken on the main thread: trust store, proxies, limits.
struct NetEnv {
  std::string ca_file, ca_dir;
  std::string https_proxy, http_proxy, no_proxy;
  TransferLimits limits;
  static NetEnv from(const ProcessEnv& env);
};

// Sets SSL_CERT_FILE and SSL_CERT_DIR for the process when they are unset.
// Main thread only.
void ensure_cert_env();

struct RequestOptions {
  HeaderList headers;
  std::optional<long> timeout_ms;
  std::optional<std::string> proxy;
};

struct CheckOptions : RequestOptions {
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

struct FoundUpdate {
  Release release;
  PlatformEntry download;
  nlohmann::json record_fields() const;  // version, date, body, rawJson
};

std::string user_agent(const std::string& current_version);

// The check: nullopt when there is no update. Fails with the page's text.
Result<std::optional<FoundUpdate>> check_endpoints(const std::vector<std::string>& endpoints,
                                                   const std::string& current, const CheckOptions& opts,
                                                   const NetEnv& net, const Log& log);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// The package's bytes; fails with the transport's text, the status line or the limit.
Result<std::vector<std::uint8_t>> download(const std::string& url, const std::string& current,
                                           const RequestOptions& opts, const NetEnv& net, std::uint64_t limit,
                                           const DownloadEvents& events);

struct InstallPlan {
  std::string pubkey_b64;
  std::string signature_b64;
  std::string release_version;          // the package's control Version must equal it
  std::vector<std::string> stage_dirs;  // temp dir, then the user's cache dir
};

// Verifies, checks the format and version, stages and installs. One at a time.
// Fails with the page's text.
Status verify_and_install(std::span<const std::uint8_t> package, const InstallPlan& plan, const ProcessEnv& env,
                          const Log& log);

}  // namespace velmora::updater
