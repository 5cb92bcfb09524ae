/*
 * Turns a call received by the transport into one handler run, a refusal, a failure or a silent
 * drop. dispatch checks the transport fields and the key, asks whether the page is local, splits
 * the command name, and then picks an internal command or one from a registered service. The body
 * is parsed only once a handler is found, so a bad body sent to an unknown or forbidden command
 * gets that command's error, not a JSON one. The permissions and the registry are held by
 * reference and must outlive the dispatcher.
 */
#include "core/dispatcher.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "velmora/permissions.h"

namespace velmora::ipc {

namespace {

// Refusal texts of the transport checks (sent as plain text).
constexpr std::string_view kMissingKey = "missing Velmora-Invoke-Key header";
constexpr std::string_view kMissingOrigin = "missing Origin header";
constexpr std::string_view kMissingCallback = "missing Velmora-Callback header";
constexpr std::string_view kMissingError = "missing Velmora-Error header";
constexpr std::string_view kBadCallback = "Velmora-Callback header is not an unsigned 32-bit number";
constexpr std::string_view kBadError = "Velmora-Error header is not an unsigned 32-bit number";
constexpr std::string_view kMissingContentType = "missing Content-Type header";
constexpr std::string_view kUnknownContentType = "unknown content type";
constexpr std::string_view kBadJson = "invalid JSON body: ";
constexpr std::string_view kTooDeep = "invalid JSON body: nested deeper than 256 levels";

// Arguments nest a few levels; a body nested far deeper would exhaust the
// stack of the JSON library's recursive parts (copies, dumps, destruction).
constexpr int kMaxJsonDepth = 256;

// Failure texts of the command checks.
std::string not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }
std::string no_service(std::string_view service) { return "plugin " + std::string(service) + " not found"; }
std::string no_command(std::string_view command) { return "Command " + std::string(command) + " not found"; }

constexpr std::string_view kPluginPrefix = "plugin:";

// The largest accepted value, 4294967295, has ten digits, so the length cap also keeps the 64-bit
// sum from overflowing. "4294967296" passes the cap and fails the range test; an empty string, a
// sign or a space gives nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The media type of a Content-Type value, lower-case, without parameters.
std::string media_type(std::string_view v) {
  // "Application/JSON ; charset=utf-8" is cut to "Application/JSON ", trimmed, and lowered to
  // "application/json".
  auto semi = v.find(';');
  if (semi != std::string_view::npos) v = v.substr(0, semi);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string out(v);
  for (char& c : out) c = lower(c);
  return out;
}

// True when the brackets of a JSON text (outside strings) nest no deeper than the limit.
bool nesting_within_limit(const Bytes& text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::uint8_t c : text) {
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string and
      // brackets behind it stay uncounted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 256th open bracket still passes; the 257th ends the scan.
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Compares without leaking, through timing, how much of the key was right.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences gather in diff with no early exit, so the loop runs the full length wherever the
  // first mismatch is.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void run_handler(const Handler& handler, Call call, const Reply& reply) {
  try {
    // Only what is thrown during this call becomes an error reply. A handler that moves its work
    // to another thread has to report failures through the reply itself.
    handler(std::move(call), reply);
  } catch (const std::exception& e) {
    reply.error(e.what());
  } catch (...) {
    reply.error("the command failed");
  }
}

}  // namespace

Dispatcher::Dispatcher(const PermissionSet& permissions, const Registry& registry, std::string invoke_key,
                       LocalPageRule is_local)
    : permissions_(permissions), registry_(registry), key_(std::move(invoke_key)), is_local_(std::move(is_local)) {}

void Dispatcher::add_internal_command(std::string full_name, Handler handler) {
  // A second handler under the same name replaces the first. dispatch reads this map without a
  // lock, so commands must be added before calls can arrive on other threads.
  internal_[std::move(full_name)] = std::move(handler);
}

