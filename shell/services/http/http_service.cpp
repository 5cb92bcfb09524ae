// plugin:http — native requests for page scripts: fetch, fetch_send,
// fetch_read_body, fetch_cancel, fetch_cancel_body.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include "body_socket.h"
#include "core/curl_quick_exit.h"
#include "core/ipc.h"
#include "core/pending_work.h"
#include "core/staged_file.h"
#include "data_url.h"
#include "engine.h"
#include "redact.h"
#include "request.h"
#include "service.h"
#include "services/services.h"
#include "velmora/permissions.h"

namespace velmora {
namespace http {
namespace {

using ipc::Call;
using ipc::Json;
using ipc::Reply;

// Failure texts of the commands.
constexpr std::string_view kCanceled = "Request canceled";
std::string scheme_unsupported(const std::string& s) { return "scheme " + s + " not supported"; }
std::string not_in_scope(const std::string& url) { return "url not allowed on the configured scope: " + url; }
// The url a data: response reports.
constexpr std::string_view kDataUrlPlaceholder = "about:blank";

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void log_line(const std::string& line) { std::fprintf(stderr, "[http] %s\n", line.c_str()); }

Json head_json(const ResponseHead& h, std::uint32_t body_rid) {
  Json headers = Json::array();
  for (const auto& [n, v] : h.headers) headers.push_back(Json::array({n, v}));
  return Json{{"status", h.status},
              {"statusText", std::string(reason_phrase(h.status))},
              {"headers", std::move(headers)},
              {"url", h.url},
              {"rid", body_rid}};
}

// ---------------------------------------------------------------------------
// Resources.

// What a read of a body gets once the socket has it, or once a socket reader left it unfinished.
constexpr std::string_view kBodyError = "request or response body error";

struct BodyResource : ipc::Resource {
  std::shared_ptr<Exchange> exchange;  // network body, or
  std::vector<std::uint8_t> fixed;     // a data: URL's bytes
  std::size_t fixed_off = 0;
  std::deque<Reply> waiters;  // main thread
  std::uint32_t rid = 0;
  std::function<void(const std::shared_ptr<Exchange>&)> cancel;
  bool closed = false;
  // One reader per body: the first read through fetch_read_body or the body socket decides,
  // so that the pieces of one body never go to two readers.
  enum class Reader { None, Page, Socket };
  Reader reader = Reader::None;
  // Takes back its offer on the body socket (set when one is made).
  std::function<void()> withdraw_offer;

  // The offer goes once the page reads the body itself, or the body is over (read to its end,
  // released, or its page gone).
  void withdraw() {
    if (withdraw_offer) std::exchange(withdraw_offer, nullptr)();
  }

  Result<BodyTake> take() {
    if (exchange) return exchange->take(kMaxChunk);
    BodyTake t;
    if (fixed_off >= fixed.size()) {
      t.kind = BodyTake::Kind::End;
      return t;
    }
    std::size_t n = std::min(kMaxChunk, fixed.size() - fixed_off);
    t.kind = BodyTake::Kind::Data;
    t.bytes.reserve(n + 1);
    t.bytes.assign(fixed.begin() + static_cast<std::ptrdiff_t>(fixed_off),
                   fixed.begin() + static_cast<std::ptrdiff_t>(fixed_off + n));
    fixed_off += n;
    return t;
  }

  void close() override {
    if (closed) return;
    closed = true;
    withdraw();
    if (exchange && cancel) cancel(exchange);
    auto w = std::move(waiters);
    waiters.clear();
    for (Reply& r : w) r.error(ipc::unknown_resource(rid));
  }

  // A socket reader left the body unfinished: the network side goes now, and every read fails
  // (none could be whole) until the page lets the body go.
  void broken() {
    if (closed) return;
    if (exchange && cancel) cancel(exchange);
    exchange.reset();
    fixed.clear();
    auto w = std::move(waiters);
    waiters.clear();
    for (Reply& r : w) r.error(std::string(kBodyError));
  }
};

struct RequestResource : ipc::Resource {
  RequestSpec spec;
  std::optional<DataUrl> data;
  bool sending = false;
  Reply send_reply;
  std::shared_ptr<Exchange> exchange;
  std::function<void(const std::shared_ptr<Exchange>&)> cancel;

