// Ownership of GLib values for the shell's GTK/GIO code: one deleter per kind
// of value, shared by the window edge and the services.
#pragma once

#include <glib-object.h>

#include <memory>

namespace velmora::glib {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};

// A GObject reference, dropped on the owning thread.
template <class T>
using GPtr = std::unique_ptr<T, ObjectUnref>;
// A string GLib allocated (g_free).
using GCharPtr = std::unique_ptr<gchar, Free>;
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;
using GVariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A reference that may be dropped on any thread; the unref happens on the main
// thread, where GTK and WebKit objects must be released.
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

}  // namespace velmora::glib
