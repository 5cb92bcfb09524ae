// The shell: the start-up sequence and the Host that services see. The window,
// the schemes and the script messages live in their own files; this one keeps
// what they share (the web views, their resources, the dispatcher).
#include "app/shell.h"

#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/asset_server.h"
#include "app/bridge_script.h"
#include "app/call_target.h"
#include "app/channel_data.h"
#include "app/close_watchdog.h"
#include "app/ipc_transport.h"
#include "app/main_thread.h"
#include "app/page_rule.h"
#include "app/startup.h"
#include "app/web_view.h"
#include "app/worker_pool.h"
#include "core/core_services.h"
#include "core/dispatcher.h"
#include "core/main_thread_check.h"
#include "core/registry.h"
#include "services/services.h"
#include "velmora/permissions.h"

namespace velmora::app {

namespace {

// Every close ends the process within 2 s of the request (the window manager's
// close, or a restart), whatever holds it: past this bound the close watchdog
// ends it with kCloseOverrunStatus.
constexpr std::chrono::milliseconds kCloseBound{1900};
// Set apart from 0 (a close that ended as it should) and 101 (a start-up failure).
constexpr int kCloseOverrunStatus = 102;
// How long the end of the program waits for file writes asked for before the
// close (counted from the close request): a favourites export or a cookie save
// takes milliseconds; the rest of the close needs well under the remaining
// 300 ms.
constexpr std::chrono::milliseconds kFinishWrites{1600};

// The bridge script's stand-in for the per-run invoke key.
constexpr std::string_view kInvokeKeyMark = "__VELMORA_INVOKE_KEY__";

std::string random_key() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

class Shell final : public ipc::Host, public CallTarget {
 public:
  Shell(ShellOptions options, Manifest manifest, std::string executable, std::vector<std::string> arguments)
      : options_(std::move(options)),
        manifest_(std::move(manifest)),
        executable_(std::move(executable)),
        arguments_(std::move(arguments)) {}

  ipc::Registry& registry() { return registry_; }

  // Step 5: the window layer, the dispatcher, the services.
  void build() {
    // GTK reads no options of the program's: it gets the program name only.
    static char program[] = "velmora";
    static char* argv_storage[] = {program, nullptr};
    int argc = 1;
    char** argv = argv_storage;
    if (!gtk_init_check(&argc, &argv)) {
      const char* name = gdk_get_display_arg_name();
      fatal(std::string("Failed to initialize gtk backend!: cannot open display") +
            (name ? std::string(": ") + name : ""));
    }

    if (manifest_.windows.empty()) throw std::runtime_error("the configuration lists no window");
    start_url_ = manifest_.dev_build ? manifest_.dev_url : std::string(kPageOrigin) + "/";

    view_.product_name = manifest_.product_name;
    view_.version = manifest_.version_text;
    view_.identifier = manifest_.identifier;
    view_.updater_endpoints = manifest_.updater.endpoints;
    view_.updater_pubkey = manifest_.updater.pubkey;
    view_.page_origin = std::string(kPageOrigin);
    if (manifest_.permissions) {
      const auto& scopes = manifest_.permissions->command_scopes;
      if (auto it = scopes.find(kHttpFetchScope); it != scopes.end()) {
        view_.http_allow = it->second.allow;
        view_.http_deny = it->second.deny;
      }
    }
    cache_dir_ = std::string(g_get_user_cache_dir()) + "/" + manifest_.identifier;
    data_dir_ = std::string(g_get_user_data_dir()) + "/" + manifest_.identifier;

    if (sodium_init() < 0) throw std::runtime_error("the random source is not available");
    key_ = random_key();
    if (manifest_.permissions) permissions_ = *manifest_.permissions;
    if (options_.extend_permissions) options_.extend_permissions(permissions_);
    std::string start = start_url_;
    dispatcher_ = std::make_unique<ipc::Dispatcher>(
        permissions_, registry_, key_, [start](const std::string& url) { return is_local_page(url, start); });
    dispatcher_->add_internal_command(kChannelFetch,
                                      [this](ipc::Call call, ipc::Reply reply) { channel_data_.fetch(call, reply); });

    registry_.init_all(*this);
  }

