/*
 * Converts between Unix seconds and RFC 3339 text with integer calendar arithmetic, using no time
 * zone data or C library time calls. Formatting splits the seconds into a day and a time of day
 * and turns the day number into a date. Parsing eats the text from the left, checks its shape
 * first and its ranges after, and then goes through the inverse day computation. The fraction is
 * kept aside in the parser, so both parse functions share one run.
 */
#include "pkg/utils/protojson/rfc3339.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "pkg/utils/textconv/quote.h"

namespace vorn::utils::protojson {
namespace {

// Go's reference layout; it appears only in error texts and doesn't drive the parser.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe in 0..399: year -1 falls in era -1 with
  // yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For m > 2 the -3 wraps as unsigned and the sum wraps back, so March gives 0. The formula then
  // yields the days before each month: 0, 31, 61, 92 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. That date
  // gives era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gone by before dividing by 365. Day 0 has doe 135080: (135080 - 92 + 3
  // - 0) / 365 = 369, which leads back to 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be in 1..12, since it indexes the table; Run therefore checks the month before
// the day.
unsigned DaysIn(unsigned m, int64_t y) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), rest_(text) {}

  int32_t nanos() const { return nanos_; }

  absl::StatusOr<int64_t> Run() {
    int year, month, day, hour, minute, second;
    if (!Digits(4, "2006", &year) || !Sep('-', "-") || !Digits(2, "01", &month) || !Sep('-', "-") ||
        !Digits(2, "02", &day) || !Sep('T', "T") || !Digits(2, "15", &hour) || !Sep(':', ":") ||
        !Digits(2, "04", &minute) || !Sep(':', ":") || !Digits(2, "05", &second)) {
      return error_;
    }
    // An optional fraction after the seconds.
    if (!rest_.empty() && (rest_[0] == '.' || rest_[0] == ',')) {
      std::size_t i = 1;
      // Weight of the first fraction digit in nanoseconds. It reaches 1 at the ninth digit and 0
      // after it, so further digits add nothing and nanos_ stays below 1e9.
      int32_t scale = 100000000;
      while (i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9') {
        nanos_ += (rest_[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == 1) return Cannot("Z07:00");
      rest_.remove_prefix(i);
    }
    int64_t offset = 0;
    if (!rest_.empty() && rest_[0] == 'Z') {
      rest_.remove_prefix(1);
    } else {
      if (rest_.size() < 6 || (rest_[0] != '+' && rest_[0] != '-') || rest_[3] != ':') return Cannot("Z07:00");
      const int sign = rest_[0] == '-' ? -1 : 1;
      int oh, om;
      if (!Two(rest_.substr(1, 2), &oh) || !Two(rest_.substr(4, 2), &om)) return Cannot("Z07:00");
      if (oh > 24 || om > 60) return Range("time zone offset");
      rest_.remove_prefix(6);
      offset = sign * (int64_t{oh} * 3600 + int64_t{om} * 60);
    }
    // Trailing text is reported ahead of any date or time field out of range.
    if (!rest_.empty()) return absl::InvalidArgumentError(absl::StrCat("parsing time ", textconv::QuoteEscaped(text_), ": extra text: ", textconv::QuoteEscaped(rest_)));
    if (month < 1 || month > 12) return Range("month");
    if (day < 1 || static_cast<unsigned>(day) > DaysIn(month, year)) return Range("day");
    if (hour > 23) return Range("hour");
    if (minute > 59) return Range("minute");
    if (second > 59) return Range("second");
    const int64_t days = DaysFromCivil(year, month, day);
    // The text gives local time, so the offset is subtracted: 00:13:20+02:00 is 22:13:20 UTC on
    // the day before. The fraction always counts forward, also before 1970.
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
  }

 private:
  static bool Two(std::string_view s, int* v) {
    if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
    *v = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
  }
  // Consumes nothing unless all n digits are there, so the error quotes the text from the start of
  // the failed field.
  bool Digits(std::size_t n, std::string_view elem, int* v) {
    if (rest_.size() < n) return Fail(elem);
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (rest_[i] < '0' || rest_[i] > '9') return Fail(elem);
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(n);
    *v = value;
    return true;
  }
  bool Sep(char c, std::string_view elem) {
    if (rest_.empty() || rest_[0] != c) return Fail(elem);
    rest_.remove_prefix(1);
    return true;
  }
  bool Fail(std::string_view elem) {
    error_ = Cannot(elem);
    return false;
  }
  absl::Status Cannot(std::string_view elem) const {
    return absl::InvalidArgumentError(absl::StrCat("parsing time ", textconv::QuoteEscaped(text_), " as ",
                                                   textconv::QuoteEscaped(kLayout), ": cannot parse ",
                                                   textconv::QuoteEscaped(rest_), " as ",
                                                   textconv::QuoteEscaped(elem)));
  }
  absl::Status Range(std::string_view what) const {
    return absl::InvalidArgumentError(absl::StrCat("parsing time ", textconv::QuoteEscaped(text_), ": ", std::string(what), " out of range"));
  }

  std::string_view text_;
  std::string_view rest_;
  // Run returns this after a failed step, and a StatusOr can't be built from an OK status, so each
  // helper that returns false there must set it through Fail.
  absl::Status error_;
  int32_t nanos_ = 0;
};

}  // namespace

std::string FormatRfc3339(int64_t unix_seconds) {
  int64_t days = unix_seconds / 86400;
  int64_t secs = unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and -1
  // seconds, corrected to day -1 and 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  return absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, secs / 3600, (secs / 60) % 60, secs % 60);
}

absl::StatusOr<int64_t> ParseRfc3339(std::string_view text) { return Parser(text).Run(); }

absl::StatusOr<Rfc3339Instant> ParseRfc3339Instant(std::string_view text) {
  Parser parser(text);
  // Must come before nanos(), which is filled in during the run.
  auto seconds = parser.Run();
  if (!seconds.ok()) return seconds.status();
  return Rfc3339Instant{*seconds, parser.nanos()};
}

}  // namespace vorn::utils::protojson
