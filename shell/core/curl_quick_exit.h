// CURLOPT_QUICK_EXIT, set on every transfer of the HTTP service and the updater: a transfer
// that ends during its name lookup (cancelled, past a limit, or the program ending) leaves the
// lookup thread to end on its own instead of joining it, which against a DNS server that drops
// queries holds the caller 5-30 s. The build needs a libcurl that has it (7.87); the libcurl
// loaded at run time may still be older, and then a transfer goes on without it.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <string>

namespace velmora {

// Sets the option; false when this libcurl does not know it.
inline bool set_quick_exit(CURL* handle) { return curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK; }

// Names a libcurl without the option in the log, once a run (the HTTP service asks at start-up).
inline void report_quick_exit(const std::function<void(const std::string&)>& log) {
  static std::once_flag once;
  std::call_once(once, [&] {
    CURL* probe = curl_easy_init();
    const bool supported = probe && set_quick_exit(probe);
    if (probe) curl_easy_cleanup(probe);
    if (supported) return;
    log(std::string("libcurl ") + curl_version_info(CURLVERSION_NOW)->version +
        " has no CURLOPT_QUICK_EXIT: a transfer cancelled during its name lookup waits for the lookup");
  });
}

}  // namespace velmora
