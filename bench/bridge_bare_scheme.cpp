// Reference figure for the bridge benchmarks: a bare WebKitGTK custom-scheme
// round trip with no bridge, dispatcher or service, in the same kind of
// cross-scheme POST that the bridge makes. Prints replies' MB/s at 64 KiB,
// 1 MiB and 4 MiB, and the empty-reply round trip. Needs a display (Xvfb).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every reply is read through arrayBuffer(), so the timings cover the whole body. The 200 untimed
// calls come first as a warm-up before the 2000 timed ones. Rounds per size are max(60, 60 * 4 MiB
// / size / 8): 480 at 64 KiB, and the floor of 60 at 1 MiB and 4 MiB. The result leaves the page
// through document.title, which on_title watches.
const char* const kPage = R"(<html><body><script>
(async () => {
  const post = (path) => fetch('benchb://localhost/' + path, { method: 'POST', headers: { 'X-Call': '1' }, body: '{}' });
  const out = {};
  for (let i = 0; i < 200; i++) await (await post('0')).arrayBuffer();
  let t0 = performance.now();
  for (let i = 0; i < 2000; i++) await (await post('0')).arrayBuffer();
  out.emptyMs = ((performance.now() - t0) / 2000).toFixed(3);
  for (const size of [65536, 1048576, 4194304]) {
    const n = Math.max(60, Math.round(60 * 4194304 / size / 8));
    await (await post(size)).arrayBuffer();
    t0 = performance.now();
    let bytes = 0;
    for (let i = 0; i < n; i++) bytes += (await (await post(size)).arrayBuffer()).byteLength;
    out[size] = (bytes / 1e6 / ((performance.now() - t0) / 1000)).toFixed(1);
  }
  document.title = 'DONE ' + JSON.stringify(out);
})();
</script></body></html>)";

// Replies borrow this memory without copying, so it must not be resized while the loop runs. Its 4
// MiB is also the largest size the page asks for.
std::vector<guint8> g_big(4u << 20, 7);

void on_page(WebKitURISchemeRequest* req, gpointer) {
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(req, s, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(s);
}

void on_call(WebKitURISchemeRequest* req, gpointer) {
  // The + 1 skips the leading "/", so "/65536" gives 65536. "/0" gives 0, the empty reply.
  gsize size = std::strtoul(webkit_uri_scheme_request_get_path(req) + 1, nullptr, 10);
  // The reply points straight into g_big, so a larger size would read past its end.
  if (size > g_big.size()) size = g_big.size();
  GBytes* bytes = g_bytes_new_static(g_big.data(), size);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(resp, "application/octet-stream");
  // The response takes ownership of these headers below, which is why only resp and s are
  // unreferenced at the end.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Page and calls have different schemes, hence different origins: without these headers the
  // page's fetch would fail. The X-Call header also has to be allowed.
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST, OPTIONS");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(s);
}

void on_title(GObject* view, GParamSpec*, gpointer) {
  const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  // The title may be null or change for other reasons. Only the "DONE " prefix, five characters,
  // ends the loop.
  if (t && std::strncmp(t, "DONE ", 5) == 0) {
    std::printf("%s\n", t + 5);
    std::fflush(stdout);
    gtk_main_quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "bencha", on_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "benchb", on_call, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // Both schemes are set up before the load below, since the page's script starts calling benchb
  // as soon as it runs.
  for (const char* s : {"bencha", "benchb"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bencha://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
