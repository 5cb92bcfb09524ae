// Answers a request of one of the shell's URI schemes with an HTTP reply.
#pragma once

#include "app/ipc_transport.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::app {

// Finishes the request with the reply's status, content type, headers and body.
// Main thread only.
void finish_with_reply(WebKitURISchemeRequest* req, HttpReply reply);

}  // namespace velmora::app
