// The main window, its web context (the two schemes, the private folders) and
// its web view (bridge script, page scripts, script-message handler).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/call_target.h"
#include "app/page_watch.h"
#include "velmora/manifest.h"

typedef struct _GObject GObject;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace velmora::app {

// The context serving `assets` on the asset scheme and calls to `calls` on the
// command scheme, keeping its data and cache in the two folders. Both stay
// alive as long as the context.
WebKitWebContext* create_web_context(const std::string& data_dir, const std::string& cache_dir,
                                     const AssetTable& assets, CallTarget& calls);

// A top-level window set up as the configuration says; closing it ends the
// main loop. Not shown yet.
GtkWidget* create_window(const WindowConfig& cfg, const Manifest& manifest);

// A web view of `context` whose pages get `scripts` at document start, in
// order, and whose script messages go to `calls`. It and its content manager
// carry `id` (webview_id).
WebKitWebView* create_webview(WebKitWebContext* context, const WindowConfig& cfg, std::uint64_t id,
                              const std::vector<std::string>& scripts, CallTarget& calls);

// Keeps the view's page alive: a web process silent for `limits.silent` is ended, and the page
// of an ended web process (crash, memory limit, ended here) is loaded again, within the
// limits' count of loads. Lives as long as the view.
void watch_web_process(WebKitWebView* view, PageWatch::Limits limits);

// The id set by create_webview on a web view or its content manager; 0 for any other object.
std::uint64_t webview_id_of(GObject* object);

}  // namespace velmora::app
