// See body_socket.h. Runs on the main thread, the GLib main context the shell's loop runs.
#include "body_socket.h"

#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/main_thread_check.h"
#include "glib/owned.h"

namespace velmora::http {

namespace {

using glib::GPtr;

constexpr std::size_t kTokenBytes = 32;
constexpr std::string_view kPath = "/body";
constexpr std::string_view kTokenQuery = "token=";
// The page's first message once its socket has opened; nothing of the body is read before it.
constexpr std::string_view kStart = "start";
constexpr std::string_view kAck = "1";
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

Result<std::string> random_token() {
  if (sodium_init() < 0) return fail("body socket: no random source");
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[kTokenBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, kTokenBytes * 2);
}

struct Body {
  std::uint64_t webview = 0;
  std::uint32_t rid = 0;
  bool operator==(const Body&) const = default;
};

// A GLib timeout that goes with its owner.
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { stop(); }
  void start(std::chrono::milliseconds after, GSourceFunc fn, gpointer data) {
    stop();
    id_ = g_timeout_add(static_cast<guint>(after.count()), fn, data);
  }
  void stop() {
    if (id_) g_source_remove(id_);
    id_ = 0;
  }
  // Called from the timeout itself, which ends by returning G_SOURCE_REMOVE.
  void fired() { id_ = 0; }

 private:
  guint id_ = 0;
};

// The request line and headers of an upgrade the endpoint admits, but for the token: a GET of
// the path that asks for a WebSocket, carries no body and comes from the page's origin.
bool admissible(SoupServerMessage* msg, const std::string& origin) {
  if (std::strcmp(soup_server_message_get_method(msg), SOUP_METHOD_GET) != 0) return false;
  GUri* uri = soup_server_message_get_uri(msg);
  if (!uri || g_uri_get_path(uri) != kPath) return false;
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  if (soup_message_headers_get_one(h, "Transfer-Encoding")) return false;
  if (soup_message_headers_get_one(h, "Content-Length") && soup_message_headers_get_content_length(h) != 0)
    return false;
  if (!soup_message_headers_header_contains(h, "Upgrade", "websocket")) return false;
  // A repeated Origin reads as the values joined, which is never the page's.
  const char* from = soup_message_headers_get_list(h, "Origin");
  return from != nullptr && origin == from;
}

// The token of the query "token=<64 hex digits>", or an empty view.
std::string_view query_token(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  if (!query) return {};
  std::string_view q(query);
  if (!q.starts_with(kTokenQuery) || q.size() != kTokenQuery.size() + kTokenBytes * 2) return {};
  return q.substr(kTokenQuery.size());
}

}  // namespace

struct BodySocket::Impl {
  struct Offer {
    std::string token;
    Body body;
  };

  // A connection before its upgrade. The socket is held so that closing it never touches a
  // message libsoup has let go: a shut-down socket reads as the client's end, which libsoup
  // cleans up after as usual.
  struct Pending {
    Impl* owner = nullptr;
    SoupServerMessage* msg = nullptr;  // referenced
    GPtr<GSocket> socket;
    std::uint64_t seq = 0;
    std::optional<Body> claim;  // its token was good: the upgrade is under way
    bool upgrading = false;     // the 101 went out, the connection is the WebSocket's now
    gulong on_headers = 0, on_disconnected = 0, on_finished = 0;
    Timer deadline;
  };

  // One admitted connection streaming one body.
  struct Stream {
    Impl* owner = nullptr;
    SoupWebsocketConnection* conn = nullptr;
    Body body;
    int in_flight = 0;
    bool started = false;  // the page said "start": the body is this connection's
    bool reading = false;  // a read is out
    bool pumping = false;
    bool finished = false;  // end or failure sent
    gulong on_message = 0, on_closed = 0;
    Timer deadline;  // until "start"
  };

