#include "app/web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>

#include "app/asset_scheme.h"
#include "app/asset_server.h"
#include "app/command_scheme.h"
#include "app/gpu_probe.h"
#include "app/ipc_transport.h"
#include "app/script_messages.h"
#include "app/shell.h"
#include "glib/owned.h"

namespace velmora::app {

namespace {

using glib::GPtr;

constexpr const char* kWebviewIdKey = "velmora-webview-id";

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
  if (source.empty()) return;
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

WebKitWebContext* create_web_context(const std::string& data_dir, const std::string& cache_dir,
                                     const AssetTable& assets, CallTarget& calls) {
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), &on_asset_request,
                                         const_cast<AssetTable*>(&assets), nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), &on_ipc_request, &calls, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {kAssetScheme, kIpcScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  return context;
}

GtkWidget* create_window(const WindowConfig& cfg, const Manifest& manifest) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
  gtk_window_set_deletable(GTK_WINDOW(window), cfg.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(window), cfg.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), cfg.focus);
  if (cfg.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (cfg.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (!manifest.icon_rgba.empty()) {
    GPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(manifest.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                  manifest.icon_width, manifest.icon_height, manifest.icon_width * 4,
                                                  nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  }
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  return window;
}

WebKitWebView* create_webview(WebKitWebContext* context, const WindowConfig& cfg, std::uint64_t id,
                              const std::vector<std::string>& scripts, CallTarget& calls) {
  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const auto& script : scripts) add_user_script(content.get(), script);
  const std::string signal = std::string("script-message-with-reply-received::") + kScriptMessageHandler;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&on_script_message), &calls);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kScriptMessageHandler, nullptr);

  // WebKit's defaults hold (developer tools off, native drag and drop on), but for one.
  GPtr<WebKitSettings> settings(webkit_settings_new());
  // Accelerated compositing (WebKit's default policy, "always") draws every frame through GL.
  // Without a GPU that GL is Mesa's software rasteriser, and it costs more than it saves:
  // scrolling the guide grid under Xvfb, a frame took about twice the CPU of drawing the page
  // directly (web process ~125 against ~60 ms), frame p95 fell from ~60 to ~37 ms, and a 720p
  // stream still showed every frame with half the CPU (~460 against ~720-1020 ms a second).
  // With a GPU, compositing is what scrolls layers and shows video frames without repainting
  // them, and it cannot be measured here, so WebKit's default stays. (Drawn directly, the page
  // gets no requestVideoFrameCallback callbacks; the application does not use them.)
  // Tried and left: "on demand" (measured slower than either, and its first render slow),
  // more Skia painting threads (they paint composited tiles only; no gain drawn directly),
  // and layers for the grid body or rows (no gain composited on software GL). Drawn directly,
  // most of a frame is WebKit clearing and faulting in a fresh bitmap of the scrolled area.
  if (!has_gpu())
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_object_set_data(G_OBJECT(view), kWebviewIdKey, GSIZE_TO_POINTER(id));
  g_object_set_data(G_OBJECT(content.get()), kWebviewIdKey, GSIZE_TO_POINTER(id));
  return view;
}

namespace {

// The watch of one view, freed with the view (its timer with it). A pending question holds
// the view (WebKit keeps its source object until it answers), so the watch outlives it.
struct ProcessWatch {
  WebKitWebView* view;
  PageWatch watch;
  guint timer = 0;

  ~ProcessWatch() {
    if (timer) g_source_remove(timer);
  }

  // Ask the page (a script in a world of its own, run between the page's tasks) or, when
  // the last question has waited the whole limit, end its process.
  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<ProcessWatch*>(data);
    const auto now = PageWatch::Clock::now();
    if (self->watch.ask(now)) {
      webkit_web_view_evaluate_javascript(self->view, "0", -1, "velmora-process-watch", nullptr, nullptr,
                                          &ProcessWatch::on_answer, self);
    } else if (self->watch.expired(now)) {
      std::cerr << "The page has not answered for " << self->watch.limits().silent.count() / 1000
                << " s: its web process is ended" << std::endl;
      self->watch.answered();  // the end signal follows; no second end meanwhile
      webkit_web_view_terminate_web_process(self->view);
    }
    return G_SOURCE_CONTINUE;
  }

  static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    // Any outcome is an answer: a script that failed (a page on its way elsewhere) still ran
    // through the web process, and a process that ended is the end signal's.
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value) g_object_unref(value);
    static_cast<ProcessWatch*>(data)->watch.answered();
  }

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<ProcessWatch*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    if (!self->watch.reload(PageWatch::Clock::now())) {
      std::cerr << "The page's web process " << why << " again: the page is not loaded again" << std::endl;
      return;
    }
    std::cerr << "The page's web process " << why << ": loading the page again" << std::endl;
    webkit_web_view_reload(view);
  }
};

}  // namespace

void watch_web_process(WebKitWebView* view, PageWatch::Limits limits) {
  auto* watch = new ProcessWatch{view, PageWatch(limits)};
  g_object_set_data_full(
      G_OBJECT(view), "velmora-process-watch", watch, +[](gpointer p) { delete static_cast<ProcessWatch*>(p); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&ProcessWatch::on_terminated), watch);
  // Asked a few times within the limit, so that a silence is seen soon after it begins.
  const auto every = std::clamp<long long>(limits.silent.count() / 4, 100, 5000);
  watch->timer = g_timeout_add(static_cast<guint>(every), &ProcessWatch::on_tick, watch);
}

std::uint64_t webview_id_of(GObject* object) { return GPOINTER_TO_SIZE(g_object_get_data(object, kWebviewIdKey)); }

std::uint64_t webview_id(WebKitWebView* view) { return webview_id_of(G_OBJECT(view)); }

}  // namespace velmora::app
