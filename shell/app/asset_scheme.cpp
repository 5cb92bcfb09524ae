/*
 * Answers a request of the asset scheme by passing its URL to serve_asset, then hands WebKit
 * either a not-found error or an HttpReply that takes over the uncompressed body.
 */
#include "app/asset_scheme.h"

#include <webkit2/webkit2.h>

#include "app/asset_server.h"
#include "app/scheme_reply.h"

namespace velmora::app {

void on_asset_request(WebKitURISchemeRequest* req, gpointer assets) {
  Result<AssetResponse> r = serve_asset(*static_cast<const AssetTable*>(assets), webkit_uri_scheme_request_get_uri(req),
                                        kPageOrigin, [](const std::string& line) { g_debug("%s", line.c_str()); });
  if (!r) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, r.error().message.c_str());
    webkit_uri_scheme_request_finish_error(req, error);
    // The finish call does not take ownership of the error, so it is freed here.
    g_error_free(error);
    return;
  }
  HttpReply reply;
  reply.content_type = r->mime;
  reply.headers.emplace_back("Content-Type", r->mime);
  reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  reply.body = std::move(r->body);
  finish_with_reply(req, std::move(reply));
}

}  // namespace velmora::app