  // Step 6: the window and its web view.
  void create_main_window() {
    const WindowConfig& cfg = manifest_.windows.at(0);
    make_private_dir(data_dir_);
    make_private_dir(cache_dir_);
    context_ = create_web_context(data_dir_, cache_dir_, manifest_.assets, *this);

    GtkWidget* window = create_window(cfg, manifest_);
    main_window_ = window;
    // The close is bounded from the window manager's request on, not from the end
    // of the loop: whatever holds the window up after it is cut short.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->close_requested();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Shell*>(self)->close_requested(); }),
                     this);
    WebKitWebView* view = add_webview(cfg);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (options_.on_webview) options_.on_webview(view, *this);

    if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (cfg.visible) {
      gtk_widget_show_all(window);
      if (cfg.focus) gtk_window_present(GTK_WINDOW(window));
    }
    webkit_web_view_load_uri(view, start_url_.c_str());
  }

  [[noreturn]] void run_loop() {
    gtk_main();
    // Nothing runs the main context from now on: work other threads post for it
    // is dropped instead of running on their own threads.
    main_loop_ended();
    close_requested();  // the loop may end without a request (a window destroyed otherwise)
    // The window is gone: the display hears it now, not when the process ends.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    registry_.stop_all();
    // A file the user saved and the last cookie save, if still being written, may
    // end; a stuck disk must not hold the close past the window's 2 s bound, and a
    // write cut at the bound leaves the previous file whole.
    registry_.finish_all(close_requested_at_ + kFinishWrites);
    std::function<void()> after = std::move(quit_after_);
    if (after) after();
    // Background threads may still be inside a transfer; the static destructors
    // and exit handlers that std::exit would run could wait on them. Nothing is
    // left to clean up that the system does not release itself. Only stdout is
    // flushed (stderr has no buffer): flushing every stream would wait on a
    // thread stuck writing to a full stderr pipe, which holds stderr's lock.
    std::fflush(stdout);
    std::_Exit(0);
  }

  // The close is asked for: from now on the process ends within kCloseBound.
  void close_requested() {
    if (close_armed_) return;
    close_armed_ = true;
    close_requested_at_ = std::chrono::steady_clock::now();
    arm_close_watchdog(kCloseBound, kCloseOverrunStatus);
  }

  // ------------------------------------------------------------ ipc::Host

  void post_main(std::function<void()> fn) override { invoke_on_main(std::move(fn)); }
  void spawn(std::function<void()> fn) override { pool_.post(std::move(fn)); }
  void spawn_write(std::function<void()> fn) override { writes_.post(std::move(fn)); }

  void eval_script(std::uint64_t webview, std::string js) override {
    if (js.empty()) return;
    post_main([this, webview, js = std::move(js)] {
      assert_main_thread("webkit_web_view_evaluate_javascript");
      WebKitWebView* view = find_view(webview);
      if (view)
        webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }

  void channel_send(std::uint64_t webview, std::uint32_t channel_id, ipc::Json payload) override {
    eval_script(webview, channel_data_.delivery_script(webview, channel_id, std::move(payload)));
  }

  ipc::ResourceTable& resources(std::uint64_t webview) override {
    std::lock_guard lk(views_mu_);
    auto& table = resources_[webview];
    if (!table) table = std::make_unique<ipc::ResourceTable>();
    return *table;
  }

  void* window_by_label(std::string_view label) override {
    if (label == manifest_.windows.at(0).label) return main_window_;
    return nullptr;
  }

  void quit(std::function<void()> after) override {
    post_main([this, after = std::move(after)]() mutable {
      close_requested();
      quit_after_ = std::move(after);
      gtk_main_quit();
    });
  }

  const std::string& executable() const override { return executable_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }
  std::string cache_dir() const override { return cache_dir_; }
  const ipc::ManifestView& manifest() const override { return view_; }

  // ------------------------------------------------------------ CallTarget

  CallSource source_of(std::uint64_t webview) override {
    CallSource source;
    std::lock_guard lk(views_mu_);
    if (auto it = views_.find(webview); it != views_.end()) {
      source.window_label = it->second.label;
      if (const char* uri = webkit_web_view_get_uri(it->second.view)) source.page_url = uri;
    }
    return source;
  }

  void dispatch(ipc::RawCall call, ipc::Reply reply) override {
    try {
      dispatcher_->dispatch(std::move(call), reply);
    } catch (const std::exception& e) {
      reply.send(ipc::Outcome::fail(e.what()));
    }
  }

  ipc::Host& host() override { return *this; }

 private:
  struct ViewInfo {
    WebKitWebView* view = nullptr;
    std::string label;
  };

  WebKitWebView* add_webview(const WindowConfig& cfg) {
    std::vector<std::string> scripts{
        replace_all(std::string(kBridgeScript), kInvokeKeyMark, json_text(ipc::Json(key_)))};
    for (const auto& service : registry_.all()) scripts.push_back(service->page_script());
    const std::uint64_t id = next_webview_id_++;
    WebKitWebView* view = create_webview(context_, cfg, id, scripts, *this);
    {
      std::lock_guard lk(views_mu_);
      views_[id] = {view, cfg.label};
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    watch_web_process(view, options_.page_watch);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       static_cast<Shell*>(self)->forget_view(webview_id(WEBKIT_WEB_VIEW(w)));
                     }),
                     this);
    return view;
  }

