/*
 * Runs one blocking GET on a fresh curl handle and hands the response to the caller's two
 * callbacks. fetch sets the options and performs the transfer; curl then calls on_write, which has
 * Transfer report the head before the first chunk goes out. A response without a body gets its
 * head reported after the transfer. Transfer's two flags let fetch tell a stop asked for by a
 * callback from a failure, and a failure before the head from one after it. g_stopping is shared
 * by all fetches and is not cleared once set.
 */
#include "services/updater/fetch.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "core/curl_quick_exit.h"
#include "core/text.h"

namespace velmora::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  CURL* curl = nullptr;
  const OnHead* on_head = nullptr;
  const OnChunk* on_chunk = nullptr;
  bool head_sent = false;
  bool stopped = false;  // a callback asked to stop

  // Reports the head once and answers whether to go on; later calls skip the callback. curl gives
  // a length of -1 when it knows none, which becomes an empty optional.
  bool send_head() {
    if (head_sent) return !stopped;
    head_sent = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t len = -1;
    std::optional<std::uint64_t> length;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
      length = static_cast<std::uint64_t>(len);
    if (!(*on_head)(status, length)) stopped = true;
    return !stopped;
  }
};

// Any return other than `n` makes curl abort with a write error; `stopped` records that a callback
// wanted it.
size_t on_write(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (!t->send_head()) return 0;
  // For an empty piece 0 is its full size, so curl takes this as success and on_chunk is not
  // called.
  if (n == 0) return 0;
  if (!(*t->on_chunk)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

std::atomic<bool> g_stopping{false};

// curl calls this about once a second while a transfer waits, and on every
// piece it moves: a non-zero answer aborts the transfer.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_stopping.load() ? 1 : 0; }

bool has_header(const HeaderList& h, const char* name) {
  for (const auto& [k, v] : h)
    if (text::iequals(k, name)) return true;
  return false;
}

}  // namespace

Status fetch(const FetchRequest& req, const OnHead& on_head, const OnChunk& on_chunk) {
  static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)inited;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  const std::string not_sent = "error sending request for url (" + req.url + ")";
  if (!curl) return fail(not_sent);
  CURL* c = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // release comes first because appending to an existing list returns the same head, and a plain
    // reset would free the list just extended.
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  if (!has_header(req.headers, "accept")) add("accept: " + req.accept);
  // curl sends a header with an empty value only when it is written `name;`, since `name:` means
  // to leave the header out.
  for (const auto& [k, v] : req.headers) add(v.empty() ? k + ";" : k + ": " + v);

  Transfer t;
  t.curl = c;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects need their own limit, so that one cannot lead to another scheme such as file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.empty() ? nullptr : req.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CAPATH, req.ca_dir.empty() ? nullptr : req.ca_dir.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Proxy settings come from the caller; curl must not consult the environment itself.
  curl_easy_setopt(c, CURLOPT_PROXY, req.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, req.no_proxy.c_str());
  if (req.timeout_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, *req.timeout_ms);
  if (req.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (req.low_speed_bytes > 0 && req.low_speed_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, req.low_speed_seconds);
  }
  // A transfer that ends during its name lookup does not wait for the lookup; a libcurl
  // without the option was named at start-up, and the transfer goes on without it.
  (void)set_quick_exit(c);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  // A fetch started after stop_fetches ends here without connecting.
  if (g_stopping.load()) return fail(not_sent);

  CURLcode rc = curl_easy_perform(c);
  // Comes before the look at rc, because a callback's stop returns as a curl error too. An HTTP
  // error status is no failure here: a 404 reaches on_head like a 200.
  if (t.stopped) return {};
  if (rc != CURLE_OK) return fail(t.head_sent ? std::string("error reading a body from connection") : not_sent);
  t.send_head();  // a response without a body
  return {};
}

void stop_fetches() { g_stopping = true; }

}  // namespace velmora::updater
