// The command scheme's wire form: an HTTP request of the page becomes a call
// for the dispatcher (or an immediate answer), and an outcome becomes an HTTP
// reply. Plain C++, no GTK.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dispatcher.h"
#include "core/http_status.h"
#include "core/ipc.h"

namespace velmora::app {

inline constexpr std::string_view kIpcScheme = "velmora-ipc";
inline constexpr std::string_view kIpcBase = "velmora-ipc://localhost/";

// Transport header names (requests and replies).
inline constexpr std::string_view kCallbackHeader = "Velmora-Callback";
inline constexpr std::string_view kErrorHeader = "Velmora-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Velmora-Invoke-Key";
inline constexpr std::string_view kOutcomeHeader = "Velmora-Outcome";

inline constexpr std::string_view kMethodRefusal = "only POST and OPTIONS are allowed";

using velmora::HeaderList;

struct HttpReply {
  int status = 200;
  std::string content_type;  // also listed in headers
  HeaderList headers;
  ipc::Bytes body;
};

// A decoded request: a call to dispatch, or an answer to send at once
// (preflight, wrong method).
using DecodedRequest = std::variant<ipc::RawCall, HttpReply>;

// `uri` is the full request URI; `headers` as received (any letter case).
DecodedRequest decode_ipc_request(std::string_view method, std::string_view uri, const HeaderList& headers,
                                  ipc::Bytes body);

// The command name of a request URI: the percent-decoded path after the host.
std::string command_from_uri(std::string_view uri);

// Takes the outcome by value: hand it over with std::move and a byte body moves into the
// reply instead of being copied.
HttpReply encode_outcome(ipc::Outcome outcome);
HttpReply preflight_reply(const HeaderList& request_headers);

// JSON text of a value; ill-formed UTF-8 in strings becomes U+FFFD.
std::string json_text(const ipc::Json& v);

// The script evaluated in the page to answer a call that came by script message.
std::string callback_script(const ipc::Outcome& outcome, std::string_view callback_id, std::string_view error_id);

}  // namespace velmora::app
