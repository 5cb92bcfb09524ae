// The GTK/WebKit edge of the shell: the start-up and the Host that services see.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/page_watch.h"
#include "core/ipc.h"
#include "velmora/manifest.h"
#include "velmora/permissions.h"

typedef struct _WebKitWebView WebKitWebView;

namespace velmora::app {

struct ShellOptions {
  // The asset table the web view is served from.
  AssetTable assets;
  // Services registered after the program's six (the test executable's only).
  std::vector<std::unique_ptr<ipc::Service>> extra_services;
  // Adds to the dispatcher's copy of the permission set (the test executable's
  // test-only services); the manifest's own set is never changed.
  std::function<void(PermissionSet&)> extend_permissions;
  // When a silent web process is ended and its page loaded again (the test executable
  // shortens the silence).
  PageWatch::Limits page_watch;
  // Called once the main window's web view exists, before its page loads.
  std::function<void(WebKitWebView*, ipc::Host&)> on_webview;
};

// The whole start-up: services, setup hook, manifest thread, shell, event
// loop. Ends the process: status 0 when the window closes, 101 on a start-up
// failure.
[[noreturn]] void run_shell(ShellOptions options);

// The id under which a web view's calls, resources and channels are kept.
std::uint64_t webview_id(WebKitWebView* view);

}  // namespace velmora::app
