// The command scheme's handler: a page's POST becomes a dispatched call, its
// outcome the HTTP reply.
#pragma once

#include <glib.h>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::app {

// A WebKitURISchemeRequestCallback; `target` is the CallTarget. The request
// body is read without blocking the main loop.
void on_ipc_request(WebKitURISchemeRequest* req, gpointer target);

}  // namespace velmora::app
