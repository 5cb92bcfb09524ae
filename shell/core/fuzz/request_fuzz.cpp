// Fuzzes a command-scheme request from the wire to the reply: method, URI with
// a percent-encoded command name, headers (ids, key, origin, content type,
// extra headers), and the body (JSON arguments or raw bytes), through the
// request decoder, the dispatcher's checks, the commands' argument access and
// the reply encoders.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "app/ipc_transport.h"
#include "core/core_services.h"
#include "core/dispatcher.h"
#include "core/table_service.h"
#include "velmora/manifest.h"
#include "velmora/permissions.h"

namespace velmora {
// The asset table is not part of this path (the manifest is not linked).
const AssetEntry* AssetTable::find(std::string_view) const { return nullptr; }

// The real window service needs GTK; the fuzzer only needs its name.
std::unique_ptr<ipc::Service> make_window_service() {
  // make_core_services calls this function, so the link needs a definition; the empty table leaves
  // every window command unknown.
  return std::make_unique<ipc::TableService>("window", ipc::CommandTable{});
}
}  // namespace velmora

namespace {

using namespace velmora;

constexpr const char* kKey = "fuzz-invoke-key";

// Built on first use and shared by all inputs. The handlers added here touch no files or network
// and keep no state, so one input cannot change the result of the next.
const ipc::Registry& registry() {
  static const ipc::Registry reg = [] {
    ipc::Registry r;
    for (auto& s : make_core_services()) r.add(std::move(s));
    r.add(std::make_unique<ipc::TableService>(
        "fs", ipc::CommandTable{
                  {"read_text_file", [](ipc::Call c, ipc::Reply r) { r.json(ipc::arg<std::string>(c, "path")); }},
                  {"write_text_file",
                   [](ipc::Call c, ipc::Reply r) {
                     // Takes its path from a header and its content from the raw body, unlike the
                     // command above, which reads a JSON argument. A missing header gives an empty
                     // path.
                     auto it = c.headers.find("path");
                     r.json(ipc::Json{{"size", c.body.size()}, {"path", it == c.headers.end() ? "" : it->second}});
                   }},
              }));
    r.add(std::make_unique<ipc::TableService>(
        "http", ipc::CommandTable{
                    {"fetch",
                     [](ipc::Call c, ipc::Reply r) {
                       auto cfg = ipc::arg<ipc::Json>(c, "clientConfig");
                       // Throws when clientConfig is not an object or its method is not a string;
                       // the dispatcher turns that into an error reply, a path worth reaching too.
                       auto method = cfg.value("method", std::string("GET"));
                       auto body = cfg.contains("data") ? cfg["data"].get<std::vector<std::uint8_t>>()
                                                        : std::vector<std::uint8_t>{};
                       r.json(method.size() + body.size());
                     }},
                    {"fetch_read_body",
                     [](ipc::Call c, ipc::Reply r) { r.bytes(ipc::Bytes(ipc::arg<std::uint32_t>(c, "rid") % 64, 1)); }},
                    {"fetch_cancel",
                     [](ipc::Call c, ipc::Reply r) { r.json(ipc::opt_arg<std::int64_t>(c, "rid").value_or(0)); }},
                }));
    r.add(std::make_unique<ipc::TableService>("updater", ipc::CommandTable{
                                                             {"download_and_install",
                                                              [](ipc::Call c, ipc::Reply r) {
                                                                // Feeds arbitrary JSON to the channel id parser; a
                                                                // value it rejects leaves through the exception
                                                                // path.
                                                                auto id = ipc::Channel::parse_id(
                                                                    ipc::require_arg(c, "onEvent"));
                                                                if (!id) throw ipc::CommandError("not a channel");
                                                                r.json(*id);
                                                              }},
                                                         }));
    return r;
  }();
  return reg;
}

// Both spellings of the content type are listed, so inputs can vary the case of a name or repeat
// it. The index ranges used below are written as numbers and must follow the lengths of these
// three arrays.
const char* const kHeaderNames[] = {"Content-Type", "Velmora-Callback", "Velmora-Error", "Velmora-Invoke-Key", "Origin",
                                    "path",         "options",          "content-type"};
const char* const kMethods[] = {"POST", "OPTIONS", "GET", "post", "PUT"};
// Only the first page is local under the dispatcher's rule below.
const char* const kPages[] = {"velmora://localhost/index.html", "https://remote.example/", "velmora-ipc://localhost/",
                              ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Kept across inputs, which is possible because the registry it refers to is static as well.
  static const ipc::Dispatcher dispatcher(permission_set(), registry(), kKey, [](const std::string& url) {
    return url.starts_with("velmora://localhost/");
  });

  // The order of the Consume calls is the input format: adding or moving one makes saved inputs
  // decode into different requests.
  std::string method =
      in.ConsumeBool() ? kMethods[in.ConsumeIntegralInRange<int>(0, 4)] : in.ConsumeRandomLengthString(8);
  std::string uri = "velmora-ipc://localhost/" + in.ConsumeRandomLengthString(64);
  app::HeaderList headers;
  // Usually a well-formed call, so the checks after the transport's are reached.
  if (in.ConsumeBool()) {
    headers.emplace_back("Content-Type", in.ConsumeBool() ? "application/json" : "application/octet-stream");
    headers.emplace_back("Velmora-Callback", std::to_string(in.ConsumeIntegral<std::uint32_t>()));
    headers.emplace_back("Velmora-Error", std::to_string(in.ConsumeIntegral<std::uint32_t>()));
    // The other key leads to the dispatcher's silent drop, unless a header added below changes the
    // outcome.
    headers.emplace_back("Velmora-Invoke-Key", in.ConsumeBool() ? kKey : "wrong");
    headers.emplace_back("Origin", "velmora://localhost");
  }
  // Up to six more headers follow the well-formed ones and may repeat their names, which tests how
  // the decoder treats duplicates.
  for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
    std::string name =
        in.ConsumeBool() ? kHeaderNames[in.ConsumeIntegralInRange<int>(0, 7)] : in.ConsumeRandomLengthString(16);
    headers.emplace_back(std::move(name), in.ConsumeRandomLengthString(32));
  }
  std::string page = kPages[in.ConsumeIntegralInRange<int>(0, 3)];
  std::string label = in.ConsumeBool() ? "main" : in.ConsumeRandomLengthString(8);
  // Takes all that is left, so it must stay the last read from the input.
  std::vector<std::uint8_t> body = in.ConsumeRemainingBytes<std::uint8_t>();

