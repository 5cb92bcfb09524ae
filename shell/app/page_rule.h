// Which page URLs belong to the shell itself.
#pragma once

#include <string>
#include <string_view>

namespace velmora::app {

// True for the asset scheme at host localhost, any URL under `start_url`
// (the page the window loads), and the shell's command scheme.
bool is_local_page(std::string_view page_url, std::string_view start_url);

}  // namespace velmora::app
