// What the command scheme and the script-message handler need of the shell:
// where a call came from, and someone to dispatch it.
#pragma once

#include <cstdint>
#include <string>

#include "core/dispatcher.h"
#include "core/ipc.h"

namespace velmora::app {

struct CallSource {
  std::string window_label;  // "" for an unknown web view
  std::string page_url;      // the web view's current page, "" when it has none
};

class CallTarget {
 public:
  virtual ~CallTarget() = default;
  virtual CallSource source_of(std::uint64_t webview_id) = 0;
  // Dispatches the call; a failure to dispatch is sent as the call's reply.
  virtual void dispatch(ipc::RawCall call, ipc::Reply reply) = 0;
  virtual ipc::Host& host() = 0;
};

}  // namespace velmora::app
