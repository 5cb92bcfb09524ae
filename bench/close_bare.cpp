// Reference figure for bench/close-loop.bench.ts: a bare GTK window holding a
// WebKit web view, with no shell, services or page of ours, that ends its loop
// when the window closes. Its close time is what the platform itself takes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare Close");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body><h1>Bare</h1></body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