  void close() override {
    if (exchange && cancel) cancel(exchange);
    send_reply.error(std::string(kCanceled));
  }
};

// ---------------------------------------------------------------------------
// Cookie file: loaded at start-up, rewritten in the background after every
// response that set cookies; a newer save cancels an older one.

class CookieFile {
 public:
  void open(const std::string& dir, CookieJar& jar) {
    std::error_code ec;
    if (dir.empty()) throw std::runtime_error("failed to determine the application cache directory");
    if (!std::filesystem::is_directory(dir, ec)) {
      std::filesystem::create_directories(dir, ec);
      if (ec) throw std::runtime_error("failed to create the cache directory " + dir + ": " + ec.message());
      if (::chmod(dir.c_str(), 0700) != 0)
        throw std::runtime_error("failed to restrict the cache directory " + dir + ": " + std::strerror(errno));
    }
    dir_ = dir;
    path_ = dir + "/.cookies";
    // A save cut short by a crash leaves its temporary file; nothing reads it.
    remove_abandoned_staging(path_);
    int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("failed to open the cookie file " + path_ + ": " + std::strerror(errno));
    if (::fchmod(fd, 0600) != 0) {  // it holds session secrets
      const int err = errno;
      ::close(fd);
      throw std::runtime_error("failed to restrict the cookie file " + path_ + ": " + std::strerror(err));
    }
    std::string text = read_rest(fd);
    ::close(fd);
    // A damaged file leaves the jar empty; the next save replaces it.
    auto cookies = read_cookie_file(text);
    if (cookies)
      jar.load(std::move(cookies).value(), now_seconds());
    else
      log_line("cookies not loaded: " + path_ + " is " + cookies.error().message);
  }

  // Schedules a write of `json` on the shell's write thread (never behind an
  // update transfer). The program's end waits for it (finish()): a cookie set in
  // the last moments is kept.
  void save(std::string json, const std::function<void(std::function<void()>)>& spawn) {
    if (path_.empty()) return;
    std::uint64_t gen = ++state_->gen;
    auto state = state_;
    std::string path = path_;
    spawn([state, gen, path, json = std::move(json), hold = saves_.hold()] {
      if (state->gen.load() != gen) return;
      auto staged = StagedFile::create(path, 0600);  // it holds session secrets
      Status written = staged
                           ? staged->write(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()))
                           : Status(staged.error());
      if (!written) {
        log_line("cookies not saved: cannot write " + path + ": " + written.error().message);
        return;
      }
      std::lock_guard lk(state->mu);
      if (state->gen.load() != gen) return;  // a newer save follows; this one's file goes
      if (Status replaced = staged->commit(); !replaced)
        log_line("cookies not saved: cannot replace " + path + ": " + replaced.error().message);
    });
  }

  // Waits for the save under way, until `deadline`.
  void finish(std::chrono::steady_clock::time_point deadline) {
    if (!saves_.wait_until(deadline)) log_line("the program ended before the cookies were saved");
  }

 private:
  struct State {
    std::atomic<std::uint64_t> gen{0};
    std::mutex mu;
  };
  std::string dir_, path_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  PendingWork saves_;
};

// ---------------------------------------------------------------------------

class HttpService : public ipc::Service {
 public:
  explicit HttpService(ServiceOptions options) : options_(std::move(options)) {
    table_ = {
        {"fetch", [this](Call c, Reply r) { fetch(std::move(c), std::move(r)); }},
        {"fetch_send", [this](Call c, Reply r) { fetch_send(std::move(c), std::move(r)); }},
        {"fetch_read_body", [this](Call c, Reply r) { fetch_read_body(std::move(c), std::move(r)); }},
        {"fetch_cancel", [this](Call c, Reply r) { fetch_cancel(std::move(c), std::move(r)); }},
        {"fetch_cancel_body", [this](Call c, Reply r) { fetch_cancel_body(std::move(c), std::move(r)); }},
        {"fetch_body_socket", [this](Call c, Reply r) { fetch_body_socket(std::move(c), std::move(r)); }},
    };
  }

