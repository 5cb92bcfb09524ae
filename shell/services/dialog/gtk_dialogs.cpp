// Native dialogs on GTK 3: GtkFileChooserNative without a parent and not
// modal (the main window stays usable), GtkMessageDialog for message/confirm.
#include <gtk/gtk.h>

#include <memory>

#include "glib/owned.h"
#include "services/dialog/dialog_service.h"

namespace velmora::dialog {

namespace {

using glib::GCharPtr;
using glib::GPtr;

// State of one open chooser, handed to the response handler as its user data. It holds the
// reference to the native chooser, which GTK does not keep alive by itself as it does a top-level
// window.
struct ChooserJob {
  GPtr<GtkFileChooserNative> chooser;
  ChooserDone done;
  bool multiple = false;
};

// Takes the job back from the raw pointer, so it is freed on every path and the handler must run
// only once per job. A response other than accept leaves picked at nullopt, which means cancelled.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    if (job->multiple) {
      // The caller owns both the list and its strings: each GCharPtr frees one name, and
      // g_slist_free then frees only the links.
      GSList* list = gtk_file_chooser_get_filenames(fc);
      for (GSList* l = list; l; l = l->next) {
        GCharPtr name(static_cast<gchar*>(l->data));
        if (name) paths.emplace_back(name.get());
      }
      g_slist_free(list);
    } else {
      GCharPtr name(gtk_file_chooser_get_filename(fc));
      if (name) paths.emplace_back(name.get());
    }
    // Names can be null when a choice has no local path. If none is left, the result is the same
    // as a cancel.
    if (!paths.empty()) picked = std::move(paths);
  }
  gtk_native_dialog_destroy(dialog);
  // The callback is moved out first because resetting the job destroys it. By the time it runs,
  // the chooser is already gone.
  auto done = std::move(job->done);
  job.reset();  // drops the chooser
  if (done) done(std::move(picked));
}

// Needs only the callback: GTK itself holds the message window until gtk_widget_destroy.
struct MessageJob {
  MessageDone done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Cancel and closing the window give other response ids, so both count as false.
  if (job->done) job->done(response == GTK_RESPONSE_OK);
}

class GtkDialogs : public NativeDialogs {
 public:
  void choose(const ChooserRequest& r, ChooserDone done) override {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (r.action == ChooserRequest::Action::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (r.action == ChooserRequest::Action::OpenFolder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;

    auto job = std::make_unique<ChooserJob>();
    // The null labels select GTK's own accept and cancel texts.
    job->chooser.reset(gtk_file_chooser_native_new(r.title.c_str(), nullptr, action, nullptr, nullptr));
    job->done = std::move(done);
    job->multiple = r.multiple;
    // Plain pointers for the setup below; they stay valid after job.release() because the job
    // keeps its reference until the response.
    GtkFileChooserNative* native = job->chooser.get();
    GtkFileChooser* fc = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);

    for (const auto& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    if (r.folder) gtk_file_chooser_set_current_folder(fc, r.folder->c_str());
    // A proposed name is meaningful only when saving; the other modes pick something that exists.
    if (r.name && action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_current_name(fc, r.name->c_str());
    if (r.select) gtk_file_chooser_select_filename(fc, r.select->c_str());
    if (action != GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_select_multiple(fc, r.multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    // Unset leaves GTK's default in place.
    if (r.create_folders) gtk_file_chooser_set_create_folders(fc, *r.create_folders);

    // From here the handler owns the job. It is connected before the dialog is shown so that no
    // response can be missed.
    g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), job.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  void show_message(const MessageRequest& r, MessageDone done) override {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (r.kind == MessageRequest::Kind::Warning) type = GTK_MESSAGE_WARNING;
    if (r.kind == MessageRequest::Kind::Error) type = GTK_MESSAGE_ERROR;
    // Only the default kind becomes a question. A confirm of kind warning or error keeps its own
    // icon.
    if (r.confirm && r.kind == MessageRequest::Kind::Info) type = GTK_MESSAGE_QUESTION;
    // The message goes through "%s" so that a percent sign in the page's text is not read as a
    // format. The buttons are added by hand below to allow custom labels.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s", r.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    // The underscore in the default labels marks the keyboard mnemonic.
    if (r.confirm)
      gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label.empty() ? "_Cancel" : r.cancel_label.c_str(),
                            GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.empty() ? "_OK" : r.ok_label.c_str(), GTK_RESPONSE_OK);
    // Enter accepts, for confirm as well.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Freed by on_message_response, which wraps it in a unique_ptr.
    auto* job = new MessageJob{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
    gtk_widget_show_all(dialog);
  }
};

}  // namespace

std::shared_ptr<NativeDialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace velmora::dialog
