// velmora-test-shell: the real shell (same start-up, services, bridge and
// transport) that, after its page has loaded, runs a script in the page,
// prints the result and quits.
//
// Environment (read by this test executable only):
//   VELMORA_TEST_SCRIPT  file holding the body of an async function to run
//   VELMORA_TEST_PAGE    "test" (default): the test page bundle; "app": the application
//   VELMORA_TEST_ACCELERATION  "always", "never" or "on-demand": replaces the web view's
//                        hardware-acceleration policy, for drawing benchmarks that compare them
// Output: one line "__VELMORA_TEST_RESULT__ <json>" on stdout and status 0, or
// "__VELMORA_TEST_ERROR__ <message>" on stderr and status 1. Without a script, or
// once a script has sent the page elsewhere, the shell runs until its window is
// closed. Arguments are the program's own
// (recorded for restarts), never read here.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/shell.h"
#include "test_services.h"
#include "velmora/permissions.h"

namespace velmora {
AssetTable app_assets();
AssetTable test_page_assets();
}  // namespace velmora

namespace {

struct ScriptRun {
  std::string script;
  velmora::ipc::Host* host = nullptr;
  bool started = false;
  bool process_ended = false;  // the page's web process ended while the script ran
  std::string page;            // the page the script runs in
};

void finish(velmora::ipc::Host& host, int status) {
  host.quit([status] {
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
  });
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<ScriptRun*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    // A script that sends the page elsewhere never completes: WebKit drops its
    // completion with the old page. The shell then runs until its window closes.
    const char* now = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source));
    if (now && run->page != now) {
      if (error) g_error_free(error);
      std::cerr << "velmora-test-shell: the script left its page for " << now << std::endl;
      return;
    }
    // The web process may have ended under the script: the shell then loads its page again,
    // and the script runs again in the new page. WebKit may tell of the end just after it
    // fails the script, so the failure waits a moment for it.
    struct Failure {
      ScriptRun* run;
      std::string text;
    };
    auto* failure = new Failure{run, error ? error->message : "the script failed"};
    if (error) g_error_free(error);
    g_timeout_add(
        500,
        +[](gpointer data) -> gboolean {
          auto* f = static_cast<Failure*>(data);
          ScriptRun* run = f->run;
          if (run->process_ended) {
            run->process_ended = false;
            std::cerr << "velmora-test-shell: the script's web process ended; it runs again in the new page"
                      << std::endl;
          } else {
            std::cerr << "__VELMORA_TEST_ERROR__ " << f->text << std::endl;
            finish(*run->host, 1);
          }
          delete f;
          return G_SOURCE_REMOVE;
        },
        failure);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  std::cout << "__VELMORA_TEST_RESULT__ " << (json ? json : "null") << std::endl;
  g_free(json);
  g_object_unref(value);
  finish(*run->host, 0);
}

// With VELMORA_TEST_RESOURCES set, every resource the page loads (command
// calls included) is printed as "__VELMORA_TEST_RESOURCE__ <uri>".
void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
  const char* uri = webkit_web_resource_get_uri(resource);
  std::cout << "__VELMORA_TEST_RESOURCE__ " << (uri ? uri : "") << std::endl;
}

void watch_resources(WebKitWebView* view) {
  const char* on = std::getenv("VELMORA_TEST_RESOURCES");
  if (on && *on) g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), nullptr);
}

void override_acceleration(WebKitWebView* view) {
  const char* policy = std::getenv("VELMORA_TEST_ACCELERATION");
  if (!policy || !*policy) return;
  const std::string p(policy);
  WebKitHardwareAccelerationPolicy value;
  if (p == "always") {
    value = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  } else if (p == "never") {
    value = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  } else if (p == "on-demand") {
    value = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  } else {
    std::cerr << "__VELMORA_TEST_ERROR__ VELMORA_TEST_ACCELERATION=" << p << " is not always, never or on-demand"
              << std::endl;
    std::exit(2);
  }
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<ScriptRun*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run->started) return;
  run->started = true;
  if (const char* uri = webkit_web_view_get_uri(view)) run->page = uri;
  webkit_web_view_call_async_javascript_function(view, run->script.c_str(), static_cast<gssize>(run->script.size()),
                                                 nullptr, nullptr, "velmora-test-script", nullptr, on_script_done, run);
}

}  // namespace

int main() {
  const char* script_path = std::getenv("VELMORA_TEST_SCRIPT");
  const char* page = std::getenv("VELMORA_TEST_PAGE");
  const bool app_page = page && std::string(page) == "app";

  velmora::app::ShellOptions options;
  // A page that stops answering is ended after this many ms instead of the program's limit.
  if (const char* silent = std::getenv("VELMORA_TEST_SILENT_LIMIT_MS"); silent && *silent)
    options.page_watch.silent = std::chrono::milliseconds(std::strtol(silent, nullptr, 10));
  options.assets = app_page ? velmora::app_assets() : velmora::test_page_assets();
  options.extra_services = velmora::testshell::make_registered_services();
  // Test-only services are granted to the main window's local pages, like the program's own.
  std::vector<std::string> granted;
  for (const auto& service : options.extra_services)
    for (const auto& [command, handler] : service->commands())
      granted.push_back("plugin:" + std::string(service->name()) + "|" + command);
  options.extend_permissions = [granted](velmora::PermissionSet& set) {
    for (const auto& name : granted) {
      velmora::Grant grant;
      grant.local_only = true;
      grant.windows = {"main"};
      set.granted[name].push_back(grant);
    }
  };

  if (script_path && *script_path) {
    std::ifstream in(script_path, std::ios::binary);
    if (!in) {
      std::cerr << "__VELMORA_TEST_ERROR__ cannot read " << script_path << std::endl;
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The load can finish before the test page's module has run: wait for its
    // modules (the application page has none to wait for).
    std::string body = app_page ? text.str()
                                : "for (let i = 0; i < 400 && !window.__velmoraTest; i++)\n"
                                  "  await new Promise((r) => setTimeout(r, 50));\n" +
                                      text.str();
    auto* run = new ScriptRun{body};
    options.on_webview = [run](WebKitWebView* view, velmora::ipc::Host& host) {
      run->host = &host;
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), run);
      g_signal_connect(view, "web-process-terminated",
                       G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         // The page loaded again runs the script again.
                         static_cast<ScriptRun*>(data)->process_ended = true;
                         static_cast<ScriptRun*>(data)->started = false;
                       }),
                       run);
      watch_resources(view);
      override_acceleration(view);
    };
  } else {
    options.on_webview = [](WebKitWebView* view, velmora::ipc::Host&) {
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
      watch_resources(view);
      override_acceleration(view);
    };
  }
  velmora::app::run_shell(std::move(options));
}
