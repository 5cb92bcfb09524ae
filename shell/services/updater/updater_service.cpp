// plugin:updater: `check` asks the configured endpoint for a newer release;
// `download_and_install` downloads it, verifies its minisign signature and
// installs the Debian package with privileges. Restarting is the page's call.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/table_service.h"
#include "services/services.h"
#include "services/updater/updater.h"

namespace velmora {
namespace {

using ipc::Call;
using ipc::Json;
using ipc::Reply;
namespace up = updater;

constexpr const char* kInsecureEndpoint = "The configured updater endpoint must use a secure protocol like `https`.";

// An update found by a check, kept in the page's resource table.
struct UpdateResource : ipc::Resource {
  up::FoundUpdate update;
  up::RequestOptions request;  // the check's headers, timeout and proxy
};

void log_line(const std::string& text) { std::cerr << "[updater] " << text << std::endl; }

up::HeaderList header_arg(const Call& call) {
  up::HeaderList out;
  const Json* h = ipc::optional_arg(call, "headers");
  if (!h) return out;
  auto text = [&](const Json& v) {
    if (!v.is_string()) ipc::invalid_arg(call, "headers", "header names and values must be strings");
    return v.get<std::string>();
  };
  if (h->is_array()) {
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2) ipc::invalid_arg(call, "headers", "expected [name, value] pairs");
      out.emplace_back(text(pair[0]), text(pair[1]));
    }
  } else if (h->is_object()) {
    for (const auto& [k, v] : h->items()) out.emplace_back(k, text(v));
  } else {
    ipc::invalid_arg(call, "headers", "expected a list of [name, value] pairs");
  }
  for (const auto& [k, v] : out)
    if (k.find_first_of(":\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      ipc::invalid_arg(call, "headers", "invalid header");
  return out;
}

std::optional<long> timeout_arg(const Call& call) {
  auto t = ipc::opt_arg<std::uint64_t>(call, "timeout");
  if (!t) return std::nullopt;
  return static_cast<long>(std::min<std::uint64_t>(*t, 0x7fffffff));
}

class UpdaterService : public ipc::Service {
 public:
  UpdaterService() {
    table_["check"] = [this](Call call, Reply reply) { check(std::move(call), std::move(reply)); };
    table_["download_and_install"] = [this](Call call, Reply reply) {
      download_and_install(std::move(call), std::move(reply));
    };
  }
  std::string_view name() const override { return "updater"; }
  const ipc::CommandTable& commands() const override { return table_; }
  // Checks and downloads stop; an install that has begun is left to finish.
  void stop() override { up::stop_fetches(); }

  void init(ipc::Host& host) override {
    host_ = &host;
    auto config = std::make_shared<Config>();
    config->endpoints = host.manifest().updater_endpoints;
    config->pubkey = host.manifest().updater_pubkey;
    config->version = host.manifest().version;
#ifdef VELMORA_UPDATER_TESTING
    // The test executable's build only: point the updater at a loopback feed.
    if (const char* e = std::getenv("VELMORA_TEST_UPDATER_ENDPOINT"); e && *e) config->endpoints = {e};
    if (const char* k = std::getenv("VELMORA_TEST_UPDATER_PUBKEY"); k && *k) config->pubkey = k;
#endif
    for (const auto& e : config->endpoints)
      if (!e.starts_with("https://")) throw std::runtime_error(kInsecureEndpoint);
    config_ = std::move(config);
  }

 private:
  void check(Call call, Reply reply) {
    up::CheckOptions opts;
    opts.headers = header_arg(call);
    opts.timeout_ms = timeout_arg(call);
    opts.proxy = ipc::opt_arg<std::string>(call, "proxy");
    opts.target = ipc::opt_arg<std::string>(call, "target");
    opts.allow_downgrades = ipc::opt_arg<bool>(call, "allowDowngrades").value_or(false);
    // On the main thread, before any network work: fill in the trust store
    // variables and take the environment the worker will use.
    up::ensure_cert_env();
    auto net = up::NetEnv::from(up::ProcessEnv::capture());
    ipc::Host* host = host_;
    std::uint64_t webview = call.webview_id;
    host->spawn([host, config = config_, webview, opts = std::move(opts), net = std::move(net), reply] {
      // Units answer with a Result; the catch is for what no unit reports (out of
      // memory and the like), so the page still gets its answer.
      try {
        auto checked = up::check_endpoints(config->endpoints, config->version, opts, net, log_line);
        if (!checked.ok()) return reply.error(checked.error().message);
        if (!*checked) return reply.json(nullptr);
        auto res = std::make_shared<UpdateResource>();
        res->update = std::move(**checked);
        res->request = opts;
        Json record = res->update.record_fields();
        std::uint32_t rid = host->resources(webview).add(res);
        record["rid"] = rid;
        record["currentVersion"] = config->version;
        reply.json(std::move(record));
      } catch (const std::exception& e) {
        reply.error(e.what());
      }
    });
  }

  void download_and_install(Call call, Reply reply) {
    auto rid = ipc::resource_id_arg(call);
    auto channel_id = ipc::Channel::parse_id(ipc::require_arg(call, "onEvent"));
    if (!channel_id) ipc::invalid_arg(call, "onEvent", "expected a channel");
    auto headers = header_arg(call);
    auto timeout = timeout_arg(call);
    auto res = host_->resources(call.webview_id).get_as<UpdateResource>(rid);
    if (!res) return reply.error(ipc::unknown_resource(rid));

    auto env = up::ProcessEnv::capture();
    auto net = up::NetEnv::from(env);
    std::vector<std::string> stage_dirs;
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (!ec) stage_dirs.push_back(tmp.string());
    // The user's cache directory: the parent of the application cache directory.
    auto cache = std::filesystem::path(host_->cache_dir()).parent_path();
    if (!cache.empty()) stage_dirs.push_back(cache.string());

    up::RequestOptions request = res->request;
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    if (timeout) request.timeout_ms = timeout;
    auto channel = std::make_shared<ipc::Channel>(host_, call.webview_id, *channel_id);
    host_->spawn([config = config_, res, request = std::move(request), env = std::move(env), net = std::move(net),
                  stage_dirs = std::move(stage_dirs), channel, reply] {
      up::DownloadEvents events;
      events.started = [&](std::optional<std::uint64_t> len) {
        channel->send({{"event", "Started"}, {"data", {{"contentLength", len ? Json(*len) : Json(nullptr)}}}});
      };
      events.progress = [&](std::uint64_t n) {
        channel->send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
      };
      events.finished = [&] { channel->send({{"event", "Finished"}}); };
      auto failed = [&](const std::string& text) {
        log_line("install failed: " + text);
        channel->end();
        reply.error(text);
      };
      // As in the check: the catch answers for what no unit reports.
      try {
        auto package =
            up::download(res->update.download.url, config->version, request, net, up::kDownloadLimit, events);
        if (!package.ok()) return failed(package.error().message);
        up::InstallPlan plan{config->pubkey, res->update.download.signature, res->update.release.version.text(),
                             stage_dirs};
        if (auto installed = up::verify_and_install(*package, plan, env, log_line); !installed.ok())
          return failed(installed.error().message);
        channel->end();
        reply.json(nullptr);
      } catch (const std::exception& e) {
        failed(e.what());
      }
    });
  }

  struct Config {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string version;
  };

  ipc::CommandTable table_;
  ipc::Host* host_ = nullptr;
  std::shared_ptr<const Config> config_;
};

}  // namespace

std::unique_ptr<ipc::Service> make_updater_service() { return std::make_unique<UpdaterService>(); }

}  // namespace velmora
