// plugin:dialog| — open, save, message, confirm.
#include "services/dialog/dialog_service.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/table_service.h"
#include "services/services.h"

namespace velmora::dialog {

namespace {

using ipc::Call;
using ipc::Json;
using ipc::Reply;

constexpr const char* kOpenTitle = "Open File";
constexpr const char* kSaveTitle = "Save File";

// The page's options object; empty when none was sent.
Json options_of(const Call& call) {
  const Json* o = ipc::optional_arg(call, "options");
  if (!o) return Json::object();
  if (!o->is_object()) ipc::invalid_arg(call, "options", "expected an object");
  return *o;
}

// Reads one optional key. A missing key and an explicit null both give nullopt, so callers can
// supply their own default with value_or. A value of the wrong type makes get<T> throw, and the
// catch turns that into an invalid-args error that names the key: multiple set to "yes" is
// reported under options as "multiple: " plus the JSON library's text.
template <class T>
std::optional<T> field(const Call& call, const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  try {
    return it->get<T>();
  } catch (const std::exception& e) {
    ipc::invalid_arg(call, "options", std::string(key) + ": " + e.what());
  }
}

// Keeps the page's order. Extensions are sent without the dot, so m3u and m3u8 become *.m3u and
// *.m3u8. A filter without a name gets an empty one, and one without extensions is kept with no
// patterns.
std::vector<Filter> filters_of(const Call& call, const Json& o) {
  std::vector<Filter> out;
  auto it = o.find("filters");
  if (it == o.end() || it->is_null()) return out;
  if (!it->is_array()) ipc::invalid_arg(call, "options", "filters: expected an array");
  for (const auto& f : *it) {
    if (!f.is_object()) ipc::invalid_arg(call, "options", "filters: expected objects");
    Filter filter;
    filter.name = field<std::string>(call, f, "name").value_or("");
    for (const auto& ext : field<std::vector<std::string>>(call, f, "extensions").value_or(std::vector<std::string>{}))
      filter.patterns.push_back("*." + ext);
    out.push_back(std::move(filter));
  }
  return out;
}

// defaultPath: an existing folder starts there; otherwise its parent (when it
// has one) starts the chooser and its last component is the proposed name.
void apply_default_path(ChooserRequest& r, const std::string& path) {
  namespace fsys = std::filesystem;
  // The error_code overloads keep a path that cannot be examined from throwing: is_directory then
  // answers false and the path is treated as a file name.
  std::error_code ec;
  if (path.empty()) return;
  if (fsys::is_directory(path, ec)) {
    r.folder = fsys::absolute(path, ec).lexically_normal().string();
    return;
  }
  fsys::path p(path);
  std::string name = p.filename().string();
  // A bare name such as list.json has no parent, so folder stays unset and the chooser picks its
  // own starting place.
  if (p.has_parent_path() && !p.parent_path().empty())
    r.folder = fsys::absolute(p.parent_path(), ec).lexically_normal().string();
  // A path that ends in a slash has an empty last component. For a missing folder given that way
  // only the starting folder is set.
  if (name.empty()) return;
  // Saving proposes the name whether or not the file exists. The other actions select only an
  // existing regular file, and only when a folder was derived above, so a bare name selects
  // nothing.
  if (r.action == ChooserRequest::Action::Save) {
    r.name = name;
  } else if (r.folder && fsys::is_regular_file(path, ec)) {
    r.select = (fsys::path(*r.folder) / name).string();
  }
}

ChooserRequest common(const Call& call, const Json& o, ChooserRequest::Action action, const char* default_title) {
  ChooserRequest r;
  r.action = action;
  r.title = field<std::string>(call, o, "title").value_or(default_title);
  r.filters = filters_of(call, o);
  // Stays optional rather than defaulting to false, so that an unset key leaves the toolkit's own
  // behaviour alone.
  r.create_folders = field<bool>(call, o, "canCreateDirectories");
  if (auto d = field<std::string>(call, o, "defaultPath")) apply_default_path(r, *d);
  return r;
}

// Last step of open and save, run from the chooser's callback. The three flags come from the
// original call, because the picked paths alone do not tell a folder from a file.
void answer_picked(const Reply& reply, FileScope& scope, const std::optional<std::vector<std::string>>& picked,
                   bool folder, bool recursive, bool multiple) {
  // An accepted chooser that yields no path is answered like a cancel, which also makes front()
  // below valid.
  if (!picked || picked->empty()) {
    reply.json(nullptr);
    return;
  }
  // Into the scope before the page hears of the path. One that does not resolve stays out
  // (the file service then refuses it); the page still hears what the user picked.
  for (const auto& p : *picked) {
    Status added = folder ? scope.add_dir(p, recursive) : scope.add_file(p);
    if (!added)
      std::fprintf(stderr, "[dialog] picked path left out of the file scope: %s\n", added.error().message.c_str());
  }
  // The shape follows the request, not the number of picks: one file picked with multiple set is
  // still answered as an array of one.
  if (multiple)
    reply.json(*picked);
  else
    reply.json(picked->front());
}

class DialogService : public ipc::Service {
 public:
  // The scope is held by reference and has to outlive the service. The table's handlers capture
  // this, so the object must stay at one address.
  DialogService(std::shared_ptr<NativeDialogs> dialogs, FileScope& scope)
      : dialogs_(std::move(dialogs)), scope_(scope) {
    table_ = {
        {"open", [this](Call c, Reply r) { open(c, r); }},
        {"save", [this](Call c, Reply r) { save(c, r); }},
        {"message", [this](Call c, Reply r) { message(c, r, false); }},
        {"confirm", [this](Call c, Reply r) { message(c, r, true); }},
    };
  }
  std::string_view name() const override { return "dialog"; }
  void init(ipc::Host& host) override { host_ = &host; }
  const ipc::CommandTable& commands() const override { return table_; }
  std::string page_script() const override { return dialog::page_script(); }

