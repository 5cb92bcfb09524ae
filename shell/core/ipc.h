// What a shell service sees of a page call, and how it answers.
// Plain C++: no GTK or WebKit types, so services and the dispatcher are
// testable without a display.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmora::ipc {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// One call from a page, after the dispatcher's checks.
struct Call {
  std::string name;                            // whole command name as sent, "plugin:http|fetch"
  std::string service;                         // "http"
  std::string command;                         // "fetch"
  bool raw = false;                            // body arrived as application/octet-stream
  Json args = Json::object();                  // the argument object when !raw
  Bytes body;                                  // the byte body when raw
  std::map<std::string, std::string> headers;  // the call's extra headers, lower-case names
  std::string window_label;
  std::uint64_t webview_id = 0;
  std::optional<int> scope_id;  // from the grant that allowed the call
};

// The answer to a call: a JSON value, raw bytes, or a failure value (a text).
struct Outcome {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  Json json;           // Kind::Json
  Bytes bytes;         // Kind::Bytes
  std::string error;   // Kind::Error
  bool plain = false;  // Kind::Error sent as text/plain (transport refusals), else as JSON text
  static Outcome ok(Json v) {
    Outcome o;
    o.kind = Kind::Json;
    o.json = std::move(v);
    return o;
  }
  static Outcome raw(Bytes b) {
    Outcome o;
    o.kind = Kind::Bytes;
    o.bytes = std::move(b);
    return o;
  }
  static Outcome fail(std::string e) {
    Outcome o;
    o.kind = Kind::Error;
    o.error = std::move(e);
    return o;
  }
  static Outcome refuse(std::string e) {
    Outcome o = fail(std::move(e));
    o.plain = true;
    return o;
  }
};

// Copyable one-shot answer handle. Safe to use from any thread; the sink
// (supplied by the transport) carries the outcome to the page. Only the
// first answer counts.
class Reply {
 public:
  using Sink = std::function<void(Outcome)>;
  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

  void json(Json v) const { send(Outcome::ok(std::move(v))); }
  void bytes(Bytes b) const { send(Outcome::raw(std::move(b))); }
  void error(std::string text) const { send(Outcome::fail(std::move(text))); }
  void send(Outcome o) const;
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    std::atomic<bool> done{false};
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

// A failure that the dispatcher turns into a rejection with exactly this text.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Argument access with the bridge's refusal texts:
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
// All throw CommandError.
const Json& require_arg(const Call& call, std::string_view key);
const Json* optional_arg(const Call& call, std::string_view key);  // null when absent or JSON null
[[noreturn]] void invalid_arg(const Call& call, std::string_view key, std::string_view reason);

// Converts one argument; integers must be whole numbers within the target's
// range (the JSON library would otherwise wrap -3 or truncate 1.5 silently).
template <class T>
T convert_arg(const Call& call, std::string_view key, const Json& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    bool fits = false;
    if (v.is_number_unsigned()) {
      fits = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    } else if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      fits = n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
             (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    }
    if (!fits) {
      std::string want = std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
      invalid_arg(call, key, "invalid value: `" + v.dump() + "`, expected " + want);
    }
    return v.get<T>();
  } else {
    try {
      return v.get<T>();
    } catch (const std::exception& e) {
      invalid_arg(call, key, e.what());
    }
  }
}

template <class T>
T arg(const Call& call, std::string_view key) {
  return convert_arg<T>(call, key, require_arg(call, key));
}

