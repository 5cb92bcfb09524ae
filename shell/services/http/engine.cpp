/*
 * Runs HTTP transfers on one network thread that drives a libcurl multi handle. Other threads post
 * Start, Cancel and Resume commands and take buffered bytes; the network thread carries the
 * commands out and reports through the exchange's callbacks. Each redirect step is a hop with its
 * own easy handle: on_header gathers the headers, header_block_done follows, fails or announces
 * the response, on_write buffers the body and Exchange::take hands it out. Exchange::mu_ guards
 * that buffer, and its fill level pauses and resumes the transfer.
 */
#include "engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "core/curl_quick_exit.h"
#include "core/text.h"
#include "redact.h"
#include "redirect.h"

namespace velmora::http {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using EasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

using text::lower;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string sending_error(const std::string& url) { return "error sending request for url (" + url + ")"; }
std::string redirect_error(const std::string& url) { return "error following redirect for url (" + url + ")"; }
std::string body_error(const std::string& url) { return "request or response body error for url (" + url + ")"; }

// An absent part and a failed read both come back as an empty string. curl allocates the text, so
// `owned` frees it after the copy.
std::string get_part(CURLU* u, CURLUPart part) {
  char* s = nullptr;
  if (curl_url_get(u, part, &s, 0) != CURLUE_OK || !s) return {};
  CurlStr owned(s);
  return std::string(s);
}

// libcurl's global set-up belongs to the process, not to one engine, so several engines share this
// flag.
std::once_flag g_curl_init;

}  // namespace

Result<UrlParts> split_url(const std::string& url) {
  UrlPtr u(curl_url());
  if (!u) return velmora::fail("no memory for a URL");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return velmora::fail(std::string("not a URL: ") + curl_url_strerror(rc));
  std::string scheme = lower(get_part(u.get(), CURLUPART_SCHEME));
  std::string host = lower(get_part(u.get(), CURLUPART_HOST));
  std::string port = get_part(u.get(), CURLUPART_PORT);
  std::string path = get_part(u.get(), CURLUPART_PATH);
  if (host.empty()) return velmora::fail("a URL without a host");
  UrlParts out;
  out.cookie.secure = scheme == "https";
  out.cookie.host = host;
  out.cookie.path = path.empty() ? "/" : path;
  out.origin = scheme + "://" + host + (port.empty() ? "" : ":" + port);
  return out;
}

Result<std::string> resolve_url(const std::string& base, const std::string& location) {
  UrlPtr u(curl_url());
  if (!u) return velmora::fail("no memory for a URL");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return velmora::fail(std::string("not a URL: ") + curl_url_strerror(rc));
  // Setting a URL on a handle that already holds one resolves it as a reference: base path "/x/y"
  // with "z" gives "/x/z", and an absolute location replaces the base.
  if (CURLUcode rc =
          curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
      rc != CURLUE_OK)
    return velmora::fail(std::string("not a URL reference: ") + curl_url_strerror(rc));
  // A fragment stays with the browser side of a URL, never on the wire.
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  std::string out = get_part(u.get(), CURLUPART_URL);
  if (out.empty()) return velmora::fail("the resolved URL has no text");
  return out;
}

ProxyChoice choose_proxy(const std::optional<ProxyConfig>& cfg, const std::string& scheme,
                         const std::function<const char*(const char*)>& getenv_fn) {
  ProxyChoice out;
  // A given configuration shuts the environment out completely, even if it names no proxy for this
  // scheme.
  if (cfg) {
    const std::optional<ProxySpec>& own = scheme == "https" ? cfg->https : cfg->http;
    // The scheme's own entry wins as a whole; its missing fields are not filled in from `all`.
    const std::optional<ProxySpec>& spec = own ? own : cfg->all;
    if (spec) {
      out.url = spec->url;
      out.basic_auth = spec->basic_auth;
      if (spec->no_proxy) out.no_proxy = *spec->no_proxy;
    }
    return out;
  }
  // Takes the first name that is set and not empty, so an empty lower-case variable lets the
  // upper-case one decide.
  auto env = [&](const char* lower_name, const char* upper_name) -> std::string {
    for (const char* n : {lower_name, upper_name}) {
      const char* v = getenv_fn(n);
      if (v && *v) return v;
    }
    return {};
  };
  out.url = scheme == "https" ? env("https_proxy", "HTTPS_PROXY") : env("http_proxy", "HTTP_PROXY");
  if (out.url.empty()) out.url = env("all_proxy", "ALL_PROXY");
  out.no_proxy = env("no_proxy", "NO_PROXY");
  return out;
}

