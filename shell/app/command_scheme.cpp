#include "app/command_scheme.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <variant>

#include "app/call_target.h"
#include "app/ipc_transport.h"
#include "app/scheme_reply.h"
#include "app/shell.h"
#include "glib/owned.h"

namespace velmora::app {

namespace {

using glib::GPtr;
using Request = std::shared_ptr<WebKitURISchemeRequest>;

void handle_ipc(CallTarget& target, const Request& request, ipc::Bytes body) {
  WebKitURISchemeRequest* req = request.get();
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  HeaderList headers;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer list) {
          static_cast<HeaderList*>(list)->emplace_back(name, value);
        },
        &headers);
  }
  DecodedRequest decoded =
      decode_ipc_request(method ? method : "GET", webkit_uri_scheme_request_get_uri(req), headers, std::move(body));
  if (auto* immediate = std::get_if<HttpReply>(&decoded)) {
    finish_with_reply(req, std::move(*immediate));
    return;
  }
  ipc::RawCall call = std::move(std::get<ipc::RawCall>(decoded));
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  call.webview_id = view ? webview_id(view) : 0;
  call.window_label = target.source_of(call.webview_id).window_label;
  if (view)
    if (const char* uri = webkit_web_view_get_uri(view)) call.page_url = uri;

  ipc::Host& host = target.host();
  ipc::Reply reply([&host, request](ipc::Outcome outcome) {
    auto shared = std::make_shared<ipc::Outcome>(std::move(outcome));
    // The outcome is used once: its byte body moves into the reply.
    host.post_main([request, shared] { finish_with_reply(request.get(), encode_outcome(std::move(*shared))); });
  });
  target.dispatch(std::move(call), std::move(reply));
}

struct PendingBody {
  CallTarget* target;
  Request request;
  GPtr<GOutputStream> sink;
};

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingBody> p(static_cast<PendingBody*>(data));
  GError* error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  if (error) {
    std::string text = std::string("failed to read the request body: ") + error->message;
    g_error_free(error);
    finish_with_reply(p->request.get(), encode_outcome(ipc::Outcome::refuse(text)));
    return;
  }
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(p->sink.get()));
  gsize size = 0;
  auto* data_ptr = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  ipc::Bytes body(data_ptr, data_ptr + size);
  g_bytes_unref(bytes);
  handle_ipc(*p->target, p->request, std::move(body));
}

}  // namespace

void on_ipc_request(WebKitURISchemeRequest* req, gpointer target) {
  auto* calls = static_cast<CallTarget*>(target);
  auto request = glib::shared_ref(req);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  if (!body) {
    handle_ipc(*calls, request, {});
    return;
  }
  auto* pending = new PendingBody{calls, request, GPtr<GOutputStream>(g_memory_output_stream_new_resizable())};
  g_output_stream_splice_async(
      pending->sink.get(), body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, &on_body_read, pending);
  g_object_unref(body);
}

}  // namespace velmora::app
