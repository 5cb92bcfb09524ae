// The shell's GTK/WebKit edge: start-up sequence, the main window and its web
// view, the asset scheme, the command transport (command scheme and script
// messages), channel delivery and the Host that services use.
#include "app/shell.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/asset_server.h"
#include "app/bridge_script.h"
#include "app/ipc_transport.h"
#include "app/page_rule.h"
#include "core/core_services.h"
#include "core/dispatcher.h"
#include "core/registry.h"
#include "services/services.h"
#include "velmora/permissions.h"

namespace velmora::app {

namespace {

constexpr std::size_t kManifestStack = 8u * 1024u * 1024u;
constexpr std::size_t kInlineChannelPayload = 64u * 1024u;
constexpr const char* kWebviewIdKey = "velmora-webview-id";
constexpr const char* kChannelFetch = "plugin:__channel__|fetch";

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(101);
}

// ---------------------------------------------------------------- GObject RAII

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// A reference that may be dropped on any thread; the unref happens on the main thread.
template <class T>
std::shared_ptr<T> shared_ref(T* obj) {
  g_object_ref(obj);
  return std::shared_ptr<T>(obj, [](T* p) {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        p);
  });
}

// ---------------------------------------------------------------- main-thread hop

void invoke_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---------------------------------------------------------------- worker pool

// A few background threads, started on first use. They live as long as the
// process; queued work is abandoned when the process ends.
class WorkerPool {
 public:
  void post(std::function<void()> fn) {
    std::call_once(started_, [this] {
      unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
      for (unsigned i = 0; i < n; ++i) std::thread([this] { loop(); }).detach();
    });
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "velmora-worker");
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        fn();
      } catch (const std::exception& e) {
        std::cerr << "background task failed: " << e.what() << std::endl;
      }
    }
  }

  std::once_flag started_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// ---------------------------------------------------------------- helpers

std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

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

std::string real_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

