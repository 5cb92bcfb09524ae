// The cookie jar's dates: Expires values as servers send them, the HTTP date
// written back, the cookie file's RFC 3339 times.
#include "cookie_date.h"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

TEST(CookieDate, ParsesTheFormsServersSend) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},  // two-digit year
      {"Wed Oct 21 07:28:00 2015", 1445412480},           // asctime
      {"21 oct 2015 7:28:0", 1445412480},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Wed, 31 Feb 2015 07:28:00 GMT", std::nullopt},  // no such day
      {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},  // before 1601
      {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015", std::nullopt},  // no time
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.want) << c.text;
}

TEST(Rfc3339, RoundTripsAndReadsOffsets) {
  EXPECT_EQ(format_rfc3339(1445412480), "2015-10-21T07:28:00Z");
  EXPECT_EQ(parse_rfc3339("2015-10-21T07:28:00Z"), 1445412480);
  EXPECT_EQ(parse_rfc3339("2015-10-21T07:28:00.123456789Z"), 1445412480);
  EXPECT_EQ(parse_rfc3339("2015-10-21T09:28:00+02:00"), 1445412480);
  EXPECT_EQ(parse_rfc3339("2015-10-21 07:28:00"), std::nullopt);
  EXPECT_EQ(format_http_date(1445412480), "Wed, 21 Oct 2015 07:28:00 GMT");
}

// Days that exist only in some years, and the two-digit year pivot.
TEST(CookieDate, CalendarEdges) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Mon, 29 Feb 2016 00:00:00 GMT", 1456704000},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},  // divisible by 400: a leap year
      {"Sun, 29 Feb 2015 00:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},  // divisible by 100 only
      {"Sat, 01 Jan 1601 00:00:00 GMT", -11644473600},
      {"Sat, 31 Dec 69 23:59:59 GMT", 3155759999},  // 69 is 2069
      {"Thu, 01 Jan 70 00:00:00 GMT", 0},           // 70 is 1970
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.want) << c.text;
}

TEST(CookieDate, WrittenDatesReadBack) {
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{951825600}, std::int64_t{1456790399}, std::int64_t{4102444800},
                         std::int64_t{253402300799}}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parse_cookie_date(format_http_date(t)), t);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t)), t);
  }
}

}  // namespace
}  // namespace velmora::http