// ---------------------------------------------------------------------------

struct Exchange::Hop {
  // Reset by finish_hop() once the handle has left the multi handle; an empty pointer means there
  // is nothing to remove.
  EasyPtr easy;
  // curl keeps a pointer to this list without copying it, so it has to outlive the transfer.
  SlistPtr headers;
  // Owns the request while the transfer runs; curl reads the body straight from here, so it must
  // not change before the handle is gone.
  HopRequest req;
  char errbuf[CURL_ERROR_SIZE] = {};
  // response being read
  long status = 0;
  std::vector<std::pair<std::string, std::string>> raw;  // lower-case name, raw value bytes
  bool redirect = false;                                 // this hop was stopped to follow its Location
  std::string next_url;
  bool failed = false;  // a failure was already reported for this hop
};

// The multi handle, the easy handles and live_ belong to the network thread while it runs. Other
// threads reach it through post(), refuse_work() and the two ways of ending, with
// curl_multi_wakeup as the one curl call made on the running multi handle from outside.
class EngineCore : public std::enable_shared_from_this<EngineCore> {
 public:
  explicit EngineCore(EngineOptions o) : opts_(std::move(o)) {
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    // Started last, when multi_ is set and every member the thread reads has been constructed.
    thread_ = std::thread([this] { run(); });
  }

  ~EngineCore() { stop(); }