 private:
  // Native dialogs must be called on the main thread, while a command may arrive elsewhere.
  // Without a host, before init, the function runs at once on the caller's thread.
  void on_main(std::function<void()> fn) {
    if (host_)
      host_->post_main(std::move(fn));
    else
      fn();
  }

  // The form is checked before anything is posted, so a bad option throws to the caller and no
  // dialog appears. The lambdas copy the request and the reply because call is only a reference
  // and the answer comes later; they also use this, so the service must live until the user has
  // answered.
  void open(const Call& call, const Reply& reply) {
    ChooserRequest req = open_request(call);
    Json o = options_of(call);
    bool folder = req.action == ChooserRequest::Action::OpenFolder;
    // Not part of ChooserRequest, since it affects only what enters the scope afterwards; hence
    // the second read of the options.
    bool recursive = field<bool>(call, o, "recursive").value_or(false);
    bool multiple = req.multiple;
    on_main([this, req, reply, folder, recursive, multiple] {
      dialogs_->choose(req, [this, reply, folder, recursive, multiple](std::optional<std::vector<std::string>> picked) {
        answer_picked(reply, scope_, picked, folder, recursive, multiple);
      });
    });
  }

  void save(const Call& call, const Reply& reply) {
    ChooserRequest req = save_request(call);
    on_main([this, req, reply] {
      dialogs_->choose(req, [this, reply](std::optional<std::vector<std::string>> picked) {
        // A save pick is a single file, so it joins the scope as one exact path and is answered as
        // a plain string.
        answer_picked(reply, scope_, picked, false, false, false);
      });
    });
  }

  void message(const Call& call, const Reply& reply, bool confirm) {
    // The product name is only the fallback title; one sent by the page wins in message_request.
    std::string title = host_ ? host_->manifest().product_name : std::string();
    MessageRequest req = message_request(call, confirm, title);
    on_main([this, req, reply, confirm] {
      dialogs_->show_message(req, [reply, confirm](bool ok) {
        // A plain message has no choice to report, so its answer is null however it was closed.
        if (confirm)
          reply.json(ok);
        else
          reply.json(nullptr);
      });
    });
  }

  std::shared_ptr<NativeDialogs> dialogs_;
  FileScope& scope_;
  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
};

}  // namespace

ChooserRequest open_request(const Call& call) {
  Json o = options_of(call);
  bool directory = field<bool>(call, o, "directory").value_or(false);
  ChooserRequest r =
      common(call, o, directory ? ChooserRequest::Action::OpenFolder : ChooserRequest::Action::Open, kOpenTitle);
  r.multiple = field<bool>(call, o, "multiple").value_or(false);
  return r;
}

ChooserRequest save_request(const Call& call) {
  Json o = options_of(call);
  ChooserRequest r = common(call, o, ChooserRequest::Action::Save, kSaveTitle);
  r.confirm_overwrite = true;
  return r;
}

MessageRequest message_request(const Call& call, bool confirm, const std::string& default_title) {
  MessageRequest r;
  r.confirm = confirm;
  // The one required argument: a missing message is refused. The other keys sit beside it at the
  // top level, not in an options object as for the choosers.
  r.message = ipc::arg<std::string>(call, "message");
  r.title = ipc::opt_arg<std::string>(call, "title").value_or(default_title);
  r.ok_label = ipc::opt_arg<std::string>(call, "okLabel").value_or("");
  r.cancel_label = ipc::opt_arg<std::string>(call, "cancelLabel").value_or("");
  auto kind = ipc::opt_arg<std::string>(call, "kind").value_or("info");
  if (kind == "info")
    r.kind = MessageRequest::Kind::Info;
  else if (kind == "warning")
    r.kind = MessageRequest::Kind::Warning;
  else if (kind == "error")
    r.kind = MessageRequest::Kind::Error;
  else
    ipc::invalid_arg(call, "kind", "expected \"info\", \"warning\" or \"error\"");
  return r;
}

// The script's text() turns undefined into an empty string and other values into strings, because
// the message argument is required and read as a string. Without a bridge the promise rejects.
std::string page_script() {
  // alert and confirm answer through native dialogs. The bridge is
  // asynchronous, so both return a promise: confirm's resolves to the
  // user's choice.
  return R"JS((function () {
  function text(v) { return v === undefined ? '' : String(v); }
  function call(cmd, message) {
    var bridge = window.__VELMORA_BRIDGE__;
    if (!bridge) return Promise.reject('bridge unavailable');
    return bridge.invoke(cmd, { message: text(message) });
  }
  window.alert = function alert(message) { return call('plugin:dialog|message', message).then(function () {}); };
  window.confirm = function confirm(message) { return call('plugin:dialog|confirm', message).then(function (v) { return v === true; }); };
})();
)JS";
}

std::unique_ptr<ipc::Service> make_dialog_service_with(std::shared_ptr<NativeDialogs> dialogs, FileScope& scope) {
  return std::make_unique<DialogService>(std::move(dialogs), scope);
}

}  // namespace velmora::dialog

namespace velmora {

// Uses the process-wide scope, so a path picked here is also seen by other users of file_scope().
std::unique_ptr<ipc::Service> make_dialog_service() {
  return dialog::make_dialog_service_with(dialog::make_gtk_dialogs(), file_scope());
}

}  // namespace velmora