// Creates `dir` (and its parents) readable by the user alone.
void make_private_dir(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
  if (chmod(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot restrict " + dir + ": " + std::strerror(errno));
}

// ---------------------------------------------------------------- the manifest thread

struct ManifestJob {
  AssetTable assets;
  std::optional<Manifest> manifest;
  std::string failure;
};

void* build_manifest_thread(void* data) {
  auto* job = static_cast<ManifestJob*>(data);
  pthread_setname_np(pthread_self(), "app-manifest");
  try {
    job->manifest = build_app_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
  return nullptr;
}

Manifest build_manifest(AssetTable assets) {
  ManifestJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_manifest_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.manifest) {
    std::cerr << "thread 'app-manifest' failed: " << job.failure << "\n";
    fatal("the generated application context failed during its creation");
  }
  return std::move(*job.manifest);
}

// ---------------------------------------------------------------- scheme replies

void finish_with_reply(WebKitURISchemeRequest* req, HttpReply reply) {
  auto* body = new ipc::Bytes(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<ipc::Bytes*>(p); }, body);
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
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

// ---------------------------------------------------------------- the shell

class Shell final : public ipc::Host {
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
      fatal(std::string("Failed to initialize gtk backend!: cannot open display") + (name ? std::string(": ") + name : ""));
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
      if (auto it = manifest_.permissions->command_scopes.find(1); it != manifest_.permissions->command_scopes.end()) {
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
    dispatcher_ = std::make_unique<ipc::Dispatcher>(permissions_, registry_, key_,
                                                    [start](const std::string& url) { return is_local_page(url, start); });
    dispatcher_->add_internal_command(kChannelFetch, [this](ipc::Call call, ipc::Reply reply) { fetch_channel_data(call, reply); });

    registry_.init_all(*this);
  }

  // Step 6: the window and its web view.
  void create_window() {
    const WindowConfig& cfg = manifest_.windows.at(0);
    make_private_dir(data_dir_);
    make_private_dir(cache_dir_);

    GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir_.c_str(), "base-cache-directory", cache_dir_.c_str(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data.get());
    webkit_web_context_register_uri_scheme(context_, std::string(kAssetScheme).c_str(), &Shell::on_asset_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, std::string(kIpcScheme).c_str(), &Shell::on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (std::string_view scheme : {kAssetScheme, kIpcScheme}) {
      std::string s(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    main_window_ = window;
    gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
    gtk_window_set_deletable(GTK_WINDOW(window), cfg.closable);
    gtk_window_set_accept_focus(GTK_WINDOW(window), cfg.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), cfg.focus);
    if (cfg.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (cfg.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    if (!manifest_.icon_rgba.empty()) {
      GPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(manifest_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                    manifest_.icon_width, manifest_.icon_height, manifest_.icon_width * 4,
                                                    nullptr, nullptr));
      gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    WebKitWebView* view = create_webview(cfg);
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
    std::function<void()> after = std::move(quit_after_);
    if (after) after();
    std::exit(0);
  }

  // ------------------------------------------------------------ ipc::Host

  void post_main(std::function<void()> fn) override { invoke_on_main(std::move(fn)); }
  void spawn(std::function<void()> fn) override { pool_.post(std::move(fn)); }

  void eval_script(std::uint64_t webview, std::string js) override {
    if (js.empty()) return;
    post_main([this, webview, js = std::move(js)] {
      WebKitWebView* view = find_view(webview);
      if (view)
        webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }

  void channel_send(std::uint64_t webview, std::uint32_t channel_id, ipc::Json payload) override {
    std::string text = json_text(payload);
    std::string data;
    if (text.size() <= kInlineChannelPayload) {
      data = std::move(text);
    } else {
      std::uint64_t id;
      {
        std::lock_guard lk(channel_mu_);
        id = next_channel_data_++;
        channel_data_[id] = {webview, std::move(payload)};
      }
      data = json_text(ipc::Json{{"__velmoraChannelData", id}});
    }
    eval_script(webview, "window.__VELMORA_BRIDGE__.runCallback(" + std::to_string(channel_id) + ", " + data + ");");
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
      quit_after_ = std::move(after);
      gtk_main_quit();
    });
  }

  const std::string& executable() const override { return executable_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }
  std::string cache_dir() const override { return cache_dir_; }
  const ipc::ManifestView& manifest() const override { return view_; }

 private:
  struct ViewInfo {
    WebKitWebView* view = nullptr;
    std::string label;
  };

  WebKitWebView* create_webview(const WindowConfig& cfg) {
    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::string bridge = replace_all(std::string(kBridgeScript), "__VELMORA_INVOKE_KEY__", json_text(ipc::Json(key_)));
    add_user_script(content.get(), bridge);
    for (const auto& service : registry_.all()) add_user_script(content.get(), service->page_script());
    g_signal_connect(content.get(), "script-message-with-reply-received::velmora", G_CALLBACK(&Shell::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "velmora", nullptr);

    // WebKit's defaults hold: developer tools off, native drag and drop on.
    GPtr<WebKitSettings> settings(webkit_settings_new());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content.get(), "settings", settings.get(), nullptr));
    if (cfg.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    const std::uint64_t id = next_webview_id_++;
    g_object_set_data(G_OBJECT(view), kWebviewIdKey, GSIZE_TO_POINTER(id));
    g_object_set_data(G_OBJECT(content.get()), kWebviewIdKey, GSIZE_TO_POINTER(id));
    {
      std::lock_guard lk(views_mu_);
      views_[id] = {view, cfg.label};
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       static_cast<Shell*>(self)->forget_view(webview_id(WEBKIT_WEB_VIEW(w)));
                     }),
                     this);
    return view;
  }

  static void add_user_script(WebKitUserContentManager* content, const std::string& source) {
    if (source.empty()) return;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitWebView* find_view(std::uint64_t id) {
    std::lock_guard lk(views_mu_);
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.view;
  }

  std::string label_of(std::uint64_t id) {
    std::lock_guard lk(views_mu_);
    auto it = views_.find(id);
    return it == views_.end() ? std::string() : it->second.label;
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
    std::lock_guard lk(shell->channel_mu_);
    std::erase_if(shell->channel_data_, [id](const auto& item) { return item.second.first == id; });
  }

  // ------------------------------------------------------------ asset scheme

  static void on_asset_request(WebKitURISchemeRequest* req, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    AssetResponse r = serve_asset(shell->manifest_.assets, webkit_uri_scheme_request_get_uri(req), kPageOrigin,
                                  [](const std::string& line) { g_debug("%s", line.c_str()); });
    if (!r.found) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, r.error.c_str());
      webkit_uri_scheme_request_finish_error(req, error);
      g_error_free(error);
      return;
    }
    HttpReply reply;
    reply.content_type = r.mime;
    reply.headers.emplace_back("Content-Type", r.mime);
    reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    reply.body = std::move(r.body);
    finish_with_reply(req, std::move(reply));
  }

  // ------------------------------------------------------------ command scheme

  struct PendingBody {
    Shell* shell;
    std::shared_ptr<WebKitURISchemeRequest> request;
    GPtr<GOutputStream> sink;
  };

  static void on_ipc_request(WebKitURISchemeRequest* req, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    auto request = shared_ref(req);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
    if (!body) {
      shell->handle_ipc(request, {});
      return;
    }
    // Read the whole body without blocking the main loop.
    auto* pending = new PendingBody{shell, request, GPtr<GOutputStream>(g_memory_output_stream_new_resizable())};
    g_output_stream_splice_async(
        pending->sink.get(), body,
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PendingBody> p(static_cast<PendingBody*>(data));
          GError* error = nullptr;
          g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
          if (error) {
            std::string text = std::string("failed to read the request body: ") + error->message;
            g_error_free(error);
            finish_with_reply(p->request.get(), encode_outcome(ipc::Outcome::refuse(text)));
            return;
          }
          GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(p->sink.get()));
          gsize size = 0;
          auto* data_ptr = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
          ipc::Bytes body(data_ptr, data_ptr + size);
          g_bytes_unref(bytes);
          p->shell->handle_ipc(p->request, std::move(body));
        },
        pending);
    g_object_unref(body);
  }

  void handle_ipc(const std::shared_ptr<WebKitURISchemeRequest>& request, ipc::Bytes body) {
    WebKitURISchemeRequest* req = request.get();
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    HeaderList headers;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
      soup_message_headers_foreach(
          h,
          [](const char* name, const char* value, gpointer list) {
            static_cast<HeaderList*>(list)->emplace_back(name, value);
          },
          &headers);
    }
    DecodedRequest decoded =
        decode_ipc_request(method ? method : "GET", webkit_uri_scheme_request_get_uri(req), headers, std::move(body));
    if (auto* immediate = std::get_if<HttpReply>(&decoded)) {
      finish_with_reply(req, std::move(*immediate));
      return;
    }
    ipc::RawCall call = std::move(std::get<ipc::RawCall>(decoded));
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    call.webview_id = view ? webview_id(view) : 0;
    call.window_label = label_of(call.webview_id);
    if (view)
      if (const char* uri = webkit_web_view_get_uri(view)) call.page_url = uri;

    ipc::Reply reply([this, request](ipc::Outcome outcome) {
      auto shared = std::make_shared<ipc::Outcome>(std::move(outcome));
      post_main([request, shared] { finish_with_reply(request.get(), encode_outcome(*shared)); });
    });
    dispatch(std::move(call), std::move(reply));
  }

  void dispatch(ipc::RawCall call, ipc::Reply reply) {
    try {
      dispatcher_->dispatch(std::move(call), reply);
    } catch (const std::exception& e) {
      reply.send(ipc::Outcome::fail(e.what()));
    }
  }

  // ------------------------------------------------------------ script messages

  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const std::uint64_t id = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(content), kWebviewIdKey));
    char* text = jsc_value_to_json(value, 0);
    ipc::Json message = ipc::Json::parse(text ? text : "null", nullptr, false);
    g_free(text);

    // The script-message promise itself carries nothing; the answer comes by runCallback.
    GPtr<JSCValue> undefined(jsc_value_new_undefined(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, undefined.get());
    if (message.is_object()) shell->handle_script_call(id, message);
    return TRUE;
  }

  void handle_script_call(std::uint64_t webview, const ipc::Json& m) {
    auto text_of = [](const ipc::Json& v) -> std::optional<std::string> {
      if (v.is_string()) return v.get<std::string>();
      if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
      if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
      if (v.is_number_float()) return json_text(v);
      return std::nullopt;
    };
    ipc::RawCall call;
    call.command = m.value("cmd", ipc::Json()).is_string() ? m["cmd"].get<std::string>() : std::string();
    if (m.contains("callback")) call.callback_id = text_of(m["callback"]);
    if (m.contains("error")) call.error_id = text_of(m["error"]);
    if (m.contains("invokeKey") && m["invokeKey"].is_string()) call.invoke_key = m["invokeKey"].get<std::string>();
    call.webview_id = webview;
    call.window_label = label_of(webview);
    if (WebKitWebView* view = find_view(webview))
      if (const char* uri = webkit_web_view_get_uri(view)) call.page_url = uri;
    if (std::string origin = origin_of(call.page_url); !origin.empty()) call.origin = origin;

    const ipc::Json payload = m.value("payload", ipc::Json());
    bool raw = payload.is_array() && std::all_of(payload.begin(), payload.end(), [](const ipc::Json& b) {
                 return b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
               });
    if (raw) {
      call.content_type = "application/octet-stream";
      for (const auto& b : payload) call.body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    } else {
      call.content_type = "application/json";
      std::string body = json_text(payload);
      call.body.assign(body.begin(), body.end());
    }
    if (m.contains("options") && m["options"].is_object() && m["options"].contains("headers") &&
        m["options"]["headers"].is_object()) {
      for (const auto& [name, value] : m["options"]["headers"].items()) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        call.headers[key] = value.is_string() ? value.get<std::string>() : json_text(value);
      }
    }
    std::string callback = call.callback_id.value_or(""), error = call.error_id.value_or("");
    ipc::Reply reply([this, webview, callback, error](ipc::Outcome outcome) {
      eval_script(webview, callback_script(outcome, callback, error));
    });
    dispatch(std::move(call), std::move(reply));
  }

  // ------------------------------------------------------------ channel data

  void fetch_channel_data(const ipc::Call& call, const ipc::Reply& reply) {
    const auto id = ipc::arg<std::uint64_t>(call, "id");
    std::optional<ipc::Json> payload;
    {
      std::lock_guard lk(channel_mu_);
      auto it = channel_data_.find(id);
      if (it != channel_data_.end() && it->second.first == call.webview_id) {
        payload = std::move(it->second.second);
        channel_data_.erase(it);
      }
    }
    if (payload) reply.json(std::move(*payload));
    else reply.error("channel data " + std::to_string(id) + " not found");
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
  WorkerPool pool_;

  std::mutex views_mu_;
  std::uint64_t next_webview_id_ = 1;
  std::map<std::uint64_t, ViewInfo> views_;
  std::map<std::uint64_t, std::unique_ptr<ipc::ResourceTable>> resources_;

  std::mutex channel_mu_;
  std::uint64_t next_channel_data_ = 1;
  std::map<std::uint64_t, std::pair<std::uint64_t, ipc::Json>> channel_data_;

  friend void velmora::app::run_shell(ShellOptions);
};

}  // namespace

std::uint64_t webview_id(WebKitWebView* view) {
  return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), kWebviewIdKey));
}

void run_shell(ShellOptions options) {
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

  // 3. The setup hook: runs once the window exists; does nothing.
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
    shell->create_window();
  } catch (const std::exception& e) {
    fatal(std::string("Failed to setup app: ") + e.what());
  }
  setup();
  shell->run_loop();
}

}  // namespace velmora::app