  void stop() {
    // Already joined or detached, by an earlier stop() or by abandon(): nothing is left to end.
    if (!thread_.joinable()) return;
    refuse_work();
    // The join has to come before the cleanup, because the thread uses the multi handle up to its
    // last step.
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  // The program is ending: the network thread drops every transfer (their
  // connections close) and ends; waits for that at most `limit`, and never
  // for the network itself.
  void abandon(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return;
    refuse_work();
    std::unique_lock lk(ended_mu_);
    if (ended_cv_.wait_for(lk, limit, [this] { return ended_; })) {
      lk.unlock();
      thread_.join();
      curl_multi_cleanup(multi_);
    } else {
      // The detached thread may still be using the multi handle, so it is not cleaned up here.
      thread_.detach();
    }
  }

  enum class Op { Start, Cancel, Resume };
  // Work posted once the engine stops is dropped: the multi handle may be gone by then (a body
  // released after abandon() cancels its exchange).
  void post(Op op, std::shared_ptr<Exchange> x) {
    // The wakeup stays under the lock together with the stopping_ check. refuse_work() takes the
    // same lock before any cleanup, so the handle still exists here.
    std::lock_guard lk(qmu_);
    if (stopping_) return;
    queue_.push_back({op, std::move(x)});
    curl_multi_wakeup(multi_);
  }

  std::size_t active() const { return active_.load(); }
  const EngineOptions& opts() const { return opts_; }

 private:
  // Ends the network thread's loop; no post() reaches the multi handle after this.
  void refuse_work() {
    std::lock_guard lk(qmu_);
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }

  struct Cmd {
    Op op;
    std::shared_ptr<Exchange> x;
  };

  // One round applies the posted commands, lets curl work, handles finished transfers and then
  // sends body notifications. Commands go before curl_multi_perform so that a new hop starts in
  // the same round.
  void run() {
    while (!stopping_) {
      int numfds = 0;
      // Returns early on socket activity or a wakeup; a wakeup sent before the call still ends it,
      // so a command posted between rounds is not left waiting.
      curl_multi_poll(multi_, nullptr, 0, 1000, &numfds);
      std::vector<Cmd> cmds;
      {
        std::lock_guard lk(qmu_);
        // Swapped out so that the commands run without qmu_ held, and callbacks made from them can
        // post again.
        cmds.swap(queue_);
      }
      for (Cmd& c : cmds) {
        switch (c.op) {
          case Op::Start:
            start_hop(c.x);
            break;
          case Op::Cancel:
            cancel(c.x);
            break;
          case Op::Resume:
            resume(c.x);
            break;
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      // The handle and the result are passed on by value, since curl's message is no longer valid
      // once done() removes the handle.
      while (CURLMsg* m = curl_multi_info_read(multi_, &left))
        if (m->msg == CURLMSG_DONE) done(m->easy_handle, m->data.result);
      flush_notifications();
    }
    // Easy handles must leave the multi handle before it is cleaned up. The exchanges are marked
    // finished without any callback.
    for (auto& [easy, x] : live_) {
      curl_multi_remove_handle(multi_, easy);
      x->finished_ = true;
      if (x->hop_) x->hop_->easy.reset();
    }
    live_.clear();
    active_ = 0;
    std::lock_guard lk(ended_mu_);
    ended_ = true;
    ended_cv_.notify_all();
  }

  void flush_notifications() {
    // Runs after curl has returned and with no exchange lock held, so a body callback may call
    // take() directly.
    auto list = std::move(notify_);
    notify_.clear();
    for (auto& x : list)
      if (x->events_.body) x->events_.body();
  }

  void log(const std::string& line) {
    if (opts_.log) opts_.log(line);
  }

  // Ends an exchange whose head was not delivered; later failures reach the reader through
  // transfer_. Inside this class the name hides the namespace's fail(), hence the qualified calls.
  void fail(const std::shared_ptr<Exchange>& x, std::string text) {
    x->finished_ = true;
    if (x->events_.failed) x->events_.failed(std::move(text));
  }

  // Starts the first request or the next redirect step. An exchange that was cancelled or has
  // failed gets no further hop.
  void start_hop(const std::shared_ptr<Exchange>& x) {
    if (x->finished_) return;
    auto hop = std::make_unique<Exchange::Hop>();
    if (x->hop_) {  // a redirect: derive from the previous hop
      Exchange::Hop& prev = *x->hop_;
      // The new request has to be derived before finish_hop() and the assignment below, which
      // destroys the previous hop and `prev` with it.
      hop->req = redirected_request(prev.req, prev.status, prev.next_url);
      finish_hop(x);
    } else {
      hop->req = {x->spec_.url, x->spec_.method, x->spec_.headers, x->spec_.body};
    }
    x->hop_ = std::move(hop);
    Exchange::Hop& h = *x->hop_;
    const HopRequest& req = h.req;

    auto parts = split_url(req.url);
    h.easy.reset(curl_easy_init());
    CURL* e = h.easy.get();
    if (!e || !parts) {
      fail(x, sending_error(req.url));
      return;
    }
    const CookieUrl& cu = parts->cookie;

    // Header lines: the request's own, then accept and the jar's cookies.
    curl_slist* list = nullptr;
    auto add = [&](const std::string& name, const std::string& value) {
      // curl reads "name:" without a value as an order to leave the header out; "name;" sends it
      // empty.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    };
    bool has_accept = false, has_ctype = false;
    for (const auto& [n, v] : req.headers) {
      std::string ln = lower(n);
      has_accept |= ln == "accept";
      has_ctype |= ln == "content-type";
      add(n, v);
    }
    if (!has_accept) add("accept", "*/*");
    std::string cookie = opts_.jar ? opts_.jar->header_for(cu, now_seconds()) : std::string();
    if (!cookie.empty()) add("cookie", cookie);
    if (!has_ctype) list = curl_slist_append(list, "Content-Type:");  // no form default for bodies
    // Suppresses the "Expect: 100-continue" that curl may add for larger bodies.
    list = curl_slist_append(list, "Expect:");
    // Ownership passes to the hop only now, because appending may return a new head pointer.
    h.headers.reset(list);

    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, x.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A hop that ends while its name lookup still runs (cancelled, or past its
    // connect limit) must not wait for that lookup: without this, removing the
    // handle joins curl's resolver thread, and this one thread, every other
    // transfer with it, stalls for as long as the lookup hangs (5-30 s against a
    // DNS server that drops the queries). The lookup thread is left to end on
    // its own and frees what it holds then. A libcurl without it was named at start-up.
    if (!set_quick_exit(e) && opts_.log) report_quick_exit(opts_.log);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by hand in header_block_done(), which stores the cookies of every
    // step and builds a fresh request for the next.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // With the next option, gives each hop a connection of its own, closed when the hop ends.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The body arrives with its content encoding intact, matching the headers passed on.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Keeps a proxy's answer to CONNECT away from on_header, which would take it for the response
    // itself.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    // Only the connect phase is limited, and only when the page asked.
    long connect_ms = x->spec_.connect_timeout_ms.value_or(0);
    // Zero would select curl's default limit of 300 seconds, so "no limit" is written as the
    // largest 32-bit value, about 24.8 days.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms > 0 ? connect_ms : 0x7fffffffL);
    // TLS 1.2 or newer, trusting the compiled-in roots only.
    curl_blob blob{const_cast<char*>(opts_.ca_pem.data()), opts_.ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // NOCOPY leaves the PEM text in opts_, which must stay unchanged while handles use it. The
    // null paths below drop the locations built into libcurl.
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Proxy, decided when the request was prepared.
    const ProxyChoice& p = cu.secure ? x->spec_.https_proxy : x->spec_.http_proxy;
    // An empty string turns proxying off; leaving the option unset would let curl consult the
    // environment itself. The same goes for the empty exception list.
    curl_easy_setopt(e, CURLOPT_PROXY, p.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, p.no_proxy.c_str());
    if (p.basic_auth) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, p.basic_auth->first.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, p.basic_auth->second.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Method and body.
    if (req.method == "HEAD") {
      // Using a custom method name for HEAD would leave curl waiting for a body that does not
      // come.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method == "GET" && !req.body) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (req.body || req.method == "POST" || req.method == "PUT") {
        static const char empty = 0;
        // An empty body still needs a non-null pointer, or curl would ask a read callback for the
        // data. The explicit size also lets a body contain zero bytes.
        const char* data = req.body && !req.body->empty() ? reinterpret_cast<const char*>(req.body->data()) : &empty;
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
      }
      // POSTFIELDS has made this a POST; the custom name changes only the verb, as for PUT with a
      // body.
      if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &EngineCore::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, x.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &EngineCore::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, x.get());

    // Keeps the exchange alive while curl holds the raw pointers set above.
    live_[e] = x;
    active_ = live_.size();
    curl_multi_add_handle(multi_, e);
  }

  // Harmless to call twice, since a hop without an easy handle is left alone. The handle leaves
  // the multi handle before it is freed.
  void finish_hop(const std::shared_ptr<Exchange>& x) {
    if (!x->hop_ || !x->hop_->easy) return;
    CURL* e = x->hop_->easy.get();
    curl_multi_remove_handle(multi_, e);
    live_.erase(e);
    active_ = live_.size();
    x->hop_->easy.reset();
  }

  void cancel(const std::shared_ptr<Exchange>& x) {
    x->finished_ = true;
    finish_hop(x);
    // Locked because a reader may be inside take() at this moment. Clearing want_notify_ keeps a
    // cancelled exchange from being queued for a later body notification.
    std::lock_guard lk(x->mu_);
    x->chunks_.clear();
    x->buffered_ = 0;
    x->want_notify_ = false;
  }

  void resume(const std::shared_ptr<Exchange>& x) {
    {
      std::lock_guard lk(x->mu_);
      x->resume_queued_ = false;
      if (!x->paused_) return;
      x->paused_ = false;
    }
    // curl may deliver the held-back data from within this call, and on_write locks mu_, so the
    // lock above has to be released first.
    if (x->hop_ && x->hop_->easy && !x->finished_) curl_easy_pause(x->hop_->easy.get(), CURLPAUSE_CONT);
  }

  void done(CURL* e, CURLcode code) {
    auto it = live_.find(e);
    if (it == live_.end()) return;
    // A copy, because finish_hop() erases the map entry that may hold the last reference.
    std::shared_ptr<Exchange> x = it->second;
    Exchange::Hop& h = *x->hop_;
    // Stopping a hop from its header callback surfaces here as a curl error, so the redirect flag
    // is checked before the result code.
    if (h.redirect && !h.failed) {
      start_hop(x);  // removes the finished hop first
      return;
    }
    if (!x->head_sent_) {
      // header_block_done() may have reported its own failure already; the callback must not get a
      // second one.
      if (!h.failed) {
        log("request failed: " + h.req.method + " " + redact_url(h.req.url) + ": " + curl_easy_strerror(code) +
            (h.errbuf[0] ? std::string(" (") + h.errbuf + ")" : std::string()));
        fail(x, sending_error(h.req.url));
      }
      finish_hop(x);
      return;
    }
    {
      // The head is out, so the outcome is left for take() to report after the bytes still
      // buffered.
      std::lock_guard lk(x->mu_);
      if (code == CURLE_OK) {
        x->ended_ = true;
      } else {
        x->transfer_ = velmora::fail(body_error(h.req.url));
      }
      if (x->want_notify_) {
        x->want_notify_ = false;
        notify_.push_back(x);
      }
    }
    if (code != CURLE_OK)
      log("body failed: " + h.req.method + " " + redact_url(h.req.url) + ": " + curl_easy_strerror(code));
    x->finished_ = true;
    finish_hop(x);
  }

  // Returns false to stop the hop.
  bool header_block_done(Exchange* xp) {
    Exchange::Hop& h = *xp->hop_;
    // Interim responses such as 103 are dropped and the real one is awaited. 101 counts as final,
    // since no further HTTP response follows it.
    if (h.status >= 100 && h.status < 200 && h.status != 101) {
      h.raw.clear();
      return true;
    }
    std::shared_ptr<Exchange> x = xp->shared_from_this();
    // Cookies of every response on the way.
    bool set_cookie = false;
    auto parts = split_url(h.req.url);  // it parsed when the hop started
    for (const auto& [n, v] : h.raw) {
      if (n != "set-cookie") continue;
      set_cookie = true;
      if (opts_.jar && parts && text::is_valid_utf8(v)) opts_.jar->store(v, parts->cookie, now_seconds());
    }
    if (set_cookie && opts_.cookies_changed) opts_.cookies_changed();

    std::optional<std::string_view> location;
    // With several Location headers the last one counts.
    for (const auto& [n, v] : h.raw)
      if (n == "location") location = v;
    RedirectDecision step = decide_redirect(h.status, location, h.req.url, x->redirects_, x->spec_.max_redirections);
    if (step.kind == RedirectDecision::Kind::Fail) {
      h.failed = true;
      fail(x, redirect_error(h.req.url));
      return false;
    }
    if (step.kind == RedirectDecision::Kind::Follow) {
      ++x->redirects_;
      h.redirect = true;
      h.next_url = std::move(step.next_url);
      // Makes on_header return 0, so curl breaks the transfer off; done() then sees the flag and
      // starts the next hop.
      return false;
    }
    // The final head.
    for (const auto& [n, v] : h.raw) {
      if (auto checked = text::check_utf8(v); !checked) {
        h.failed = true;
        fail(x, checked.error().message);
        return false;
      }
    }
    ResponseHead head;
    head.status = h.status;
    head.headers = group_headers(h.raw);
    head.url = h.req.url;
    // From here on, on_write keeps the body and on_header ignores trailers.
    x->head_sent_ = true;
    if (x->events_.head) x->events_.head(std::move(head));
    return true;
  }

  // curl calls this once for each header line. Returning anything but the full length aborts the
  // transfer.
  static size_t on_header(char* buf, size_t size, size_t n, void* ud) {
    auto* x = static_cast<Exchange*>(ud);
    size_t len = size * n;
    std::string_view line(buf, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    Exchange::Hop& h = *x->hop_;
    auto core = x->core_.lock();
    if (!core) return 0;
    if (x->head_sent_) return len;  // trailers
    if (line.starts_with("HTTP/")) {
      // Each status line opens a new block. In "HTTP/1.1 200 OK" the digits after the first space
      // build up 2, 20, 200.
      h.raw.clear();
      std::size_t sp = line.find(' ');
      h.status = 0;
      if (sp != std::string_view::npos)
        for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
          h.status = h.status * 10 + (line[i] - '0');
      return len;
    }
    if (line.empty()) return core->header_block_done(x) ? len : 0;
    if (line.front() == ' ' || line.front() == '\t') {  // obsolete line folding
      // A continuation is joined to the previous value with a single space; without a previous
      // header it is dropped.
      if (!h.raw.empty()) {
        std::string_view v = line;
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        h.raw.back().second += " ";
        h.raw.back().second += v;
      }
      return len;
    }
    std::size_t colon = line.find(':');
    // A malformed line is passed over without failing the response.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return len;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    h.raw.emplace_back(lower(line.substr(0, colon)), std::string(v));
    return len;
  }

  static size_t on_write(char* buf, size_t size, size_t n, void* ud) {
    auto* x = static_cast<Exchange*>(ud);
    size_t len = size * n;
    if (!x->head_sent_ || x->finished_) return len;  // a redirect hop's body
    auto core = x->core_.lock();
    if (!core) return 0;
    std::lock_guard lk(x->mu_);
    // Checked before any byte is taken, because curl delivers the same data again after a pause.
    // The buffer can therefore pass kHighWater by at most one write.
    if (x->buffered_ >= kHighWater) {
      x->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(buf);
    std::size_t left = len;
    while (left > 0) {
      // Blocks fill to one byte short of their capacity, so the reader can append a byte without
      // reallocating. New blocks double in size up to kMaxChunk, keeping small bodies small.
      if (x->chunks_.empty() || x->chunks_.back().size() >= x->chunks_.back().capacity() - 1) {
        std::vector<std::uint8_t> block;
        block.reserve(x->next_capacity_ + 1);  // + the flag byte of the reply
        x->next_capacity_ = std::min(x->next_capacity_ * 2, kMaxChunk);
        x->chunks_.push_back(std::move(block));
      }
      auto& back = x->chunks_.back();
      std::size_t n = std::min(left, back.capacity() - 1 - back.size());
      back.insert(back.end(), p, p + n);
      p += n;
      left -= n;
    }
    x->buffered_ += len;
    if (x->want_notify_) {
      x->want_notify_ = false;
      // Only queued here, since mu_ is held and the callback may want it; flush_notifications()
      // makes the call.
      core->notify_.push_back(x->shared_from_this());
    }
    return len;
  }

  EngineOptions opts_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  // Written under qmu_ for post(), and atomic because run() reads it without that lock.
  std::atomic<bool> stopping_{false};
  std::mutex ended_mu_;
  std::condition_variable ended_cv_;
  bool ended_ = false;  // the network thread has left its loop
  std::mutex qmu_;
  std::vector<Cmd> queue_;
  std::map<CURL*, std::shared_ptr<Exchange>> live_;  // network thread only
  // Mirrors live_.size(), so other threads can read the count without touching the map.
  std::atomic<std::size_t> active_{0};
  std::vector<std::shared_ptr<Exchange>> notify_;  // network thread only
};

// ---------------------------------------------------------------------------

Exchange::Exchange(RequestSpec spec, ExchangeEvents events, std::weak_ptr<EngineCore> core)
    : spec_(std::move(spec)), events_(std::move(events)), core_(std::move(core)) {}

Exchange::~Exchange() = default;

// Buffered bytes come first, then a failure, then the end, so nothing received before an error is
// lost.
Result<BodyTake> Exchange::take(std::size_t max) {
  BodyTake out;
  Status failed;
  bool resume = false;
  {
    std::lock_guard lk(mu_);
    if (buffered_ > 0) {
      out.kind = BodyTake::Kind::Data;
      std::size_t n;
      // Small front blocks are merged instead: with max 100 and blocks of 30, 40 and 50, the first
      // two are copied and the third stays. The front block is below max / 2 there, so at least
      // one always fits.
      if (chunks_.size() == 1 || chunks_.front().size() >= max / 2) {
        // Hand the front block over as it is: no copy.
        out.bytes = std::move(chunks_.front());
        chunks_.pop_front();
        n = out.bytes.size();
      } else {
        n = 0;
        out.bytes.reserve(std::min(max, buffered_) + 1);
        while (!chunks_.empty() && n + chunks_.front().size() <= max) {
          out.bytes.insert(out.bytes.end(), chunks_.front().begin(), chunks_.front().end());
          n += chunks_.front().size();
          chunks_.pop_front();
        }
      }
      buffered_ -= n;
      // Waiting for kLowWater avoids a pause and resume for every read, and resume_queued_ keeps
      // it to one command at a time.
      if (paused_ && !resume_queued_ && buffered_ <= kLowWater) resume = resume_queued_ = true;
    } else if (!transfer_) {
      failed = transfer_;
    } else if (ended_) {
      out.kind = BodyTake::Kind::End;
    } else {
      out.kind = BodyTake::Kind::Pending;
      // Set under the same lock as the emptiness check, so a write cannot slip in between
      // unnoticed. It asks for a single notification; each Pending result renews it.
      want_notify_ = true;
      if (paused_ && !resume_queued_) resume = resume_queued_ = true;
    }
  }
  // Posted after mu_ is released, so the two locks are not nested. If the engine is gone, there is
  // nothing to resume.
  if (resume)
    if (auto core = core_.lock()) core->post(EngineCore::Op::Resume, shared_from_this());
  if (!failed) return failed.error();
  return out;
}

std::size_t Exchange::buffered() const {
  std::lock_guard lk(mu_);
  return buffered_;
}

Engine::Engine(EngineOptions options) : core_(std::make_shared<EngineCore>(std::move(options))) {}

// Stops explicitly, because another thread inside take() may briefly hold the core and delay its
// destructor.
Engine::~Engine() { core_->stop(); }

std::shared_ptr<Exchange> Engine::start(RequestSpec spec, ExchangeEvents events) {
  auto x = std::make_shared<Exchange>(std::move(spec), std::move(events), core_);
  core_->post(EngineCore::Op::Start, x);
  return x;
}

void Engine::cancel(const std::shared_ptr<Exchange>& x) { core_->post(EngineCore::Op::Cancel, x); }

void Engine::abandon(std::chrono::milliseconds limit) { core_->abandon(limit); }

std::size_t Engine::active() const { return core_->active(); }

}  // namespace velmora::http
