/*
 * Turns date text into seconds since 1970-01-01 UTC and back. Both parsers check their fields and
 * then count days with days_from_civil; both formatters start from its inverse, civil_from_time.
 * The cookie parser takes its fields from tokens in whatever order they come, while the RFC 3339
 * parser reads fixed positions. A missing or out-of-range field gives nullopt. Nothing is kept
 * between calls.
 */
#include "cookie_date.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/text.h"

namespace velmora::http {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, so a leap day falls at its end and shifts no later month.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March as 0, and (153 * n + 2) / 5 is the number of days before month n: 0,
  // 31, 61, 92. January is month 10, with 306 days before it.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4 and doe is 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d, hh, mm, ss, wday;
};

Civil civil_from_time(std::int64_t t) {
  // Rounds towards the earlier day, so secs stays within 0..86399: t = -1 gives day -1 and 86399
  // seconds, which is 23:59:59 on 1969-12-31.
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  std::int64_t secs = t - days * 86400;
  Civil c{};
  c.wday = static_cast<unsigned>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe before dividing by 365; otherwise the last days of a 400-year
  // era would land in a year too late.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  c.d = doy - (153 * mp + 2) / 5 + 1;
  c.m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the March-based year before, so they get one added
  // back.
  c.y = static_cast<std::int64_t>(yoe) + era * 400 + (c.m <= 2);
  c.hh = static_cast<unsigned>(secs / 3600);
  c.mm = static_cast<unsigned>(secs % 3600 / 60);
  c.ss = static_cast<unsigned>(secs % 60);
  return c;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1..12, since it indexes the table; parse_rfc3339 checks the month before it calls
// this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : k[m - 1];
}

// The colon (0x3A) is left out on purpose, so "08:49:37" stays one token.
bool is_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Leading digits (min..max of them) of a token; the count read, 0 when none fit.
std::size_t read_digits(std::string_view tok, std::size_t min, std::size_t max, unsigned& out) {
  std::size_t n = 0;
  unsigned v = 0;
  // Reads up to one digit past max so that a longer run is rejected, not cut short: "1994" with
  // max 2 stops at three digits and returns 0, leaving out untouched.
  while (n < tok.size() && n < max + 1 && std::isdigit(static_cast<unsigned char>(tok[n]))) {
    v = v * 10 + static_cast<unsigned>(tok[n] - '0');
    ++n;
  }
  if (n < min || n > max) return 0;
  out = v;
  return n;
}

}  // namespace

// Each token goes to the first field still unfilled that it fits, tried as time, day, month, then
// year; a token that fits none is skipped. In "Sun, 06 Nov 1994 08:49:37 GMT", "06" becomes the
// day, and "1994" is too long for a day, so it becomes the year. The result is 784111777.
std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  bool found_time = false, found_dom = false, found_month = false, found_year = false;
  unsigned hh = 0, mi = 0, ss = 0, dom = 0, month = 0, year = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view tok = text.substr(start, i - start);
    if (tok.empty()) continue;
    if (!found_time) {
      // hms-time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT ( non-digit *OCTET )
      unsigned a = 0, b = 0, c = 0;
      std::size_t p = read_digits(tok, 1, 2, a);
      if (p && p < tok.size() && tok[p] == ':') {
        std::string_view r = tok.substr(p + 1);
        std::size_t q = read_digits(r, 1, 2, b);
        if (q && q < r.size() && r[q] == ':') {
          std::string_view s = r.substr(q + 1);
          std::size_t t = read_digits(s, 1, 2, c);
          if (t && (t == s.size() || !std::isdigit(static_cast<unsigned char>(s[t])))) {
            found_time = true;
            hh = a, mi = b, ss = c;
            continue;
          }
        }
      }
    }
    if (!found_dom) {
      unsigned v = 0;
      std::size_t p = read_digits(tok, 1, 2, v);
      if (p && (p == tok.size() || !std::isdigit(static_cast<unsigned char>(tok[p])))) {
        found_dom = true;
        dom = v;
        continue;
      }
    }
    if (!found_month && tok.size() >= 3) {
      static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "oct", "nov", "dec"};
      std::string m = text::lower(tok.substr(0, 3));
      bool hit = false;
      for (unsigned k = 0; k < 12; ++k)
        if (m == months[k]) {
          month = k + 1;
          hit = true;
        }
      if (hit) {
        found_month = true;
        continue;
      }
    }
    if (!found_year) {
      unsigned v = 0;
      std::size_t p = read_digits(tok, 2, 4, v);
      if (p && (p == tok.size() || !std::isdigit(static_cast<unsigned char>(tok[p])))) {
        found_year = true;
        year = v;
        continue;
      }
    }
  }
  // Two-digit years run from 1970 to 2069: "94" becomes 1994 and "69" becomes 2069. Three-digit
  // years stay as read and fail the 1601 check below.
  if (found_year && year >= 70 && year <= 99) year += 1900;
  if (found_year && year <= 69) year += 2000;
  if (!found_time || !found_dom || !found_month || !found_year) return std::nullopt;
  if (dom < 1 || dom > 31 || year < 1601 || hh > 23 || mi > 59 || ss > 59) return std::nullopt;
  // Catches days the plain 1..31 check lets through, such as 30 February.
  if (dom > days_in_month(year, month)) return std::nullopt;
  return days_from_civil(year, month, dom) * 86400 + hh * 3600 + mi * 60 + ss;
}

std::string format_http_date(std::int64_t t) {
  static constexpr const char* wd[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* mo[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Civil c = civil_from_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02u:%02u:%02u GMT", wd[c.wday], c.d, mo[c.m - 1],
                static_cast<long long>(c.y), c.hh, c.mm, c.ss);
  return buf;
}

std::string format_rfc3339(std::int64_t t) {
  Civil c = civil_from_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.y), c.m, c.d, c.hh, c.mm,
                c.ss);
  return buf;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)
  auto num = [&](std::size_t pos, std::size_t len, unsigned& out) {
    if (pos + len > s.size()) return false;
    unsigned v = 0;
    for (std::size_t k = pos; k < pos + len; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
      v = v * 10 + static_cast<unsigned>(s[k] - '0');
    }
    out = v;
    return true;
  };
  unsigned y, mo, d, h, mi, se;
  // The shortest accepted form is 20 characters, 19 plus "Z"; checking the size first keeps the
  // fixed indexes within s.
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) ||
      s[16] != ':' || !num(17, 2, se))
    return std::nullopt;
  // The month test must come before days_in_month. Second 60 is accepted here as a leap second and
  // counted as 59 at the end.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t p = 19;
  if (p < s.size() && s[p] == '.') {
    ++p;
    std::size_t st = p;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
    // A dot needs at least one digit after it; the fraction itself is dropped, not rounded.
    if (p == st) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    unsigned oh, om;
    if (!num(p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !num(p + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (s[p] == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  // Local time minus its offset is UTC: 01:00:00+01:00 gives 00:00:00Z.
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + std::min(se, 59u) - offset;
}

}  // namespace velmora::http
