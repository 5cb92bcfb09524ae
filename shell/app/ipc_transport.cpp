/*
 * Translates between the web view's HTTP requests and the dispatcher's calls and outcomes.
 * decode_ipc_request yields either a RawCall to dispatch or a finished reply, for a preflight or a
 * refused method. encode_outcome turns the result of a call into an HTTP reply, while
 * callback_script expresses the same outcome as a script for the page's bridge. Both share
 * json_text, so a value is serialised the same way on either path.
 */
#include "app/ipc_transport.h"

#include "app/asset_server.h"
#include "core/text.h"

namespace velmora::app {

namespace {

using text::iequals;
using text::lower;

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

void add_cors(HttpReply& r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  // Without this header a cross-origin page script could not read the outcome header, which is
  // what tells success from failure.
  r.headers.emplace_back("Access-Control-Expose-Headers", std::string(kOutcomeHeader) + ", Content-Type");
}

HttpReply text_reply(int status, std::string_view outcome, std::string text) {
  HttpReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Content-Type", r.content_type);
  r.headers.emplace_back(std::string(kOutcomeHeader), std::string(outcome));
  add_cors(r);
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

// The replace handler turns invalid UTF-8 into U+FFFD; with the default handler dump would throw
// on it. The indent of -1 gives compact text on one line.
std::string json_text(const ipc::Json& v) { return v.dump(-1, ' ', false, ipc::Json::error_handler_t::replace); }

std::string command_from_uri(std::string_view uri) {
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  return percent_decode_lossy(rest.substr(slash + 1));
}

DecodedRequest decode_ipc_request(std::string_view method, std::string_view uri, const HeaderList& headers,
                                  ipc::Bytes body) {
  if (iequals(method, "OPTIONS")) return preflight_reply(headers);
  if (!iequals(method, "POST")) return text_reply(405, "error", std::string(kMethodRefusal));

  ipc::RawCall call;
  call.command = command_from_uri(uri);
  // Names are compared in lower case. Transport headers fill fields of the call or are skipped,
  // and the rest go to call.headers, where a repeated name keeps its last value. A content type
  // loses its parameters: "Application/JSON; charset=utf-8" becomes "application/json".
  for (const auto& [name, value] : headers) {
    std::string key = lower(name);
    if (key == lower(kCallbackHeader))
      call.callback_id = trim(value);
    else if (key == lower(kErrorHeader))
      call.error_id = trim(value);
    else if (key == lower(kInvokeKeyHeader))
      call.invoke_key = value;
    else if (key == "origin")
      call.origin = value;
    else if (key == "content-type")
      call.content_type = lower(trim(value.substr(0, value.find(';'))));
    else if (key == "content-length" || key == "accept" || key == "user-agent" || key == "referer" ||
             key == "accept-encoding" || key == "accept-language")
      continue;
    else
      call.headers[key] = value;
  }
  call.body = std::move(body);
  return call;
}

HttpReply encode_outcome(ipc::Outcome o) {
  using Kind = ipc::Outcome::Kind;
  // A failed call still answers with status 200; the page learns of the failure from the outcome
  // header. A plain error goes out as bare text, other errors as JSON.
  if (o.kind == Kind::Error && o.plain) return text_reply(200, "error", o.error);
  HttpReply r;
  std::string text;
  switch (o.kind) {
    case Kind::Json:
      r.content_type = "application/json";
      text = json_text(o.json);
      r.body.assign(text.begin(), text.end());
      break;
    case Kind::Error:
      r.content_type = "application/json";
      text = json_text(ipc::Json(o.error));
      r.body.assign(text.begin(), text.end());
      break;
    case Kind::Bytes:
      r.content_type = "application/octet-stream";
      // The bytes are moved, not copied, which is why the outcome is taken by value and can be
      // encoded once.
      r.body = std::move(o.bytes);
      break;
  }
  r.headers.emplace_back("Content-Type", r.content_type);
  r.headers.emplace_back(std::string(kOutcomeHeader), o.kind == Kind::Error ? "error" : "ok");
  add_cors(r);
  return r;
}

HttpReply preflight_reply(const HeaderList& request_headers) {
  HttpReply r;
  r.status = 204;
  // The wildcard stands unless the browser lists the headers it wants to send; then that list is
  // echoed back.
  std::string allow_headers = "*";
  for (const auto& [name, value] : request_headers)
    if (iequals(name, "Access-Control-Request-Headers") && !value.empty()) allow_headers = value;
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
  r.headers.emplace_back("Access-Control-Allow-Headers", allow_headers);
  r.headers.emplace_back("Access-Control-Expose-Headers", std::string(kOutcomeHeader) + ", Content-Type");
  // Lets the browser reuse this answer for 600 seconds, so not every call needs a preflight of its
  // own.
  r.headers.emplace_back("Access-Control-Max-Age", "600");
  return r;
}

std::string callback_script(const ipc::Outcome& o, std::string_view callback_id, std::string_view error_id) {
  using Kind = ipc::Outcome::Kind;
  // The kind of outcome picks which of the page's two callbacks runs. An id that is empty or not
  // all digits yields an empty script.
  std::string id(o.kind == Kind::Error ? error_id : callback_id);
  // The ids were checked as numbers by the dispatcher; guard anyway, as they end up in a script.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); })) return {};
  std::string data;
  if (o.kind == Kind::Json)
    data = json_text(o.json);
  else if (o.kind == Kind::Error)
    data = json_text(ipc::Json(o.error));
  else {
    data = "new Uint8Array([";
    // Bytes are written as decimal numbers: 1, 2 and 255 become "new
    // Uint8Array([1,2,255]).buffer", and no bytes give an empty buffer.
    for (std::size_t i = 0; i < o.bytes.size(); ++i) {
      if (i) data += ',';
      data += std::to_string(o.bytes[i]);
    }
    data += "]).buffer";
  }
  return "window.__VELMORA_BRIDGE__.runCallback(" + id + ", " + data + ");";
}

}  // namespace velmora::app