  ~HttpService() override {
    body_socket_.reset();
    engine_.reset();
  }

  std::string_view name() const override { return "http"; }
  const ipc::CommandTable& commands() const override { return table_; }

  void init(ipc::Host& host) override {
    host_ = &host;
    cookie_file_.open(host.cache_dir(), *jar_);
    const ipc::ManifestView& m = host.manifest();
    origin_ = m.page_origin.empty() ? std::string(kPageOrigin) : m.page_origin;
    user_agent_ = "velmora-http/" + (m.version.empty() ? std::string(kVersion) : m.version);
    scope_.allow = m.http_allow;
    scope_.deny = m.http_deny;
    EngineOptions eo;
    eo.ca_pem = std::string(compiled_roots());
    if (!options_.extra_root_pem.empty()) eo.ca_pem += "\n" + options_.extra_root_pem;
    eo.jar = jar_;
    eo.cookies_changed = [this] {
      cookie_file_.save(jar_->persistent_json(now_seconds()),
                        [this](std::function<void()> fn) { host_->spawn_write(std::move(fn)); });
    };
    eo.log = log_line;
    report_quick_exit(log_line);
    eo.user_agent = user_agent_;
    engine_ = std::make_unique<Engine>(std::move(eo));
  }

  // Pending sends and bodies are dropped with their connections; the page that
  // waited on them is gone with the window.
  void stop() override {
    if (engine_) engine_->abandon(std::chrono::milliseconds(500));
  }
  void finish(std::chrono::steady_clock::time_point deadline) override { cookie_file_.finish(deadline); }

  std::size_t active_transfers() const { return engine_ ? engine_->active() : 0; }

 private:
  void cancel_exchange(const std::shared_ptr<Exchange>& x) {
    if (engine_) engine_->cancel(x);
  }

  void fetch(Call call, Reply reply) {
    ClientConfig cfg = parse_client_config(call);  // method, headers (throws)
    auto req = std::make_shared<RequestResource>();
    req->cancel = [this](const std::shared_ptr<Exchange>& x) { cancel_exchange(x); };
    std::string scheme = url_scheme(cfg.url);
    if (scheme == "data") {
      auto decoded = decode_data_url(cfg.url);
      if (!decoded) throw ipc::CommandError(decoded.error().message);
      req->data = std::move(decoded).value();
      reply.json(host_->resources(call.webview_id).add(req));
      return;
    }
    if (scheme != "http" && scheme != "https") throw ipc::CommandError(scheme_unsupported(scheme));
    if (!url_scope_allows(scope_, cfg.url)) throw ipc::CommandError(not_in_scope(cfg.url));
    if (cfg.danger) throw ipc::CommandError(std::string(kDangerous));

    RequestSpec& s = req->spec;
    s.method = cfg.method;
    s.url = cfg.url;
    s.headers = std::move(cfg.headers);
    bool has_body = cfg.data && !cfg.data->empty();
    add_request_headers(s.headers, s.method, has_body, origin_, user_agent_);
    if (has_body) s.body = std::move(cfg.data);
    s.connect_timeout_ms = cfg.connect_timeout_ms;
    s.max_redirections = cfg.max_redirections;
    s.http_proxy = choose_proxy(cfg.proxy, "http", [](const char* n) { return std::getenv(n); });
    s.https_proxy = choose_proxy(cfg.proxy, "https", [](const char* n) { return std::getenv(n); });
    reply.json(host_->resources(call.webview_id).add(req));
  }

