// plugin:window| — the window's fullscreen state. GTK runs on the main
// thread; the window is found by label.
#include <gtk/gtk.h>

#include <memory>

#include "core/table_service.h"
#include "services/services.h"

namespace velmora {

namespace {

using ipc::Call;
using ipc::Reply;

constexpr const char* kWindowNotFound = "window not found";
// How long set_fullscreen waits for the window manager to confirm the change.
constexpr guint kSettleMs = 1500;

// A window that is not realized has no GdkWindow yet and counts as not fullscreen.
bool fullscreen_now(GtkWindow* w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
}

// Answers set_fullscreen once the window reports the asked state, or after
// kSettleMs when the window manager never says (no window manager at all).
struct Settle {
  Reply reply;
  bool want = false;
  // Holds a reference taken in set_fullscreen, which keeps the pointer valid until finish gives it
  // back.
  GtkWidget* widget = nullptr;
  gulong handler = 0;
  guint timer = 0;

  // Both the handler and the timer are cancelled first, so the reply is sent once. The disconnect
  // needs the widget and must precede the unref. The object frees itself, so callers must not
  // touch it afterwards.
  void finish() {
    if (handler) g_signal_handler_disconnect(widget, handler);
    if (timer) g_source_remove(timer);
    g_object_unref(widget);
    reply.json(nullptr);
    delete this;
  }
  static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* s = static_cast<Settle*>(data);
    bool now = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // Other state changes, such as maximizing, also arrive here; they do not match and the wait
    // goes on. Returning FALSE lets other handlers see the event.
    if (now == s->want) s->finish();
    return FALSE;
  }
  static gboolean on_timeout(gpointer data) {
    auto* s = static_cast<Settle*>(data);
    // Cleared so that finish leaves this source alone; the return value removes it.
    s->timer = 0;
    s->finish();
    return G_SOURCE_REMOVE;
  }
};

class WindowService : public ipc::Service {
 public:
  WindowService() {
    table_ = {
        {"is_fullscreen", [this](Call c, Reply r) { is_fullscreen(c, r); }},
        {"set_fullscreen", [this](Call c, Reply r) { set_fullscreen(c, r); }},
    };
  }
  std::string_view name() const override { return "window"; }
  void init(ipc::Host& host) override { host_ = &host; }
  const ipc::CommandTable& commands() const override { return table_; }

 private:
  static std::string label_of(const Call& c) { return ipc::opt_arg<std::string>(c, "label").value_or(c.window_label); }

  // Null covers both a missing host and an unknown label. The lookup is done inside the posted
  // closures, so the window is the one that exists when they run.
  GtkWindow* find(const std::string& label) const {
    void* w = host_ ? host_->window_by_label(label) : nullptr;
    return w ? GTK_WINDOW(w) : nullptr;
  }

  void is_fullscreen(const Call& c, const Reply& r) {
    std::string label = label_of(c);
    if (!host_) return r.error(kWindowNotFound);
    host_->post_main([this, label, r] {
      GtkWindow* w = find(label);
      if (!w) return r.error(kWindowNotFound);
      r.json(fullscreen_now(w));
    });
  }

  void set_fullscreen(const Call& c, const Reply& r) {
    std::string label = label_of(c);
    // Read before any window lookup, so a missing or mistyped value is reported even when the
    // label is unknown.
    bool value = ipc::arg<bool>(c, "value");
    if (!host_) return r.error(kWindowNotFound);
    host_->post_main([this, label, value, r] {
      GtkWindow* w = find(label);
      if (!w) return r.error(kWindowNotFound);
      bool realized = gtk_widget_get_window(GTK_WIDGET(w)) != nullptr;
      if (value)
        gtk_window_fullscreen(w);
      else
        gtk_window_unfullscreen(w);
      // No confirming event can be expected in these cases: an unrealized window has no state to
      // report, and one already in the asked state does not change. Waiting would delay the reply
      // by the full 1500 ms.
      if (!realized || fullscreen_now(w) == value) return r.json(nullptr);
      auto* s = new Settle{r, value, GTK_WIDGET(g_object_ref(w))};
      // This closure and both callbacks run on the main thread, so neither can fire before both
      // ids are stored.
      s->handler = g_signal_connect(s->widget, "window-state-event", G_CALLBACK(Settle::on_state), s);
      s->timer = g_timeout_add(kSettleMs, Settle::on_timeout, s);
    });
  }

  // Null until init; commands that arrive earlier answer with the window-not-found text.
  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
};

}  // namespace

std::unique_ptr<ipc::Service> make_window_service() { return std::make_unique<WindowService>(); }

}  // namespace velmora
