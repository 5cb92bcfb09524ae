/*
 * Turns a script message of the page into a dispatcher call. The handler parses the message,
 * settles the page's promise with undefined, and passes on JSON objects only. The call is filled
 * from the message and from the target's record of the web view, and its outcome returns as a
 * script evaluated there.
 */
#include "app/script_messages.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/call_target.h"
#include "app/ipc_transport.h"
#include "app/web_view.h"
#include "core/text.h"
#include "glib/owned.h"

namespace velmora::app {

namespace {

std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

// A callback or error id as the page sent it: a text or a number.
std::optional<std::string> id_text(const ipc::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Tested before the signed case, since is_number_integer also holds for unsigned values and
  // those above the int64 range would come out wrong.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return json_text(v);
  return std::nullopt;
}

void handle_script_call(CallTarget& target, std::uint64_t webview, const ipc::Json& m) {
  ipc::RawCall call;
  call.command = m.value("cmd", ipc::Json()).is_string() ? m["cmd"].get<std::string>() : std::string();
  if (m.contains("callback")) call.callback_id = id_text(m["callback"]);
  if (m.contains("error")) call.error_id = id_text(m["error"]);
  if (m.contains("invokeKey") && m["invokeKey"].is_string()) call.invoke_key = m["invokeKey"].get<std::string>();
  call.webview_id = webview;
  // Label and page URL come from the shell's own record of the view, not from the message.
  CallSource source = target.source_of(webview);
  call.window_label = std::move(source.window_label);
  call.page_url = std::move(source.page_url);
  if (std::string origin = origin_of(call.page_url); !origin.empty()) call.origin = origin;

  const ipc::Json payload = m.value("payload", ipc::Json());
  // An array of integers from 0 to 255 is sent as bytes: [1,255] becomes two bytes, while [1,256]
  // stays JSON text. An empty array counts as bytes too.
  bool raw = payload.is_array() && std::all_of(payload.begin(), payload.end(), [](const ipc::Json& b) {
               return b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
             });
  if (raw) {
    call.content_type = "application/octet-stream";
    for (const auto& b : payload) call.body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  } else {
    call.content_type = "application/json";
    std::string body = json_text(payload);
    call.body.assign(body.begin(), body.end());
  }
  if (m.contains("options") && m["options"].is_object() && m["options"].contains("headers") &&
      m["options"]["headers"].is_object()) {
    for (const auto& [name, value] : m["options"]["headers"].items()) {
      call.headers[text::lower(name)] = value.is_string() ? value.get<std::string>() : json_text(value);
    }
  }
  std::string callback = call.callback_id.value_or(""), error = call.error_id.value_or("");
  ipc::Host& host = target.host();
  // The ids are captured as copies because the call itself is moved into the dispatch.
  ipc::Reply reply([&host, webview, callback, error](ipc::Outcome outcome) {
    host.eval_script(webview, callback_script(outcome, callback, error));
  });
  target.dispatch(std::move(call), std::move(reply));
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer target) {
  const std::uint64_t id = webview_id_of(G_OBJECT(content));
  char* text = jsc_value_to_json(value, 0);
  // Parsing does not throw here: malformed text gives a discarded value, which fails the object
  // test below.
  ipc::Json message = ipc::Json::parse(text ? text : "null", nullptr, false);
  g_free(text);

  // The script-message promise itself carries nothing; the answer comes by runCallback.
  glib::GPtr<JSCValue> undefined(jsc_value_new_undefined(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, undefined.get());
  if (message.is_object()) handle_script_call(*static_cast<CallTarget*>(target), id, message);
  return TRUE;
}

}  // namespace velmora::app
