/*
 * Builds a WebKit response from the reply: the body is moved into a GLib stream, and status,
 * content type and headers are set before the request is finished.
 */
#include "app/scheme_reply.h"

#include <webkit2/webkit2.h>

#include "core/main_thread_check.h"
#include "glib/owned.h"

namespace velmora::app {

using glib::GPtr;

void finish_with_reply(WebKitURISchemeRequest* req, HttpReply reply) {
  assert_main_thread("webkit_uri_scheme_request_finish_with_response");
  // The body needs a heap owner because WebKit may read the stream after this function returns;
  // the free function deletes it with the last GBytes reference.
  auto* body = new ipc::Bytes(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<ipc::Bytes*>(p); }, body);
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference, so the bytes stay alive.
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status), nullptr);
  if (!reply.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, response.get());
}

}  // namespace velmora::app
