// The body socket against a client that speaks WebSocket frames by hand, on the test's own
// main context: the orders of events the page cannot pick.
#include "body_socket.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "glib/owned.h"

namespace velmora::http {
namespace {

using glib::GPtr;

constexpr char kOrigin[] = "velmora://localhost";

// Runs the default main context until `done` or the limit.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// A WebSocket client written out frame by frame, its socket non-blocking so that the server on
// the same thread gets its turns.
class RawClient {
 public:
  explicit RawClient(const BodyOffer& offer) {
    const std::string rest = offer.url.substr(std::strlen("ws://"));
    const std::string host_port = rest.substr(0, rest.find('/'));
    const int port = std::stoi(host_port.substr(host_port.find(':') + 1));
    GPtr<GSocketClient> client(g_socket_client_new());
    connection_.reset(
        g_socket_client_connect_to_host(client.get(), "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr));
    if (!connection_) return;
    socket_ = g_socket_connection_get_socket(connection_.get());
    g_socket_set_blocking(socket_, FALSE);
    send("GET /body?token=" + offer.token + " HTTP/1.1\r\nHost: " + host_port +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\nOrigin: " +
         kOrigin + "\r\n\r\n");
  }

  bool upgraded() {
    return spin_until([&] {
             take();
             return in_.find("\r\n\r\n") != std::string::npos;
           }) &&
           in_.starts_with("HTTP/1.1 101");
  }

  // A masked frame from the client: text, or a close with status 1000.
  void text(const std::string& payload) { frame(0x1, payload); }
  void close() { frame(0x8, std::string("\x03\xe8", 2)); }

  // Waits for the server's close frame (opcode 8) among what it sent.
  bool heard_close() {
    return spin_until([&] {
      take();
      return has_close();
    });
  }

 private:
  void send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      gssize n = g_socket_send(socket_, bytes.data() + at, bytes.size() - at, nullptr, nullptr);
      if (n > 0)
        at += static_cast<std::size_t>(n);
      else
        g_main_context_iteration(nullptr, FALSE);
    }
  }

  void frame(unsigned char opcode, const std::string& payload) {
    const unsigned char mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    f.push_back(static_cast<char>(0x80 | payload.size()));  // short payloads only
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    send(f);
  }

  void take() {
    char buf[4096];
    for (;;) {
      gssize n = g_socket_receive(socket_, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) return;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Walks the server's unmasked frames after the handshake.
  bool has_close() const {
    std::size_t at = in_.find("\r\n\r\n");
    if (at == std::string::npos) return false;
    at += 4;
    while (at + 2 <= in_.size()) {
      const auto op = static_cast<unsigned char>(in_[at]) & 0x0f;
      std::size_t len = static_cast<unsigned char>(in_[at + 1]) & 0x7f;
      std::size_t head = 2;
      if (len == 126) {
        if (at + 4 > in_.size()) return false;
        len = (static_cast<unsigned char>(in_[at + 2]) << 8) | static_cast<unsigned char>(in_[at + 3]);
        head = 4;
      } else if (len == 127) {
        return false;  // nothing this large is sent here
      }
      if (op == 0x8) return true;
      at += head + len;
    }
    return false;
  }

  GPtr<GSocketConnection> connection_;
  GSocket* socket_ = nullptr;
  std::string in_;
};

// The page gives a socket body up: its close frame comes in while a read is out, and that read
// then answers; every later read would fail at once (the body is released by then). The answer
// ends the body's stream: no further read is made (the old pump read again and again, on the
// main thread, for ever). An answer that carried a piece breaks the body, one that ended it
// does not.
TEST(BodySocket, AReadAnsweredAfterThePagesCloseFrameEndsTheStream) {
  struct Case {
    const char* what;
    ipc::Outcome answer;
    bool broken;
  };
  const Case cases[] = {
      {"a failing read", ipc::Outcome::fail("The resource id 7 is invalid."), false},
      {"the body's end", ipc::Outcome::raw({1}), false},
      {"a piece", ipc::Outcome::raw({'x', 'y', 0}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Past this many reads the test stops answering, so that the old behaviour fails the test
    // instead of hanging it.
    constexpr int kCap = 1000;
    int reads = 0;
    int broken = 0;
    std::optional<ipc::Reply> held;
    BodySocket socket(
        kOrigin,
        [&](std::uint64_t, std::uint32_t, ipc::Reply reply) {
          ++reads;
          if (reads == 1)
            held = reply;
          else if (reads < kCap)
            reply.error("The resource id 7 is invalid.");
        },
        [&](std::uint64_t, std::uint32_t) { ++broken; });
    Result<BodyOffer> offer = socket.offer(1, 7);
    ASSERT_TRUE(offer.ok()) << offer.error().message;

    RawClient client(*offer);
    ASSERT_TRUE(client.upgraded());
    client.text("start");
    ASSERT_TRUE(spin_until([&] { return reads == 1; }));
    client.close();
    ASSERT_TRUE(client.heard_close()) << "the server did not answer the close frame";

    held->send(c.answer);
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(broken, c.broken ? 1 : 0);
    EXPECT_TRUE(spin_until([&] { return socket.connections() == 0; }));
  }
}

}  // namespace
}  // namespace velmora::http