  WebKitWebView* find_view(std::uint64_t id) {
    std::lock_guard lk(views_mu_);
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.view;
  }

  void forget_view(std::uint64_t id) {
    std::lock_guard lk(views_mu_);
    views_.erase(id);
  }

  // A new page: the previous page's resources and undelivered channel data go.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* shell = static_cast<Shell*>(self);
    const std::uint64_t id = webview_id(view);
    shell->resources(id).clear();
    shell->channel_data_.forget(id);
  }

  ShellOptions options_;
  Manifest manifest_;
  ipc::ManifestView view_;
  ipc::Registry registry_;
  PermissionSet permissions_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  std::string key_;
  std::string executable_;
  std::vector<std::string> arguments_;
  std::string cache_dir_, data_dir_, start_url_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* main_window_ = nullptr;
  std::function<void()> quit_after_;
  bool close_armed_ = false;  // main thread
  std::chrono::steady_clock::time_point close_requested_at_;
  WorkerPool pool_;
  // One thread, so that writes of one file land in the order they were asked for.
  WorkerPool writes_{1, "velmora-writes"};
  ChannelData channel_data_;

  std::mutex views_mu_;
  std::uint64_t next_webview_id_ = 1;
  std::map<std::uint64_t, ViewInfo> views_;
  std::map<std::uint64_t, std::unique_ptr<ipc::ResourceTable>> resources_;
};

}  // namespace

void run_shell(ShellOptions options) {
  claim_main_thread();
  std::string executable = real_executable();
  std::vector<std::string> arguments = process_arguments();

  // 1-2. The services: the shell's core services, then the program's six in order.
  std::vector<std::unique_ptr<ipc::Service>> services = make_core_services();
  services.push_back(make_dialog_service());
  services.push_back(make_fs_service());
  services.push_back(make_http_service());
  services.push_back(make_notification_service());
  services.push_back(make_updater_service());
  services.push_back(make_process_service());
  for (auto& extra : options.extra_services) services.push_back(std::move(extra));
  options.extra_services.clear();

  // 3. The setup hook: the program has nothing to set up once the window exists, but
  // the start-up keeps the step so that its order (window, hook, loop) stays fixed.
  std::function<void()> setup = [] {};

  // 4. The manifest, built on a thread of its own.
  AssetTable assets = options.assets;
  Manifest manifest = build_manifest(assets);

  // 5. The shell.
  auto* shell = new Shell(std::move(options), std::move(manifest), std::move(executable), std::move(arguments));
  for (auto& s : services) shell->registry().add(std::move(s));
  try {
    shell->build();
  } catch (const std::exception& e) {
    fatal(std::string("error while running velmora application: ") + e.what());
  }

  // 6. The window, then the setup hook, then the loop.
  try {
    shell->create_main_window();
  } catch (const std::exception& e) {
    fatal(std::string("Failed to setup app: ") + e.what());
  }
  setup();
  shell->run_loop();
}

}  // namespace velmora::app