// The resource id argument "rid" of a call (an unsigned 32-bit number), and the one text
// for an id that names no resource of the web view.
inline std::uint32_t resource_id_arg(const Call& call) { return arg<std::uint32_t>(call, "rid"); }
inline std::string unknown_resource(std::uint32_t rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

template <class T>
std::optional<T> opt_arg(const Call& call, std::string_view key) {
  const Json* v = optional_arg(call, key);
  if (!v) return std::nullopt;
  return convert_arg<T>(call, key, *v);
}

// Objects the shell keeps for a page between calls, named by numeric ids.
struct Resource {
  virtual ~Resource() = default;
  virtual void close() {}  // called when the id is released
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> r);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  std::shared_ptr<Resource> take(std::uint32_t rid);  // removes without close()
  bool close(std::uint32_t rid);                      // removes and close()s
  void clear();                                       // page unloaded: close all
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

class Host;

// A page-side receiver of a stream of messages ("__CHANNEL__:<id>").
class Channel {
 public:
  Channel(Host* host, std::uint64_t webview_id, std::uint32_t id) : host_(host), webview_id_(webview_id), id_(id) {}
  // Parses the "__CHANNEL__:<id>" text; nullopt when it is not one.
  static std::optional<std::uint32_t> parse_id(const Json& v);
  void send(Json message);  // {message, index}, index counting from 0
  void end();               // {end: true, index: n}
  std::uint32_t id() const { return id_; }

 private:
  Host* host_;
  std::uint64_t webview_id_;
  std::uint32_t id_;
  std::uint32_t index_ = 0;
  std::mutex mu_;
};

using Handler = std::function<void(Call, Reply)>;
using CommandTable = std::map<std::string, Handler, std::less<>>;

// One shell service: a name, its commands in one table, optional page script.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Initialised in registration order when the shell is built; throw to fail start-up.
  virtual void init(Host& host) { (void)host; }
  virtual const CommandTable& commands() const = 0;
  // Script injected at document start into every page, after the bridge script.
  virtual std::string page_script() const { return {}; }
  // The window has closed and the program is ending: drop pending network work
  // and tell background threads to stop. Answers nothing more; never waits on the
  // network.
  virtual void stop() {}
  // After every service has stopped: work the user asked for that is already
  // under way (a file being written) may end, until `deadline` at the latest;
  // then the process ends whatever is left.
  virtual void finish(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};

// The subset of the manifest that services read (filled by the shell).
struct ManifestView {
  std::string product_name;
  std::string version;  // "0.5.9"
  std::string identifier;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::string page_origin;              // the asset scheme's origin, sent as Origin by the HTTP service
  std::vector<std::string> http_allow;  // URL scope of plugin:http|fetch
  std::vector<std::string> http_deny;
};

// What the shell's edge (window layer, web view, event loop) offers services.
class Host {
 public:
  virtual ~Host() = default;
  // Runs fn on the GTK main thread (at once when already there).
  virtual void post_main(std::function<void()> fn) = 0;
  // Runs fn on the shell's background runtime.
  virtual void spawn(std::function<void()> fn) = 0;
  // Runs fn on the shell's file-write thread, in the order asked: short local work
  // (a file the user asked to write, the cookie save) that must never wait behind
  // what the background runtime may hold for minutes (an update transfer, an
  // install waiting on its privilege prompt).
  virtual void spawn_write(std::function<void()> fn) = 0;
  // Evaluates a script in a web view's page (from any thread).
  virtual void eval_script(std::uint64_t webview_id, std::string js) = 0;
  // Delivers one payload ({message, index} or {end, index}) to a page channel
  // (from any thread); the bridge decides between inline delivery and a fetch.
  virtual void channel_send(std::uint64_t webview_id, std::uint32_t channel_id, Json payload) = 0;
  virtual ResourceTable& resources(std::uint64_t webview_id) = 0;
  // The native window (GtkWindow*) with that label, or nullptr. Main thread only.
  virtual void* window_by_label(std::string_view label) = 0;
  // Ends the event loop in order; `after` runs once the loop has ended.
  virtual void quit(std::function<void()> after) = 0;
  // The program's real path and arguments, recorded at start-up.
  virtual const std::string& executable() const = 0;
  virtual const std::vector<std::string>& arguments() const = 0;
  // The application cache directory (user cache dir joined with the identifier).
  virtual std::string cache_dir() const = 0;
  // The manifest the shell was built from.
  virtual const ManifestView& manifest() const = 0;
};

}  // namespace velmora::ipc
