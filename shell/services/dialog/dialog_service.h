// The dialog service: native open and save choosers, message and
// confirmation dialogs. The commands' logic is plain C++; the native dialogs
// sit behind NativeDialogs so the logic can be driven without a display.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ipc.h"
#include "services/fs/file_scope.h"

namespace velmora::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> patterns;  // "*.json"
};

struct ChooserRequest {
  enum class Action { Open, Save, OpenFolder };
  Action action = Action::Open;
  std::string title;  // "Open File" / "Save File" unless the page names one
  std::vector<Filter> filters;
  std::optional<std::string> folder;  // starting folder
  std::optional<std::string> name;    // proposed file name (save)
  std::optional<std::string> select;  // file to preselect (open)
  bool multiple = false;
  bool confirm_overwrite = false;  // save
  std::optional<bool> create_folders;
};

struct MessageRequest {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
  std::string ok_label;      // empty: the platform's own
  std::string cancel_label;  // confirm only
  bool confirm = false;
};

// Picked paths, or nullopt when the user cancelled or closed the chooser.
using ChooserDone = std::function<void(std::optional<std::vector<std::string>>)>;
// true when the user accepted (OK), false otherwise.
using MessageDone = std::function<void(bool)>;

// Shows native dialogs. Called on the main thread; answers once, on the main thread.
class NativeDialogs {
 public:
  virtual ~NativeDialogs() = default;
  virtual void choose(const ChooserRequest& request, ChooserDone done) = 0;
  virtual void show_message(const MessageRequest& request, MessageDone done) = 0;
};

// Chooser requests from the page's options. Throw ipc::CommandError (invalid args) on a bad form.
ChooserRequest open_request(const ipc::Call& call);
ChooserRequest save_request(const ipc::Call& call);
MessageRequest message_request(const ipc::Call& call, bool confirm, const std::string& default_title);

// The alert/confirm replacements injected into every page.
std::string page_script();

std::unique_ptr<ipc::Service> make_dialog_service_with(std::shared_ptr<NativeDialogs> dialogs, FileScope& scope);

// The GTK implementation.
std::shared_ptr<NativeDialogs> make_gtk_dialogs();

}  // namespace velmora::dialog
