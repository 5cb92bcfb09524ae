// The script-message handler "velmora": the bridge's way in when the web view
// blocks the command scheme. The answer goes back by runCallback.
#pragma once

#include <glib.h>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace velmora::app {

inline constexpr const char* kScriptMessageHandler = "velmora";

// The "script-message-with-reply-received" signal handler; `target` is the
// CallTarget. The content manager carries the id of its web view.
gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer target);

}  // namespace velmora::app