  auto decoded = app::decode_ipc_request(method, uri, headers, std::move(body));
  // The decoder gives either a finished reply, which leaves nothing to dispatch, or a raw call.
  if (auto* reply = std::get_if<app::HttpReply>(&decoded)) return reply->body.size() > (1u << 30);

  auto call = std::get<ipc::RawCall>(std::move(decoded));
  call.page_url = page;
  call.window_label = label;
  // Copied before the call is moved into dispatch, because callback_script needs both ids
  // afterwards; an absent id becomes an empty string.
  std::string callback = call.callback_id.value_or("");
  std::string error = call.error_id.value_or("");
  std::optional<ipc::Outcome> outcome;
  // The handlers registered above answer before they return, so the captured local is still alive
  // and outcome is already set when the next line tests it.
  dispatcher.dispatch(std::move(call), ipc::Reply([&](ipc::Outcome o) { outcome = std::move(o); }));
  if (outcome) {
    // Each outcome goes through both encoders, the HTTP reply and the script, whatever its kind.
    app::HttpReply http = app::encode_outcome(*outcome);
    std::string script = app::callback_script(*outcome, callback, error);
    // The mask makes the result 0, the value libFuzzer expects, while both sizes are still read.
    return static_cast<int>((http.body.size() + script.size()) & 0);
  }
  // Reached when the call was dropped without an answer.
  return 0;
}
