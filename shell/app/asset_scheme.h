// The asset scheme's handler: serves the web application from the asset table.
#pragma once

#include <glib.h>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::app {

// A WebKitURISchemeRequestCallback; `assets` is the AssetTable to serve from.
void on_asset_request(WebKitURISchemeRequest* req, gpointer assets);

}  // namespace velmora::app
