// See body_socket.h. Runs on the main thread, the GLib main context the shell's loop runs.
#include "body_socket.h"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace velmora::http {

namespace {

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Compares the whole of both texts, whatever their first difference.
bool same_token(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (n != a.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct Body {
  std::uint64_t webview = 0;
  std::uint32_t rid = 0;
};

}  // namespace

bool same_origin(const std::string& expected, const char* header) {
  return header != nullptr && expected == header;
}

struct BodySocket::Impl {
  // One admitted connection streaming one body.
  struct Stream {
    Impl* owner = nullptr;
    SoupWebsocketConnection* conn = nullptr;
    Body body;
    int in_flight = 0;
    bool reading = false;  // a read is out
    bool pumping = false;
    bool finished = false;  // end or failure sent: the body is the shell's no longer
    gulong on_message = 0, on_closed = 0;
  };

  std::string origin;
  Read read;
  Release release;
  SoupServer* server = nullptr;
  std::string url;
  std::vector<std::pair<std::string, Body>> offered;  // token, body: each admits one connection
  std::map<SoupServerMessage*, Body> admitted;        // token spent, upgrade under way
  std::map<Stream*, std::shared_ptr<Stream>> streams;

  ~Impl() {
    while (!streams.empty()) drop(streams.begin()->first, true);
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
  }

  Status listen() {
    if (server) return {};
    server = soup_server_new("server-header", nullptr, nullptr);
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
    url = "ws://127.0.0.1:" + std::to_string(port) + "/body";
    soup_server_add_handler(server, "/body", &Impl::on_request, this, nullptr);
    soup_server_add_websocket_handler(server, "/body", nullptr, nullptr, &Impl::on_upgrade, this, nullptr);
    return {};
  }

  // Before the upgrade: a request without the page's origin or a live token is refused, and a
  // token admits one connection only.
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    auto hit = self->offered.end();
    if (token && same_origin(self->origin, origin)) {
      for (auto it = self->offered.begin(); it != self->offered.end(); ++it) {
        if (same_token(it->first, token)) hit = it;
      }
    }
    if (hit == self->offered.end()) {
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    self->admitted[msg] = hit->second;
    self->offered.erase(hit);
  }

  static void on_upgrade(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                         gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto it = self->admitted.find(msg);
    if (it == self->admitted.end()) {
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
      return;
    }
    auto owned = std::make_shared<Stream>();
    Stream* s = owned.get();
    s->owner = self;
    s->conn = static_cast<SoupWebsocketConnection*>(g_object_ref(conn));
    s->body = it->second;
    self->admitted.erase(it);
    self->streams[s] = owned;
    // The page sends only short acknowledgements.
    soup_websocket_connection_set_max_incoming_payload_size(conn, 64);
    s->on_message = g_signal_connect(conn, "message", G_CALLBACK(&Impl::on_ack), s);
    s->on_closed = g_signal_connect(conn, "closed", G_CALLBACK(&Impl::on_closed), s);
    self->pump(s);
  }

  static void on_ack(SoupWebsocketConnection*, gint type, GBytes*, gpointer data) {
    auto* s = static_cast<Stream*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT || s->in_flight == 0) return;
    s->in_flight--;
    s->owner->pump(s);
  }

  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* s = static_cast<Stream*>(data);
    s->owner->drop(s, false);
  }

  // Ends a stream; a body not read to its end is let go.
  void drop(Stream* s, bool close) {
    auto it = streams.find(s);
    if (it == streams.end()) return;
    std::shared_ptr<Stream> keep = it->second;
    streams.erase(it);
    g_signal_handler_disconnect(s->conn, s->on_message);
    g_signal_handler_disconnect(s->conn, s->on_closed);
    if (close && soup_websocket_connection_get_state(s->conn) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(s->conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    if (!s->finished) release(s->body.webview, s->body.rid);
    g_object_unref(s->conn);
    s->conn = nullptr;
  }

  // Asks for the next piece while the page has room for it.
  void pump(Stream* s) {
    auto it = streams.find(s);
    if (it == streams.end() || s->pumping) return;
    std::shared_ptr<Stream> hold = it->second;  // a read may end the stream
    s->pumping = true;
    while (s->conn && !s->finished && !s->reading && s->in_flight < kWindow) {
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
    if (soup_websocket_connection_get_state(conn) != SOUP_WEBSOCKET_STATE_OPEN) return;
    if (o.kind == ipc::Outcome::Kind::Bytes && o.bytes.size() == 1 && o.bytes[0] == 1) {
      s->finished = true;
      soup_websocket_connection_send_text(conn, "end");
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      return;
    }
    if (o.kind == ipc::Outcome::Kind::Bytes && o.bytes.size() > 1) {
      soup_websocket_connection_send_binary(conn, o.bytes.data(), o.bytes.size() - 1);
      s->in_flight++;
      return;
    }
    s->finished = true;
    std::string text = "error " + (o.kind == ipc::Outcome::Kind::Error ? o.error : std::string("body read failed"));
    soup_websocket_connection_send_text(conn, text.c_str());
    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }
};

BodySocket::BodySocket(std::string origin, Read read, Release release) : impl_(std::make_unique<Impl>()) {
  impl_->origin = std::move(origin);
  impl_->read = std::move(read);
  impl_->release = std::move(release);
}

BodySocket::~BodySocket() = default;

Result<BodyOffer> BodySocket::offer(std::uint64_t webview, std::uint32_t rid) {
  if (Status s = impl_->listen(); !s) return s.error();
  BodyOffer o{impl_->url, random_token()};
  impl_->offered.emplace_back(o.token, Body{webview, rid});
  return o;
}

}  // namespace velmora::http