  void fetch_send(Call call, Reply reply) {
    std::uint32_t rid = ipc::resource_id_arg(call);
    std::uint64_t wv = call.webview_id;
    ipc::ResourceTable& table = host_->resources(wv);
    auto req = table.get_as<RequestResource>(rid);
    if (!req || req->sending) throw ipc::CommandError(ipc::unknown_resource(rid));
    if (req->data) {
      table.take(rid);
      auto body = std::make_shared<BodyResource>();
      body->fixed = std::move(req->data->body);
      ResponseHead head;
      head.status = 200;
      head.headers = {{"content-type", req->data->mime_type}};
      head.url = std::string(kDataUrlPlaceholder);
      body->rid = table.add(body);
      reply.json(head_json(head, body->rid));
      return;
    }
    req->sending = true;
    req->send_reply = reply;
    struct Link {
      std::weak_ptr<BodyResource> body;
    };
    auto link = std::make_shared<Link>();
    std::weak_ptr<RequestResource> weak_req = req;
    ExchangeEvents ev;
    ev.head = [this, wv, rid, weak_req, link](ResponseHead head) {
      host_->post_main([this, wv, rid, weak_req, link, head = std::move(head)] {
        auto r = weak_req.lock();
        ipc::ResourceTable& t = host_->resources(wv);
        if (!r || t.get(rid) != r) {  // cancelled meanwhile
          if (r && r->exchange) cancel_exchange(r->exchange);
          return;
        }
        t.take(rid);
        auto body = std::make_shared<BodyResource>();
        body->exchange = r->exchange;
        body->cancel = [this](const std::shared_ptr<Exchange>& x) { cancel_exchange(x); };
        body->rid = t.add(body);
        link->body = body;
        r->exchange.reset();
        r->send_reply.json(head_json(head, body->rid));
      });
    };
    ev.failed = [this, wv, rid, weak_req](std::string text) {
      host_->post_main([this, wv, rid, weak_req, text = std::move(text)] {
        auto r = weak_req.lock();
        ipc::ResourceTable& t = host_->resources(wv);
        if (!r || t.get(rid) != r) return;
        t.take(rid);
        r->exchange.reset();
        r->send_reply.error(text);
      });
    };
    ev.body = [this, wv, link] {
      host_->post_main([this, wv, link] {
        if (auto b = link->body.lock()) serve(wv, b);
      });
    };
    req->exchange = engine_->start(req->spec, std::move(ev));
  }

  // Answers waiting reads from what the body has (main thread).
  void serve(std::uint64_t wv, const std::shared_ptr<BodyResource>& body) {
    while (!body->waiters.empty() && !body->closed) {
      Result<BodyTake> t = body->take();
      if (!t) {
        auto all = std::move(body->waiters);
        body->waiters.clear();
        for (Reply& w : all) w.error(t.error().message);
        return;
      }
      switch (t->kind) {
        case BodyTake::Kind::Pending:
          return;
        case BodyTake::Kind::Data: {
          t->bytes.push_back(0);
          Reply r = body->waiters.front();
          body->waiters.pop_front();
          r.bytes(std::move(t->bytes));
          break;
        }
        case BodyTake::Kind::End: {
          ipc::ResourceTable& table = host_->resources(wv);
          if (table.get(body->rid) == body) table.take(body->rid);
          body->closed = true;
          body->withdraw();
          Reply r = body->waiters.front();
          body->waiters.pop_front();
          r.bytes({1});
          auto rest = std::move(body->waiters);
          body->waiters.clear();
          for (Reply& w : rest) w.error(ipc::unknown_resource(body->rid));
          return;
        }
      }
    }
  }

  // A read by `reader`: fails while the other kind of reader has the body; the first read of
  // the page takes the body from the socket, which has read none of it.
  void read_body(std::uint64_t wv, std::uint32_t rid, BodyResource::Reader reader, Reply reply) {
    auto body = host_->resources(wv).get_as<BodyResource>(rid);
    if (!body) return reply.error(ipc::unknown_resource(rid));
    if (body->reader != reader && body->reader != BodyResource::Reader::None)
      return reply.error(std::string(kBodyError));
    if (body->reader == BodyResource::Reader::None) {
      body->reader = reader;
      if (reader == BodyResource::Reader::Page) body->withdraw();
    }
    body->waiters.push_back(std::move(reply));
    serve(wv, body);
  }