  std::string origin;
  Read read;
  Broken broken;
  BodySocketLimits limits;
  SoupServer* server = nullptr;
  std::string url;
  std::vector<Offer> offered;  // each admits one connection
  std::map<SoupServerMessage*, std::unique_ptr<Pending>> pending;
  std::map<Stream*, std::shared_ptr<Stream>> streams;
  std::uint64_t next_seq = 0;

  ~Impl() {
    // The service goes: no callback into it any more.
    while (!pending.empty()) forget(pending.begin()->second.get(), true);
    while (!streams.empty()) drop(streams.begin()->first, true, false);
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
  }

  Status listen() {
    if (server) return {};
    server = soup_server_new("server-header", nullptr, nullptr);
    if (!limits.deflate) soup_server_remove_websocket_extension(server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::string text = error ? error->message : "listen failed";
      if (error) g_error_free(error);
      g_object_unref(server);
      server = nullptr;
      return fail("body socket: " + text);
    }
    GSList* uris = soup_server_get_uris(server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    url = "ws://127.0.0.1:" + std::to_string(port) + std::string(kPath);
    g_signal_connect(server, "request-started", G_CALLBACK(&Impl::on_started), this);
    soup_server_add_websocket_handler(server, std::string(kPath).c_str(), nullptr, nullptr, &Impl::on_upgrade, this,
                                      nullptr);
    return {};
  }

  std::size_t open() const { return pending.size() + streams.size(); }

  // A new connection (libsoup makes a message for it before reading a byte). Past the cap, the
  // oldest connection that holds no spent token makes room; with none, this one is closed.
  static void on_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    if (self->open() >= self->limits.connections) {
      Pending* oldest = nullptr;
      for (auto& [m, p] : self->pending)
        if (!p->claim && (!oldest || p->seq < oldest->seq)) oldest = p.get();
      if (!oldest) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return;
      }
      self->forget(oldest, true);
    }
    auto p = std::make_unique<Pending>();
    p->owner = self;
    p->msg = static_cast<SoupServerMessage*>(g_object_ref(msg));
    p->socket.reset(static_cast<GSocket*>(g_object_ref(socket)));
    p->seq = self->next_seq++;
    p->on_headers = g_signal_connect(msg, "got-headers", G_CALLBACK(&Impl::on_headers), p.get());
    p->on_disconnected = g_signal_connect(msg, "disconnected", G_CALLBACK(&Impl::on_disconnected), p.get());
    p->on_finished = g_signal_connect(msg, "finished", G_CALLBACK(&Impl::on_finished), p.get());
    p->deadline.start(self->limits.open_limit, &Impl::on_pending_deadline, p.get());
    self->pending[msg] = std::move(p);
  }

  // The request line and headers are in; a request that will not be upgraded is refused now,
  // before libsoup reads (and keeps) whatever body follows. A token admits one connection.
  static void on_headers(SoupServerMessage* msg, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    Impl* self = p->owner;
    auto hit = self->offered.end();
    if (admissible(msg, self->origin)) {
      std::string_view token = query_token(msg);
      if (!token.empty()) {
        for (auto it = self->offered.begin(); it != self->offered.end(); ++it) {
          if (sodium_memcmp(it->token.data(), token.data(), token.size()) == 0) hit = it;
        }
      }
    }
    if (hit == self->offered.end()) return self->refuse(p);
    p->claim = hit->body;
    self->offered.erase(hit);
  }

  // Answers 403 and closes the connection itself: left to libsoup, it would read the body first.
  void refuse(Pending* p) {
    SoupServerMessage* msg = p->msg;
    g_object_ref(msg);
    forget(p, false);
    GIOStream* io = soup_server_message_steal_connection(msg);
    if (io) {
      g_output_stream_write_all(g_io_stream_get_output_stream(io), kForbidden, sizeof kForbidden - 1, nullptr, nullptr,
                                nullptr);
      g_io_stream_close(io, nullptr, nullptr);
      g_object_unref(io);
    }
    g_object_unref(msg);
  }

  static void on_disconnected(SoupServerMessage* msg, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // An admitted upgrade: libsoup hands the connection to the WebSocket (on_upgrade follows).
    if (p->claim && soup_server_message_get_status(msg) == SOUP_STATUS_SWITCHING_PROTOCOLS) {
      p->upgrading = true;
      return;
    }
    p->owner->forget(p, false);
  }

  // A response went out without an upgrade (a handshake libsoup refused): the spent token's body
  // stays unread, for the page to read the usual way.
  static void on_finished(SoupServerMessage*, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (!p->upgrading) p->owner->forget(p, false);
  }

  static gboolean on_pending_deadline(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->deadline.fired();
    p->owner->forget(p, true);
    return G_SOURCE_REMOVE;
  }

  // Lets a connection before its upgrade go; `close` shuts its socket (libsoup then sees the
  // client's end and cleans up after it).
  void forget(Pending* p, bool close) {
    auto it = pending.find(p->msg);
    if (it == pending.end()) return;
    std::unique_ptr<Pending> owned = std::move(it->second);
    pending.erase(it);
    g_signal_handler_disconnect(p->msg, p->on_headers);
    g_signal_handler_disconnect(p->msg, p->on_disconnected);
    g_signal_handler_disconnect(p->msg, p->on_finished);
    if (close && !p->upgrading) g_socket_shutdown(p->socket.get(), TRUE, TRUE, nullptr);
    g_object_unref(p->msg);
  }

  static void on_upgrade(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                         gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto it = self->pending.find(msg);
    if (it == self->pending.end() || !it->second->claim) {
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
      return;
    }
    Body body = *it->second->claim;
    it->second->upgrading = true;
    self->forget(it->second.get(), false);
    auto owned = std::make_shared<Stream>();
    Stream* s = owned.get();
    s->owner = self;
    s->conn = static_cast<SoupWebsocketConnection*>(g_object_ref(conn));
    s->body = body;
    self->streams[s] = owned;
    // The page sends only "start" and short acknowledgements.
    soup_websocket_connection_set_max_incoming_payload_size(conn, 64);
    s->on_message = g_signal_connect(conn, "message", G_CALLBACK(&Impl::on_message), s);
    s->on_closed = g_signal_connect(conn, "closed", G_CALLBACK(&Impl::on_closed), s);
    s->deadline.start(self->limits.open_limit, &Impl::on_stream_deadline, s);
  }

  static gboolean on_stream_deadline(gpointer data) {
    auto* s = static_cast<Stream*>(data);
    s->deadline.fired();
    s->owner->drop(s, true, false);
    return G_SOURCE_REMOVE;
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* s = static_cast<Stream*>(data);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    std::string_view text(bytes ? bytes : "", size);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    if (!s->started) {
      if (text != kStart) return s->owner->drop(s, true, false);
      s->started = true;
      s->deadline.stop();
    } else {
      if (text != kAck || s->in_flight == 0) return;
      s->in_flight--;
    }
    s->owner->pump(s);
  }

  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* s = static_cast<Stream*>(data);
    s->owner->drop(s, false, true);
  }

  // Ends a stream. A body it had begun and not finished is broken for everyone (`report`).
  void drop(Stream* s, bool close, bool report) {
    auto it = streams.find(s);
    if (it == streams.end()) return;
    std::shared_ptr<Stream> keep = it->second;
    streams.erase(it);
    s->deadline.stop();
    g_signal_handler_disconnect(s->conn, s->on_message);
    g_signal_handler_disconnect(s->conn, s->on_closed);
    if (close && soup_websocket_connection_get_state(s->conn) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(s->conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    if (report && s->started && !s->finished) broken(s->body.webview, s->body.rid);
    g_object_unref(s->conn);
    s->conn = nullptr;
  }

  // Asks for the next piece while the page has room for it.
  void pump(Stream* s) {
    assert_main_thread("the body socket's pump");
    auto it = streams.find(s);
    if (it == streams.end() || s->pumping) return;
    std::shared_ptr<Stream> hold = it->second;  // a read may end the stream
    s->pumping = true;
    while (s->conn && s->started && !s->finished && !s->reading && s->in_flight < kWindow) {
      s->reading = true;
      std::weak_ptr<Stream> weak = hold;
      read(s->body.webview, s->body.rid, ipc::Reply([this, weak](ipc::Outcome o) {
             auto live = weak.lock();
             if (!live || !live->conn) return;
             deliver(live.get(), std::move(o));
             pump(live.get());
           }));
    }
    s->pumping = false;
  }

  void deliver(Stream* s, ipc::Outcome o) {
    s->reading = false;
    SoupWebsocketConnection* conn = s->conn;
    const bool end = o.kind == ipc::Outcome::Kind::Bytes && o.bytes.size() == 1 && o.bytes[0] == 1;
    const bool piece = o.kind == ipc::Outcome::Kind::Bytes && o.bytes.size() > 1;
    if (soup_websocket_connection_get_state(conn) != SOUP_WEBSOCKET_STATE_OPEN) {
      // The connection is closing (the page's close frame came in while this read was out) or
      // closed: nothing reaches the page any more, so the stream ends with this answer. Reading
      // on would find the body released and fail at once, again and again, on the main thread.
      // A piece that cannot be delivered breaks the body; its end or a failure loses nothing.
      if (!piece) s->finished = true;
      drop(s, false, true);
      return;
    }
    if (end) {
      s->finished = true;
      soup_websocket_connection_send_text(conn, "end");
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      return;
    }
    if (piece) {
      soup_websocket_connection_send_binary(conn, o.bytes.data(), o.bytes.size() - 1);
      s->in_flight++;
      return;
    }
    s->finished = true;
    std::string text = "error " + (o.kind == ipc::Outcome::Kind::Error ? o.error : std::string("body read failed"));
    soup_websocket_connection_send_text(conn, text.c_str());
    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }

  bool has(const Body& b) const {
    if (std::any_of(offered.begin(), offered.end(), [&](const Offer& o) { return o.body == b; })) return true;
    for (const auto& [m, p] : pending)
      if (p->claim == b) return true;
    for (const auto& [k, s] : streams)
      if (s->body == b) return true;
    return false;
  }

  void withdraw(const Body& b) {
    std::erase_if(offered, [&](const Offer& o) { return o.body == b; });
    std::vector<Pending*> claimed;
    for (auto& [m, p] : pending)
      if (p->claim == b && !p->upgrading) claimed.push_back(p.get());
    for (Pending* p : claimed) forget(p, true);
    std::vector<Stream*> waiting;
    for (auto& [k, s] : streams)
      if (s->body == b && !s->started) waiting.push_back(k);
    for (Stream* s : waiting) drop(s, true, false);
  }
};

BodySocket::BodySocket(std::string origin, Read read, Broken broken, BodySocketLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->origin = std::move(origin);
  impl_->read = std::move(read);
  impl_->broken = std::move(broken);
  impl_->limits = limits;
}

BodySocket::~BodySocket() = default;

Result<BodyOffer> BodySocket::offer(std::uint64_t webview, std::uint32_t rid) {
  assert_main_thread("BodySocket::offer");
  const Body body{webview, rid};
  if (impl_->has(body)) return fail("body socket: the body is offered already");
  if (Status s = impl_->listen(); !s) return s.error();
  Result<std::string> token = random_token();
  if (!token) return token.error();
  BodyOffer o{impl_->url, std::move(token).value()};
  impl_->offered.push_back({o.token, body});
  return o;
}

void BodySocket::withdraw(std::uint64_t webview, std::uint32_t rid) {
  assert_main_thread("BodySocket::withdraw");
  impl_->withdraw(Body{webview, rid});
}

std::size_t BodySocket::connections() const { return impl_->open(); }

}  // namespace velmora::http
