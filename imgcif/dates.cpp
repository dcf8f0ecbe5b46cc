// The frame's date: Julian dates of the proleptic Gregorian calendar, the
// datestamp text in both directions, and timestamps (seconds since 1970).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "detail/imgcif_chain.h"
#include "vesk_alloc.h"
#include "vesk_handle.h"
#include "vesk_simple.h"

namespace vesk::detail::imgcif {
namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kJulian1970 = 2440587.5;
constexpr double kSecondsPerDay = 86400.0;
// The range of the four-digit years of a datestamp, 0000-01-01T00:00 to
// 10000-01-01T00:00, in seconds since 1970.
constexpr double kFirstTime = (1721059.5 - kJulian1970) * kSecondsPerDay;
constexpr double kLastTime = (5373484.5 - kJulian1970) * kSecondsPerDay;
// More decimals than this carry nothing a double holds for seconds below 60.
constexpr int kMaxDecimals = 15;

constexpr bool is_leap(long long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr long long floor_div(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days from 0001-01-01 to the first of January of `year`.  Floor division
// keeps the count right for year 0 and before, which truncation toward
// zero would get wrong by a leap day.
constexpr long long days_before_year(long long year) {
  const long long y = year - 1;
  return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// Days from 1970-01-01 to the first of `month` (1 to 12) of `year`.
constexpr long long days_since_1970(long long year, int month) {
  return days_before_year(year) - days_before_year(1970) + kDaysBefore[month - 1] +
         (month > 2 && is_leap(year) ? 1 : 0);
}

static_assert(days_since_1970(1970, 1) == 0);
static_assert(days_since_1970(2000, 3) == 11017);
static_assert(days_since_1970(0, 1) == -719528);

int days_in_month(int year, int month) {
  return kDaysIn[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

// ---- Scanning the date text ----
//
// The text is read as "%d-%d-%d%*c%d:%d:%lf%c%d:%d" would read it, counting
// the fields assigned, but without the C library's undefined behaviour on
// integers that do not fit and without its locale's decimal mark.
class Scanner {
 public:
  explicit Scanner(const char *text) : p_(text) {}

  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }

  // A decimal integer after optional white space and sign; a value that
  // does not fit an int is held at a bound (every field's range check then
  // refuses it).
  bool integer(int *value) {
    const char *q = p_;
    while (is_space(*q))
      ++q;
    bool negative = false;
    if (*q == '+' || *q == '-')
      negative = *q++ == '-';
    if (*q < '0' || *q > '9')
      return false;
    long long v = 0;
    for (; *q >= '0' && *q <= '9'; ++q)
      if (v < 100000000000LL)
        v = v * 10 + (*q - '0');
    if (negative)
      v = -v;
    *value = v > 2147483647LL ? 2147483647 : v < -2147483647LL ? -2147483647 : static_cast<int>(v);
    p_ = q;
    return true;
  }

  // A real after optional white space and sign.
  bool real(double *value) {
    const char *q = p_;
    while (is_space(*q))
      ++q;
    bool negative = false;
    if (*q == '+' || *q == '-')
      negative = *q++ == '-';
    if (*q == '+' || *q == '-')
      return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(q, q + std::strlen(q), v);
    if (ec != std::errc() && ec != std::errc::result_out_of_range)
      return false;
    *value = negative ? -v : v;
    p_ = end;
    return true;
  }

  // Any one character (white space included), as %c reads it.
  bool character(char *c) {
    if (*p_ == '\0')
      return false;
    *c = *p_++;
    return true;
  }

  bool literal(char c) {
    if (*p_ != c)
      return false;
    ++p_;
    return true;
  }

 private:
  const char *p_;
};

struct DateFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  int timezone = VESK_NO_TIMEZONE;
};

// Parses and checks a date text.  Fails with VESK_ERR_FORMAT.
int parse_date(const char *text, DateFields *out) {
  Scanner s(text);
  DateFields f;
  char sign = 0;
  int tz_hours = 0, tz_minutes = 0;
  int n = 0;
  char skipped = 0;
  if (s.integer(&f.year) && ++n && s.literal('-') && s.integer(&f.month) && ++n &&
      s.literal('-') && s.integer(&f.day) && ++n && s.character(&skipped) &&
      s.integer(&f.hour) && ++n && s.literal(':') && s.integer(&f.minute) && ++n &&
      s.literal(':') && s.real(&f.second) && ++n && s.character(&sign) && ++n &&
      s.integer(&tz_hours) && ++n && s.literal(':') && s.integer(&tz_minutes) && ++n) {
  }
  if (n <= 2)
    return VESK_ERR_FORMAT;
  if (n == 7 && !(sign == ' ' || sign == '\t' || sign == '\n'))
    return VESK_ERR_FORMAT;
  if (n >= 8 && sign != '+' && sign != '-')
    return VESK_ERR_FORMAT;
  if (f.year < 0 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 ||
      f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 ||
      !(f.second >= 0 && f.second < 60) || tz_hours < 0 || tz_hours > 13 || tz_minutes < 0 ||
      tz_minutes > 59)
    return VESK_ERR_FORMAT;
  if (n >= 8) {
    f.timezone = tz_hours * 60 + tz_minutes;
    if (sign == '-')
      f.timezone = -f.timezone;
  }
  *out = f;
  return 0;
}

int read_date(vesk_handle handle, unsigned int reserved, DateFields *fields) {
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  if (int err = find_column_of(handle, "diffrn_scan_frame", "date"))
    return err;
  if (int err = vesk_rewind_row(handle))
    return err;
  const char *text = nullptr;
  if (int err = vesk_get_value(handle, &text))
    return err;
  if (text == nullptr)
    return VESK_ERR_NOTFOUND;
  return parse_date(text, fields);
}

// ---- Writing the date text ----

// Seconds printed with `decimals` decimals that round up to 60 become 0 of
// the next minute, and so on up to the year.  False when the carry runs
// past the last representable year.
bool carry_minute(DateFields *f) {
  f->second = 0;
  if (++f->minute < 60)
    return true;
  f->minute = 0;
  if (++f->hour < 24)
    return true;
  f->hour = 0;
  if (++f->day <= days_in_month(f->year, f->month))
    return true;
  f->day = 1;
  if (++f->month <= 12)
    return true;
  f->month = 1;
  return ++f->year <= 9999;
}

int write_date(vesk_handle handle, unsigned int reserved, DateFields f, double precision) {
  if (reserved != 0 || f.month < 1 || f.month > 12 || f.year < 0 || f.year > 9999 || f.day < 1 ||
      f.day > 31 || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 ||
      !(f.second >= 0 && f.second < 60) ||
      (f.timezone != VESK_NO_TIMEZONE && (f.timezone < -780 || f.timezone > 780)))
    return VESK_ERR_ARGUMENT;
  int decimals = 0;
  if (precision > 0 && precision < 1) {
    decimals = static_cast<int>(0.5 - std::log10(precision));
    if (decimals > kMaxDecimals)
      decimals = kMaxDecimals;
  }
  const int width = decimals == 0 ? 2 : decimals + 3;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%0*.*f", width, decimals, f.second);
  if (seconds[0] == '6') {
    if (!carry_minute(&f))
      return VESK_ERR_ARGUMENT;
    std::snprintf(seconds, sizeof seconds, "%0*.*f", width, decimals, 0.0);
  }
  char text[80];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%s", f.year, f.month,
                             f.day, f.hour, f.minute, seconds);
  if (f.timezone != VESK_NO_TIMEZONE) {
    const int magnitude = f.timezone < 0 ? -f.timezone : f.timezone;
    std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%c%02d:%02d",
                  f.timezone < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  if (int err = require_column_of(handle, "diffrn_scan_frame", "date"))
    return err;
  if (int err = first_row(handle))
    return err;
  return vesk_set_value(handle, text);
}

// The calendar fields of a time in seconds since 1970.
DateFields fields_of_time(double time) {
  double days = std::floor(time / kSecondsPerDay);
  double in_day = time - days * kSecondsPerDay;
  if (in_day < 0) {
    days -= 1;
    in_day += kSecondsPerDay;
  } else if (in_day >= kSecondsPerDay) {
    days += 1;
    in_day -= kSecondsPerDay;
  }
  const long long day_number = static_cast<long long>(days);
  // The month index 12 * year + (month - 1) of the month holding the day,
  // found by halving steps over the months of years 0 to 10922.
  long long m = 0;
  for (long long step = 65536; step >= 1; step /= 2) {
    const long long next = m + step;
    if (days_since_1970(next / 12, static_cast<int>(next % 12) + 1) <= day_number)
      m = next;
  }
  DateFields f;
  f.year = static_cast<int>(m / 12);
  f.month = static_cast<int>(m % 12) + 1;
  f.day = static_cast<int>(day_number - days_since_1970(f.year, f.month)) + 1;
  f.hour = static_cast<int>(in_day / 3600);
  if (f.hour > 23)
    f.hour = 23;
  double rest = in_day - f.hour * 3600.0;
  f.minute = static_cast<int>(rest / 60);
  if (f.minute > 59)
    f.minute = 59;
  rest -= f.minute * 60.0;
  f.second = rest < 0 ? 0 : rest;
  if (f.second >= 60)
    f.second = std::nextafter(60.0, 0.0);
  return f;
}

}  // namespace
}  // namespace vesk::detail::imgcif

using namespace vesk::detail::imgcif;

VESK_API double vesk_gregorian_julian(int year, int month, int day, int hour, int minute,
                                      double second) {
  if (month < 1 || month > 12)
    return std::nan("");
  const double days = static_cast<double>(days_since_1970(year, month)) + (day - 1);
  const double seconds = minute * 60.0 + hour * 3600.0 + second;
  return (days * kSecondsPerDay + seconds) / kSecondsPerDay + kJulian1970;
}

VESK_API int vesk_get_datestamp(vesk_handle handle, unsigned int reserved, int *year, int *month,
                                int *day, int *hour, int *minute, double *second,
                                int *timezone) {
  DateFields f;
  if (int err = read_date(handle, reserved, &f))
    return err;
  if (year != nullptr)
    *year = f.year;
  if (month != nullptr)
    *month = f.month;
  if (day != nullptr)
    *day = f.day;
  if (hour != nullptr)
    *hour = f.hour;
  if (minute != nullptr)
    *minute = f.minute;
  if (second != nullptr)
    *second = f.second;
  if (timezone != nullptr)
    *timezone = f.timezone;
  return 0;
}

VESK_API int vesk_set_datestamp(vesk_handle handle, unsigned int reserved, int year, int month,
                                int day, int hour, int minute, double second, int timezone,
                                double precision) {
  DateFields f;
  f.year = year;
  f.month = month;
  f.day = day;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  f.timezone = timezone;
  return write_date(handle, reserved, f, precision);
}

VESK_API int vesk_get_timestamp(vesk_handle handle, unsigned int reserved, double *time,
                                int *timezone) {
  DateFields f;
  if (int err = read_date(handle, reserved, &f))
    return err;
  // Counted from the calendar directly rather than through the Julian
  // date, whose size costs the last tens of microseconds.
  if (time != nullptr)
    *time = static_cast<double>(days_since_1970(f.year, f.month) + (f.day - 1)) * kSecondsPerDay +
            f.hour * 3600.0 + f.minute * 60.0 + f.second;
  if (timezone != nullptr)
    *timezone = f.timezone;
  return 0;
}

VESK_API int vesk_set_timestamp(vesk_handle handle, unsigned int reserved, double time,
                                int timezone, double precision) {
  if (reserved != 0 || !(time >= kFirstTime && time <= kLastTime))
    return VESK_ERR_ARGUMENT;
  DateFields f = fields_of_time(time);
  f.timezone = timezone;
  return write_date(handle, reserved, f, precision);
}

VESK_API int vesk_set_current_timestamp(vesk_handle handle, unsigned int reserved, int timezone) {
  double now = static_cast<double>(std::time(nullptr));
  if (timezone != VESK_NO_TIMEZONE)
    now += timezone * 60.0;
  return vesk_set_timestamp(handle, reserved, now, timezone, 1.0);
}