  void fetch_read_body(Call call, Reply reply) {
    std::uint32_t rid = ipc::resource_id_arg(call);
    if (!host_->resources(call.webview_id).get_as<BodyResource>(rid))
      throw ipc::CommandError(ipc::unknown_resource(rid));
    read_body(call.webview_id, rid, BodyResource::Reader::Page, std::move(reply));
  }

  BodySocket& body_socket() {
    if (!body_socket_) {
      BodySocketLimits limits;
#ifdef VELMORA_HTTP_TEST_HOOKS
      // Benchmarks compare the socket as it was, compressing, in the same run.
      limits.deflate = std::getenv("VELMORA_TEST_BODY_SOCKET_DEFLATE") != nullptr;
#endif
      body_socket_ = std::make_unique<BodySocket>(
          origin_,
          [this](std::uint64_t wv, std::uint32_t id, Reply r) {
            read_body(wv, id, BodyResource::Reader::Socket, std::move(r));
          },
          [this](std::uint64_t wv, std::uint32_t id) {
            if (auto b = host_->resources(wv).get_as<BodyResource>(id)) b->broken();
          },
          limits);
    }
    return *body_socket_;
  }

  // A loopback WebSocket that streams a body nothing has read yet (body_socket.h); the socket's
  // reads go through the same path as fetch_read_body. One offer per body.
  void fetch_body_socket(Call call, Reply reply) {
    std::uint32_t rid = ipc::resource_id_arg(call);
    std::uint64_t wv = call.webview_id;
    auto body = host_->resources(wv).get_as<BodyResource>(rid);
    if (!body) throw ipc::CommandError(ipc::unknown_resource(rid));
    if (body->reader != BodyResource::Reader::None) throw ipc::CommandError("body socket: the body is read already");
    Result<BodyOffer> offer = body_socket().offer(wv, rid);
    if (!offer) throw ipc::CommandError(offer.error().message);
    body->withdraw_offer = [this, wv, rid] {
      if (body_socket_) body_socket_->withdraw(wv, rid);
    };
    reply.json(Json{{"url", offer->url}, {"token", offer->token}});
  }

  void fetch_cancel(Call call, Reply reply) {
    std::uint32_t rid = ipc::resource_id_arg(call);
    ipc::ResourceTable& table = host_->resources(call.webview_id);
    auto req = table.get_as<RequestResource>(rid);
    if (!req) throw ipc::CommandError(ipc::unknown_resource(rid));
    table.take(rid);
    if (req->exchange) cancel_exchange(req->exchange);
    req->exchange.reset();
    if (req->sending) req->send_reply.error(std::string(kCanceled));
    reply.json(nullptr);
  }

  void fetch_cancel_body(Call call, Reply reply) {
    std::uint32_t rid = ipc::resource_id_arg(call);
    ipc::ResourceTable& table = host_->resources(call.webview_id);
    if (!table.get_as<BodyResource>(rid)) throw ipc::CommandError(ipc::unknown_resource(rid));
    table.close(rid);
    reply.json(nullptr);
  }

  ServiceOptions options_;
  ipc::CommandTable table_;
  ipc::Host* host_ = nullptr;
  std::shared_ptr<CookieJar> jar_ = std::make_shared<CookieJar>();
  CookieFile cookie_file_;
  std::string origin_, user_agent_;
  UrlScope scope_;  // of plugin:http|fetch
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<BodySocket> body_socket_;
};

}  // namespace

#ifdef VELMORA_HTTP_TEST_HOOKS
std::unique_ptr<ipc::Service> make_service_for_tests(ServiceOptions options) {
  return std::make_unique<HttpService>(std::move(options));
}
std::size_t active_transfers(const ipc::Service& s) { return static_cast<const HttpService&>(s).active_transfers(); }
#endif

}  // namespace http

std::unique_ptr<ipc::Service> make_http_service() {
  return std::make_unique<http::HttpService>(http::ServiceOptions{});
}

}  // namespace velmora
