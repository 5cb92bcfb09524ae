#include "services/updater/updater.h"

#include <cstdlib>
#include <mutex>

#include "services/updater/minisign.h"
#include "services/updater/package.h"

namespace velmora::updater {
namespace {

using nlohmann::json;

std::string env_get(const ProcessEnv& env, std::string_view name) {
  for (const auto& e : env.env)
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') return e.substr(name.size() + 1);
  return {};
}

// The environment with NAME set to value (replacing any earlier setting).
ProcessEnv with_var(ProcessEnv env, std::string_view name, const std::string& value) {
  std::erase_if(env.env, [name](const std::string& e) {
    return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
  });
  env.env.push_back(std::string(name) + "=" + value);
  return env;
}

std::string first_set(const ProcessEnv& env, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (auto v = env_get(env, n); !v.empty()) return v;
  return {};
}

FetchRequest make_request(const std::string& url, const std::string& accept, const std::string& current,
                          const RequestOptions& opts, const NetEnv& net) {
  FetchRequest req;
  req.url = url;
  req.headers = opts.headers;
  req.accept = accept;
  req.user_agent = user_agent(current);
  req.timeout_ms = opts.timeout_ms;
  req.ca_file = net.ca_file;
  req.ca_dir = net.ca_dir;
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
  if (!std::getenv("SSL_CERT_FILE")) ::setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 0);
  if (!std::getenv("SSL_CERT_DIR")) ::setenv("SSL_CERT_DIR", "/etc/ssl/certs", 0);
}

std::string user_agent(const std::string& current_version) { return "velmora-updater/" + current_version; }

json FoundUpdate::record_fields() const {
  return {{"version", release.version.text()},
          {"date", release.pub_date ? json(*release.pub_date) : json(nullptr)},
          {"body", release.notes ? json(*release.notes) : json(nullptr)},
          {"rawJson", release.raw}};
}

std::optional<FoundUpdate> check_endpoints(const std::vector<std::string>& endpoints, const std::string& current,
                                           const CheckOptions& opts, const NetEnv& net, const Log& log) {
  auto current_version = parse_version(current);
  if (!current_version) throw UpdaterError("invalid current version " + current);
  std::optional<std::string> last_error;
  std::optional<Release> release;
  for (const auto& endpoint : endpoints) {
    std::string url = fill_endpoint(endpoint, current);
    long status = 0;
    std::string body;
    bool too_large = false;
    try {
      fetch(
          make_request(url, "application/json", current, opts, net),
          [&](long s, std::optional<std::uint64_t> len) {
            status = s;
            if (s < 200 || s > 299 || s == 204) return false;
            if (len && *len > kReleaseDocumentLimit) {
              too_large = true;
              return false;
            }
            return true;
          },
          [&](std::span<const std::uint8_t> chunk) {
            if (body.size() + chunk.size() > kReleaseDocumentLimit) {
              too_large = true;
              return false;
            }
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
          });
    } catch (const TransportError& e) {
      log(std::string("update request failed: ") + e.what());
      last_error = e.what();
      continue;
    }
    if (status == 204) {
      log("update endpoint returned 204 No Content");
      return std::nullopt;
    }
    if (status < 200 || status > 299) {
      log("update endpoint did not respond with a successful status code");
      continue;
    }
    if (too_large) throw UpdaterError("error decoding response body");
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) throw UpdaterError("error decoding response body");
    try {
      release = parse_release(doc);
      last_error.reset();
      break;
    } catch (const ReleaseError& e) {
      log(std::string("failed to deserialize update response: ") + e.what());
      last_error = e.what();
    }
  }
  if (last_error) throw UpdaterError(*last_error);
  if (!release) throw UpdaterError("Could not fetch a valid release JSON from the remote");

  std::vector<std::string> keys = opts.target ? std::vector<std::string>{*opts.target} : kPlatformKeys;
  PlatformEntry entry;
  try {
    entry = find_platform(*release, keys);
  } catch (const ReleaseError& e) {
    throw UpdaterError(e.what());
  }
  if (!is_update(*current_version, release->version, opts.allow_downgrades)) return std::nullopt;
  return FoundUpdate{std::move(*release), std::move(entry)};
}

std::vector<std::uint8_t> download(const std::string& url, const std::string& current, const RequestOptions& opts,
                                   const NetEnv& net, std::uint64_t limit, const DownloadEvents& events) {
  std::vector<std::uint8_t> data;
  long status = 0;
  bool first = true, too_large = false;
  std::optional<std::uint64_t> length;
  fetch(
      make_request(url, "application/octet-stream", current, opts, net),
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
        if (first) {
          first = false;
          if (events.started) events.started(length);
        }
        if (events.progress) events.progress(chunk.size());
        data.insert(data.end(), chunk.begin(), chunk.end());
        return true;
      });
  if (status < 200 || status > 299) {
    std::string reason(reason_phrase(status));
    throw UpdaterError("Download request failed with status: " + std::to_string(status) +
                       (reason.empty() ? "" : " " + reason));
  }
  if (too_large) throw UpdaterError("The update is larger than the limit of " + std::to_string(limit) + " bytes");
  if (events.finished) events.finished();
  return data;
}

void verify_and_install(std::span<const std::uint8_t> package, const InstallPlan& plan, const ProcessEnv& env,
                        const Log& log) {
  try {
    verify_release(plan.pubkey_b64, plan.signature_b64, package);
  } catch (const VerifyError& e) {
    log(std::string("signature check failed: ") + e.what());
    throw UpdaterError(e.what());
  }
  if (!is_debian_package(package)) throw UpdaterError("invalid updater binary format");

  std::lock_guard lock(install_mutex());
  try {
    auto staged = stage_package(package, plan.stage_dirs);
    // dpkg-deb unpacks the control part under TMPDIR, which may name a place that
    // cannot be written; the staging directory is private and known to be writable.
    auto version = package_version(with_var(env, "TMPDIR", staged->dir()), staged->path());
    if (!version) throw UpdaterError("could not read the version of the downloaded package");
    if (*version != plan.release_version)
      throw UpdaterError("the downloaded package has version " + *version + " but the release is version " +
                         plan.release_version);
    log("installing " + staged->path());
    install_with_privileges(env, staged->path(), log);
    log("update installed");
  } catch (const InstallError& e) {
    throw UpdaterError(e.what());
  }
}

}  // namespace velmora::updater