bool Dispatcher::dispatch(RawCall raw, Reply reply) const {
  // Returns true because dispatch's result says only that the call was not dropped, not that it
  // was allowed.
  auto refuse = [&](std::string_view why) {
    reply.send(Outcome::refuse(std::string(why)));
    return true;
  };

  // 1. The transport's own fields.
  if (!raw.invoke_key) return refuse(kMissingKey);
  if (!raw.origin || raw.origin->empty()) return refuse(kMissingOrigin);
  if (!raw.callback_id) return refuse(kMissingCallback);
  if (!raw.error_id) return refuse(kMissingError);
  // The two ids are checked but not passed on: Call has no place for them here, so a caller that
  // needs them for the answer keeps its own copy.
  if (!parse_u32(*raw.callback_id)) return refuse(kBadCallback);
  if (!parse_u32(*raw.error_id)) return refuse(kBadError);
  if (!raw.content_type) return refuse(kMissingContentType);
  const std::string type = media_type(*raw.content_type);
  const bool is_raw = type == "application/octet-stream";
  if (!is_raw && type != "application/json") return refuse(kUnknownContentType);

  // 2. A wrong key is dropped without an answer.
  if (!same_key(*raw.invoke_key, key_)) {
    std::fputs("velmora: dropped a command call that carried a wrong invocation key\n", stderr);
    // The one path on which dispatch returns false, with the reply left unused.
    return false;
  }

  // 3. Local or remote page.
  const bool local = is_local_ ? is_local_(raw.page_url) : false;

  // 4. Service and command names.
  const std::string& name = raw.command;
  const bool plugin = name.starts_with(kPluginPrefix);
  std::string service_name, command_name;
  if (plugin) {
    // "plugin:fs|read_text_file|x" gives service "fs" and command "read_text_file"; text after a
    // second bar is ignored. Without a bar the whole rest is the service and the command stays
    // empty.
    std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    service_name = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      std::string_view after = rest.substr(bar + 1);
      command_name = std::string(after.substr(0, after.find('|')));
    }
  }

  Call call;
  call.name = name;
  call.service = service_name;
  call.command = command_name;
  call.raw = is_raw;
  // The headers move now, but the body stays in raw until parse_args, which runs after the checks.
  call.headers = std::move(raw.headers);
  call.window_label = raw.window_label;
  call.webview_id = raw.webview_id;

  // On false the refusal has already been sent, so callers must not answer again. It moves the raw
  // body out and so may run only once per call.
  auto parse_args = [&]() -> bool {
    if (is_raw) {
      call.body = std::move(raw.body);
      // Raw calls still get an empty object, so a handler that looks for a named argument finds it
      // absent instead of meeting a null value.
      call.args = Json::object();
      return true;
    }
    if (raw.body.empty()) {
      call.args = Json::object();
      return true;
    }
    // Must come before the parse, since a deeply nested value would already be a danger to copy or
    // destroy.
    if (!nesting_within_limit(raw.body)) {
      refuse(kTooDeep);
      return false;
    }
    try {
      call.args = Json::parse(raw.body.begin(), raw.body.end());
    } catch (const std::exception& e) {
      refuse(std::string(kBadJson) + e.what());
      return false;
    }
    return true;
  };

  // The shell's own commands skip the permission and service checks.
  if (auto it = internal_.find(name); it != internal_.end()) {
    // No permission was looked up on this path, so scope_id keeps its default.
    if (parse_args()) run_handler(it->second, std::move(call), reply);
    return true;
  }

  // 8. No command handler of the program's own.
  if (!plugin) {
    // Names without the prefix end here, before the permission check, and so get "not found" even
    // when no permission lists them.
    reply.send(Outcome::fail(no_command(name)));
    return true;
  }

  // 5. Permission.
  auto grant = permissions_.check(name, raw.window_label, local);
  // Asked before the registry, so a forbidden name gets the same text whether or not its service
  // exists.
  if (!grant) {
    reply.send(Outcome::fail(not_allowed(name)));
    return true;
  }
  call.scope_id = grant->scope_id;

  // 6. Service.
  Service* service = registry_.find(service_name);
  if (!service) {
    reply.send(Outcome::fail(no_service(service_name)));
    return true;
  }

  // 7. Command.
  const CommandTable& table = service->commands();
  auto cmd = table.find(command_name);
  if (cmd == table.end()) {
    reply.send(Outcome::fail(no_command(command_name)));
    return true;
  }

  // 9-10. Arguments are read by the handler (ipc::arg, ipc::opt_arg); it answers once.
  if (parse_args()) run_handler(cmd->second, std::move(call), reply);
  // The handler may have kept the reply to answer later, so true does not mean that the answer has
  // gone out.
  return true;
}

}  // namespace velmora::ipc
