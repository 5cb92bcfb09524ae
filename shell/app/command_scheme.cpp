#include "app/command_scheme.h"

#include <webkit2/webkit2.h>

#include <deque>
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

// Calls are dispatched in the order the web view hands them over. Their bodies
// are read asynchronously (WebKit's form-data stream is read on a thread), and
// reads finish in any order: a call is held until every call that arrived before
// it has been dispatched, so the page's order of calls is the order they run in.
struct Arrival {
  CallTarget* target;
  Request request;
  GPtr<GOutputStream> sink;
  bool ready = false;
  ipc::Bytes body;
  std::string failure;  // the body could not be read
};

// Main thread only.
std::deque<std::shared_ptr<Arrival>>& arrivals() {
  static std::deque<std::shared_ptr<Arrival>> queue;
  return queue;
}

void dispatch_ready() {
  auto& queue = arrivals();
  // A command may run a nested main loop (a dialog) and so come back here: each
  // call leaves the queue before it is handled.
  while (!queue.empty() && queue.front()->ready) {
    std::shared_ptr<Arrival> a = std::move(queue.front());
    queue.pop_front();
    if (!a->failure.empty())
      finish_with_reply(a->request.get(), encode_outcome(ipc::Outcome::refuse(a->failure)));
    else
      handle_ipc(*a->target, a->request, std::move(a->body));
  }
}

// A call's body is the page's JSON or bytes, in memory: what can be read without waiting is
// read here at once. Only a body that would block goes to the asynchronous read, which runs on
// a thread and comes back a main-loop turn later. True when the whole body was read.
bool read_ready_body(GInputStream* body, ipc::Bytes& out) {
  if (!G_IS_POLLABLE_INPUT_STREAM(body)) return false;
  GPollableInputStream* pollable = G_POLLABLE_INPUT_STREAM(body);
  if (!g_pollable_input_stream_can_poll(pollable)) return false;
  std::uint8_t buf[16384];
  for (;;) {
    GError* error = nullptr;
    gssize n = g_pollable_input_stream_read_nonblocking(pollable, buf, sizeof buf, nullptr, &error);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    if (n == 0) return true;
    // Would block, or failed: the asynchronous read goes on from here and reports a failure.
    g_clear_error(&error);
    return false;
  }
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Arrival>> held(static_cast<std::shared_ptr<Arrival>*>(data));
  Arrival& a = **held;
  GError* error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  if (error) {
    a.failure = std::string("failed to read the request body: ") + error->message;
    g_error_free(error);
  } else {
    GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(a.sink.get()));
    gsize size = 0;
    auto* data_ptr = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    a.body.insert(a.body.end(), data_ptr, data_ptr + size);  // after what was read at once
    g_bytes_unref(bytes);
  }
  a.sink.reset();
  a.ready = true;
  dispatch_ready();
}

}  // namespace

void on_ipc_request(WebKitURISchemeRequest* req, gpointer target) {
  auto arrival = std::make_shared<Arrival>();
  arrival->target = static_cast<CallTarget*>(target);
  arrival->request = glib::shared_ref(req);
  arrivals().push_back(arrival);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  if (!body) {
    arrival->ready = true;
    dispatch_ready();
    return;
  }
  if (read_ready_body(body, arrival->body)) {
    g_input_stream_close(body, nullptr, nullptr);
    g_object_unref(body);
    arrival->ready = true;
    dispatch_ready();
    return;
  }
  arrival->sink.reset(g_memory_output_stream_new_resizable());
  g_output_stream_splice_async(
      arrival->sink.get(), body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, &on_body_read, new std::shared_ptr<Arrival>(arrival));
  g_object_unref(body);
}

}  // namespace velmora::app
