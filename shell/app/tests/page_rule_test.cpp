/*
 * Checks which page URLs count as the program's own, given the URL the program starts with.
 */
#include "app/page_rule.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

// A plain prefix comparison would fail here: "localhost.evil.com" begins with "localhost", and
// port 51730 begins with 5173. The development address is local only when it is the start page's
// origin, and an empty or blank URL is not local.
TEST(PageRule, LocalAndRemotePages) {
  struct Case {
    std::string url, start;
    bool local;
  } cases[] = {
      {"velmora://localhost/", "velmora://localhost/", true},
      {"velmora://localhost", "velmora://localhost/", true},
      {"velmora://localhost/settings?x=1", "velmora://localhost/", true},
      {"velmora://localhost.evil.com/", "velmora://localhost/", false},
      {"velmora://other/", "velmora://localhost/", false},
      {"https://example.com/", "velmora://localhost/", false},
      {"http://127.0.0.1:5173/", "velmora://localhost/", false},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/", true},  // development build
      {"http://127.0.0.1:5173/guide", "http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:51730/", "http://127.0.0.1:5173/", false},
      {"velmora-ipc://localhost/x", "velmora://localhost/", true},
      {"", "velmora://localhost/", false},
      {"about:blank", "velmora://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_page(c.url, c.start), c.local) << c.url;
}

}  // namespace
}  // namespace velmora::app
