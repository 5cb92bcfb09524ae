/*
 * Finds a newer release, downloads its package into memory under a byte limit, and installs it
 * once signature, format and version agree. Both network steps build their transfer with
 * make_request, and the callbacks they hand to fetch judge the status and count the bytes. The
 * caller links the steps: it takes the URL, signature and version from the FoundUpdate and passes
 * them on to download and verify_and_install. Installs share one mutex. ensure_cert_env has to run
 * before the environment is captured for NetEnv::from, which reads that snapshot and not the live
 * process.
 */
#include "services/updater/updater.h"

#include <cstdlib>
#include <mutex>

#include "services/updater/minisign.h"
#include "services/updater/package.h"

namespace velmora::updater {
namespace {

using nlohmann::json;

std::string env_get(const ProcessEnv& env, std::string_view name) {
  // The '=' must follow the name directly, so SSL_CERT_FILE does not match an entry like
  // SSL_CERT_FILE_OLD=x, and the size test keeps that index in range. The first match wins. An
  // unset variable and one set to nothing both come back empty.
  for (const auto& e : env.env)
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') return e.substr(name.size() + 1);
  return {};
}

// The environment with NAME set to value (replacing any earlier setting).
ProcessEnv with_var(ProcessEnv env, std::string_view name, const std::string& value) {
  // env is a copy, so the caller's environment stays as it was. Old entries are erased first
  // because a lookup that takes the first match would find them before the appended one.
  std::erase_if(env.env, [name](const std::string& e) {
    return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
  });
  env.env.push_back(std::string(name) + "=" + value);
  return env;
}

std::string first_set(const ProcessEnv& env, std::initializer_list<std::string_view> names) {
  // A name set to an empty value is passed over: with HTTPS_PROXY= and ALL_PROXY=p the answer is
  // p.
  for (auto n : names)
    if (auto v = env_get(env, n); !v.empty()) return v;
  return {};
}

enum class Kind { Check, Download };

FetchRequest make_request(const std::string& url, const std::string& accept, const std::string& current,
                          const RequestOptions& opts, const NetEnv& net, Kind kind) {
  FetchRequest req;
  req.url = url;
  req.headers = opts.headers;
  req.accept = accept;
  req.user_agent = user_agent(current);
  // The caller's timeout bounds the whole transfer; without one (0 counts as none, where curl
  // would read it as no limit at all) the check keeps its own and the download has none.
  if (opts.timeout_ms && *opts.timeout_ms > 0) req.timeout_ms = opts.timeout_ms;
  // A caller's timeout of 0 has left the field unset, so a check gets 20000 ms by default and a
  // download stays unbounded in total.
  if (kind == Kind::Check && !req.timeout_ms) req.timeout_ms = net.limits.check_ms;
  // The floors hold whatever the caller passed: a long total bound must not let a feed that
  // never answers, or one that sends a byte now and then, hold a request that long.
  req.connect_timeout_ms = net.limits.connect_ms;
  req.low_speed_bytes = net.limits.low_speed_bytes;
  req.low_speed_seconds = net.limits.low_speed_seconds;
  req.ca_file = net.ca_file;
  req.ca_dir = net.ca_dir;
  // A proxy from the caller replaces the environment's choice, and no_proxy is then not filled in:
  // the exclusion list goes with proxies taken from the environment.
  if (opts.proxy) {
    req.proxy = *opts.proxy;
  } else {
    bool https = url.starts_with("https:") || url.starts_with("HTTPS:");
    req.proxy = https ? net.https_proxy : net.http_proxy;
    req.no_proxy = net.no_proxy;
  }
  return req;
}

std::mutex& install_mutex() {
  static std::mutex mu;  // one install at a time
  return mu;
}

}  // namespace

NetEnv NetEnv::from(const ProcessEnv& env) {
  NetEnv n;
  n.ca_file = env_get(env, "SSL_CERT_FILE");
  n.ca_dir = env_get(env, "SSL_CERT_DIR");
  n.https_proxy = first_set(env, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
  n.http_proxy = first_set(env, {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
  n.no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
  return n;
}

void ensure_cert_env() {
  // A variable set to an empty value counts as set and is kept. setenv can race with getenv in
  // other threads, so this belongs before the worker is spawned.
  if (!std::getenv("SSL_CERT_FILE")) ::setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 0);
  if (!std::getenv("SSL_CERT_DIR")) ::setenv("SSL_CERT_DIR", "/etc/ssl/certs", 0);
}

std::string user_agent(const std::string& current_version) { return "velmora-updater/" + current_version; }

json FoundUpdate::record_fields() const {
  // A missing date or missing notes become null, so the page finds the same keys in every record.
  return {{"version", release.version.text()},
          {"date", release.pub_date ? json(*release.pub_date) : json(nullptr)},
          {"body", release.notes ? json(*release.notes) : json(nullptr)},
          {"rawJson", release.raw}};
}

Result<std::optional<FoundUpdate>> check_endpoints(const std::vector<std::string>& endpoints,
                                                   const std::string& current, const CheckOptions& opts,
                                                   const NetEnv& net, const Log& log) {
  auto current_version = parse_version(current);
  if (!current_version) return fail("invalid current version " + current);
  // A transport failure or an invalid document moves on to the next endpoint; the
  // last one's text is the answer unless a later endpoint gives a valid document.
  std::optional<std::string> last_error;
  std::optional<Release> release;
  for (const auto& endpoint : endpoints) {
    std::string url = fill_endpoint(endpoint, current);
    long status = 0;
    std::string body;
    bool too_large = false;
    Status fetched = fetch(
        make_request(url, "application/json", current, opts, net, Kind::Check),
        [&](long s, std::optional<std::uint64_t> len) {
          status = s;
          // A 204 carries no document, so the body is refused here and the case is recognised by
          // status after fetch returns. The callback can only answer yes or no, which is why the
          // reason is kept in captured variables.
          if (s < 200 || s > 299 || s == 204) return false;
          if (len && *len > kReleaseDocumentLimit) {
            too_large = true;
            return false;
          }
          return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
          // The declared length may be absent or wrong, so received bytes are counted as well. A
          // body of exactly 16 MiB passes; one byte more is refused before it is appended.
          if (body.size() + chunk.size() > kReleaseDocumentLimit) {
            too_large = true;
            return false;
          }
          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          return true;
        });
    if (!fetched.ok()) {
      log("update request failed: " + fetched.error().message);
      last_error = fetched.error().message;
      continue;
    }
    // This settles the check: later endpoints are not asked, and an earlier endpoint's error is
    // dropped.
    if (status == 204) {
      log("update endpoint returned 204 No Content");
      return std::optional<FoundUpdate>();
    }
    // last_error is left alone here. If the first endpoint cannot be reached and the second
    // answers 500, the first one's text is returned; if both answer 500, the general message after
    // the loop is.
    if (status < 200 || status > 299) {
      log("update endpoint did not respond with a successful status code");
      continue;
    }
    // An oversized body, or one that is not JSON, ends the whole check, while JSON that
    // parse_release rejects moves on to the next endpoint.
    if (too_large) return fail("error decoding response body");
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return fail("error decoding response body");
    auto parsed = parse_release(doc);
    if (!parsed.ok()) {
      log("failed to deserialize update response: " + parsed.error().message);
      last_error = parsed.error().message;
      continue;
    }
    release = std::move(*parsed);
    // Without this reset an earlier endpoint's failure would still fail the check below, despite
    // the valid release.
    last_error.reset();
    break;
  }
  if (last_error) return fail(*last_error);
  if (!release) return fail("Could not fetch a valid release JSON from the remote");

  std::vector<std::string> keys = opts.target ? std::vector<std::string>{*opts.target} : kPlatformKeys;
  // The lookup comes before the version comparison, so a release without an entry for these keys
  // is an error even when it is not newer.
  auto entry = find_platform(*release, keys);
  if (!entry.ok()) return entry.error();
  if (!is_update(*current_version, release->version, opts.allow_downgrades)) return std::optional<FoundUpdate>();
  return std::optional<FoundUpdate>(FoundUpdate{std::move(*release), std::move(*entry)});
}

Result<std::vector<std::uint8_t>> download(const std::string& url, const std::string& current,
                                           const RequestOptions& opts, const NetEnv& net, std::uint64_t limit,
                                           const DownloadEvents& events) {
  std::vector<std::uint8_t> data;
  long status = 0;
  bool first = true, too_large = false;
  std::optional<std::uint64_t> length;
  Status fetched = fetch(
      make_request(url, "application/octet-stream", current, opts, net, Kind::Download),
      [&](long s, std::optional<std::uint64_t> len) {
        status = s;
        length = len;
        if (s < 200 || s > 299) return false;
        if (len && *len > limit) {
          too_large = true;
          return false;
        }
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        if (data.size() + chunk.size() > limit) {
          too_large = true;
          return false;
        }
        // Started waits for the first accepted chunk, so a refused response sends no events and an
        // empty body gives Finished alone.
        if (first) {
          first = false;
          if (events.started) events.started(length);
        }
        if (events.progress) events.progress(chunk.size());
        data.insert(data.end(), chunk.begin(), chunk.end());
        return true;
      });
  if (!fetched.ok()) return fetched.error();
  if (status < 200 || status > 299) {
    std::string reason(reason_phrase(status));
    return fail("Download request failed with status: " + std::to_string(status) +
                (reason.empty() ? "" : " " + reason));
  }
  if (too_large) return fail("The update is larger than the limit of " + std::to_string(limit) + " bytes");
  // Finished means that the bytes are all in memory; their signature has not been checked yet.
  if (events.finished) events.finished();
  return data;
}

Status verify_and_install(std::span<const std::uint8_t> package, const InstallPlan& plan, const ProcessEnv& env,
                          const Log& log) {
  // The signature is checked on the bytes in memory, before they are written to disk or read by
  // dpkg-deb.
  if (Status verified = verify_release(plan.pubkey_b64, plan.signature_b64, package); !verified.ok()) {
    log("signature check failed: " + verified.error().message);
    return verified;
  }
  if (!is_debian_package(package)) return fail("invalid updater binary format");

  // Held until return, so staging, the version query and the install of two calls cannot
  // interleave. staged is declared later and is therefore destroyed before the lock is released.
  std::lock_guard lock(install_mutex());
  auto staged = stage_package(package, plan.stage_dirs);
  if (!staged.ok()) return staged.error();
  // dpkg-deb unpacks the control part under TMPDIR, which may name a place that
  // cannot be written; the staging directory is private and known to be writable.
  auto version = package_version(with_var(env, "TMPDIR", staged->dir()), staged->path());
  if (!version.ok()) return version.error();
  // The signature check is not given the release version, so this ties the package to the release
  // that was offered. The texts must be equal: 1.2.0 against 1.2.0-1 fails.
  if (*version != plan.release_version)
    return fail("the downloaded package has version " + *version + " but the release is version " +
                plan.release_version);
  log("installing " + staged->path());
  if (Status installed = install_with_privileges(env, staged->path(), log); !installed.ok()) return installed;
  log("update installed");
  return {};
}

}  // namespace velmora::updater
