// Julian dates, the frame's datestamp text in both directions, and
// timestamps, against a calendar computed independently.
#include <cmath>
#include <ctime>
#include <string>

#include "imgcif_test_support.h"

namespace {

using imgcif_test::cell;
using imgcif_test::Handle;
using imgcif_test::rows;

// Each julian value ends in .5 because Julian days turn over at noon, so midnight falls half a day
// in. Such values are exact in a double, which lets the tests compare them with EXPECT_EQ.
struct CalendarDay {
  int year, month, day;
  double julian;  // at 00:00
};

// Julian dates of the proleptic Gregorian calendar, from Python's
// datetime.date(y, m, d).toordinal() + 1721424.5 (years 1 to 9999) and,
// for year 0 (a leap year), counted back from 0001-01-01.
const CalendarDay kCalendar[] = {
    {0, 1, 1, 1721059.5},       {0, 2, 29, 1721118.5},      {0, 3, 1, 1721119.5},
    {0, 12, 31, 1721424.5},     {1, 1, 1, 1721425.5},       {1, 12, 31, 1721789.5},
    {4, 2, 29, 1722579.5},      {4, 3, 1, 1722580.5},       {100, 2, 28, 1757642.5},
    {100, 3, 1, 1757643.5},     {400, 2, 29, 1867215.5},    {400, 3, 1, 1867216.5},
    {1582, 10, 15, 2299160.5},  {1600, 2, 29, 2305506.5},   {1600, 3, 1, 2305507.5},
    {1700, 2, 28, 2342030.5},   {1700, 3, 1, 2342031.5},    {1800, 3, 1, 2378555.5},
    {1858, 11, 17, 2400000.5},  {1900, 2, 28, 2415078.5},   {1900, 3, 1, 2415079.5},
    {1969, 12, 31, 2440586.5},  {1970, 1, 1, 2440587.5},    {2000, 2, 29, 2451603.5},
    {2000, 3, 1, 2451604.5},    {2000, 12, 31, 2451909.5},  {2024, 2, 29, 2460369.5},
    {2038, 1, 19, 2465442.5},   {2100, 2, 28, 2488127.5},   {2100, 3, 1, 2488128.5},
    {2200, 3, 1, 2524652.5},    {2300, 12, 31, 2561481.5},  {2400, 2, 29, 2597700.5},
    {2400, 3, 1, 2597701.5},    {5000, 6, 30, 3547452.5},   {9999, 12, 31, 5373483.5},
};

// Pads with a single zero, so 7 gives "07" and 12 gives "12". Meant for months and days; a
// negative number would come out malformed.
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Builds the date part exactly as the library is expected to store it. The year is zero-padded to
// four digits, so year 0 gives "0000-01-01"; a year of up to four digits fits the eight-byte
// buffer with its terminator.
std::string date_text(const CalendarDay &d) {
  char year[8];
  std::snprintf(year, sizeof year, "%04d", d.year);
  return std::string(year) + "-" + two(d.month) + "-" + two(d.day);
}

TEST(JulianDate, AgreesWithTheProlepticGregorianCalendar) {
  for (const CalendarDay &d : kCalendar) {
    SCOPED_TRACE(date_text(d));
    EXPECT_EQ(vesk_gregorian_julian(d.year, d.month, d.day, 0, 0, 0), d.julian);
    // 18:30:45.5 is 66645.5 s, about 0.7714 of a day. That fraction has no exact binary form, so
    // this comparison allows a few units in the last place where the midnight one is exact.
    EXPECT_DOUBLE_EQ(vesk_gregorian_julian(d.year, d.month, d.day, 18, 30, 45.5),
                     d.julian + (18 * 3600 + 30 * 60 + 45.5) / 86400.0);
  }
  // The day after the end of February counts the leap day of 2000, not
  // that of 2100.
  EXPECT_EQ(vesk_gregorian_julian(2000, 3, 1, 0, 0, 0) - vesk_gregorian_julian(2000, 2, 28, 0, 0, 0),
            2);
  EXPECT_EQ(vesk_gregorian_julian(2100, 3, 1, 0, 0, 0) - vesk_gregorian_julian(2100, 2, 28, 0, 0, 0),
            1);
  // A month outside 1 to 12 is reported through the return value as NaN. NaN never equals itself,
  // so only isnan can detect it.
  EXPECT_TRUE(std::isnan(vesk_gregorian_julian(2000, 0, 1, 0, 0, 0)));
  EXPECT_TRUE(std::isnan(vesk_gregorian_julian(2000, 13, 1, 0, 0, 0)));
}

// Each test gets a new fixture, hence a fresh handle holding one empty data block. The tests
// either write through the date setters and read the raw text with date(), or plant raw text with
// store() and read it through the getters. This lets the two directions be checked separately.
class Dates : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vesk_new_datablock(h_, "frame"), 0); }
  std::string date() { return cell(h_, "diffrn_scan_frame", "date"); }
  // Writes the text straight into the date column, bypassing the setters' checks, so the parser
  // can be given text the setters would refuse. A failed ASSERT here ends only this helper, not
  // the test that called it.
  void store(const char *text) {
    ASSERT_EQ(vesk_require_category(h_, "diffrn_scan_frame"), 0);
    ASSERT_EQ(vesk_require_column(h_, "date"), 0);
    unsigned int n = 0;
    ASSERT_EQ(vesk_count_rows(h_, &n), 0);
    // The row is made only on the first call. Later calls in a loop overwrite that row, so the
    // getters keep seeing a single date.
    if (n == 0) {
      ASSERT_EQ(vesk_new_row(h_), 0);
    }
    ASSERT_EQ(vesk_rewind_row(h_), 0);
    ASSERT_EQ(vesk_set_value(h_, text), 0);
  }
  Handle h_;
};

TEST_F(Dates, TimestampsAgreeWithTheCalendar) {
  for (const CalendarDay &d : kCalendar) {
    SCOPED_TRACE(date_text(d));
    // 2440587.5 is the Julian date of 1970-01-01, so this is seconds since then plus 45296 s for
    // 12:34:56. For 1969-12-31 it gives -86400 + 45296 = -41104. The half days cancel and the
    // result is a whole number, so the exact comparison after reading back is valid.
    const double time = (d.julian - 2440587.5) * 86400 + 12 * 3600 + 34 * 60 + 56;
    ASSERT_EQ(vesk_set_timestamp(h_, 0, time, VESK_NO_TIMEZONE, 1), 0);
    EXPECT_EQ(date(), date_text(d) + "T12:34:56");
    double back = 0;
    int timezone = 0;
    ASSERT_EQ(vesk_get_timestamp(h_, 0, &back, &timezone), 0);
    EXPECT_EQ(back, time);
    EXPECT_EQ(timezone, VESK_NO_TIMEZONE);
  }
}

TEST_F(Dates, TimestampRangeIsTheFourDigitYears) {
  // first is the midnight that opens year 0. last is the midnight after 9999-12-31, one day past
  // that table entry, and so is an exclusive bound.
  const double first = (1721059.5 - 2440587.5) * 86400, last = (5373484.5 - 2440587.5) * 86400;
  ASSERT_EQ(vesk_set_timestamp(h_, 0, first, 0, 1), 0);
  EXPECT_EQ(date(), "0000-01-01T00:00:00+00:00");
  // Precision 0.1 keeps the half second. At precision 1 it would round up into year 10000.
  ASSERT_EQ(vesk_set_timestamp(h_, 0, last - 0.5, 0, 0.1), 0);
  EXPECT_EQ(date(), "9999-12-31T23:59:59.5+00:00");
  // first - 0.001 is refused although rounding to whole seconds would bring it back into range.
  // The unchanged text afterwards shows that a refused call stores nothing.
  for (double bad : {first - 0.001, last + 1, std::nan(""), double(INFINITY), -double(INFINITY)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(vesk_set_timestamp(h_, 0, bad, 0, 1), VESK_ERR_ARGUMENT);
    EXPECT_EQ(date(), "9999-12-31T23:59:59.5+00:00");
  }
  EXPECT_EQ(vesk_set_timestamp(h_, 1, 0, 0, 1), VESK_ERR_ARGUMENT);
}

TEST_F(Dates, TimestampDatestampTimestampRoundTrip) {
  // These include times whose rounding crosses a boundary: 86399.9996 at precision 0.001 becomes
  // 86400, midnight of the next day, while at 1e-6 it stays put. -0.25 lies before the epoch, so a
  // fraction of a negative time must survive too.
  const double times[] = {0, 1, 59.999, 86399.9996, -0.25, 1.7e9 + 0.123456, -6.2e10 + 0.987,
                          2.5e11 + 0.5};
  const double precisions[] = {1, 0.1, 0.01, 0.001, 1e-6};
  for (double time : times)
    for (double precision : precisions) {
      SCOPED_TRACE(std::to_string(time) + " at " + std::to_string(precision));
      // -330 minutes is -05:30, so the sign has to cover the minutes as well as the hours. The
      // offset is carried beside the time and does not shift it: the same number is expected back.
      ASSERT_EQ(vesk_set_timestamp(h_, 0, time, -330, precision), 0);
      double back = 0;
      int timezone = 0;
      ASSERT_EQ(vesk_get_timestamp(h_, 0, &back, &timezone), 0) << date();
      EXPECT_EQ(timezone, -330);
      // The stored text rounds to the precision; the rest is the double's
      // own resolution at this size.
      EXPECT_NEAR(back, time, precision / 2 + std::fabs(time) * 1e-15);
    }
}

TEST_F(Dates, DatestampText) {
  // The timezone is in minutes from UTC and the precision in seconds; text is the full string
  // expected in the file.
  struct Case {
    int year, month, day, hour, minute;
    double second;
    int timezone;
    double precision;
    const char *text;
  };
  // The precision sets the number of decimals: 5.25 at 0.001 gives "05.250", while 0, 0.5 and 1
  // give none, and 1e-300 still yields a bounded run of digits. Offset 0 is written as +00:00,
  // whereas VESK_NO_TIMEZONE writes no offset at all.
  const Case cases[] = {
      {2024, 2, 29, 12, 5, 7.25, -90, 0.01, "2024-02-29T12:05:07.25-01:30"},
      {2024, 2, 29, 12, 5, 7.25, VESK_NO_TIMEZONE, 0, "2024-02-29T12:05:07"},
      {2024, 2, 29, 12, 5, 5.25, 0, 0.001, "2024-02-29T12:05:05.250+00:00"},
      {2024, 2, 29, 12, 5, 5.25, 780, 1, "2024-02-29T12:05:05+13:00"},
      {7, 1, 2, 3, 4, 0, -780, 0.5, "0007-01-02T03:04:00-13:00"},
      {2024, 1, 1, 0, 0, 1.5, VESK_NO_TIMEZONE, 1e-300,
       "2024-01-01T00:00:01.500000000000000"},
      // Seconds that round to 60 carry into the minute and on up.
      {2024, 3, 1, 10, 20, 59.6, VESK_NO_TIMEZONE, 1, "2024-03-01T10:21:00"},
      {2024, 12, 31, 23, 59, 59.96, 60, 0.1, "2025-01-01T00:00:00.0+01:00"},
      {2024, 2, 28, 23, 59, 59.9996, VESK_NO_TIMEZONE, 0.001, "2024-02-29T00:00:00.000"},
      {1900, 2, 28, 23, 59, 59.5, VESK_NO_TIMEZONE, 1, "1900-03-01T00:00:00"},
      {2000, 2, 29, 23, 59, 59.9, VESK_NO_TIMEZONE, 1, "2000-03-01T00:00:00"},
      {2023, 4, 30, 23, 59, 59.9, VESK_NO_TIMEZONE, 1, "2023-05-01T00:00:00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(vesk_set_datestamp(h_, 0, c.year, c.month, c.day, c.hour, c.minute, c.second,
                                 c.timezone, c.precision),
              0);
    EXPECT_EQ(date(), c.text);
    // Whatever is written reads back.
    int y = 0, mo = 0, d = 0, hr = 0, mi = 0, tz = 0;
    double s = 0;
    EXPECT_EQ(vesk_get_datestamp(h_, 0, &y, &mo, &d, &hr, &mi, &s, &tz), 0);
    // Of the values read back only the zone is compared, since rounding may have moved the others:
    // 10:20:59.6 at precision 1 reads back as 10:21:00.
    EXPECT_EQ(tz, c.timezone);
  }
  // Every call above replaced the same row instead of adding one.
  EXPECT_EQ(rows(h_, "diffrn_scan_frame"), 1u);
}

TEST_F(Dates, DatestampSetterRefusesOutOfRangeFields) {
  ASSERT_EQ(vesk_set_datestamp(h_, 0, 2020, 1, 1, 0, 0, 0, 0, 1), 0);
  const std::string before = date();
  struct Case {
    unsigned int reserved;
    int year, month, day, hour, minute;
    double second;
    int timezone;
  };
  // Most rows push one argument just past its limit; offsets stop at 780 minutes either way, so
  // 781 fails. In the last row each field is valid by itself, but 59.5 rounds to 60 at precision 1
  // and would carry into year 10000.
  const Case cases[] = {
      {1, 2020, 1, 1, 0, 0, 0, 0},          {0, -1, 1, 1, 0, 0, 0, 0},
      {0, 10000, 1, 1, 0, 0, 0, 0},         {0, 2020, 0, 1, 0, 0, 0, 0},
      {0, 2020, 13, 1, 0, 0, 0, 0},         {0, 2020, 1, 0, 0, 0, 0, 0},
      {0, 2020, 1, 32, 0, 0, 0, 0},         {0, 2020, 1, 1, -1, 0, 0, 0},
      {0, 2020, 1, 1, 24, 0, 0, 0},         {0, 2020, 1, 1, 0, -1, 0, 0},
      {0, 2020, 1, 1, 0, 60, 0, 0},         {0, 2020, 1, 1, 0, 0, -0.001, 0},
      {0, 2020, 1, 1, 0, 0, 60, 0},         {0, 2020, 1, 1, 0, 0, NAN, 0},
      {0, 2020, 1, 1, 0, 0, 0, 781},        {0, 2020, 1, 1, 0, 0, 0, -781},
      {0, 2020, 1, 1, 0, 0, 0, 1439},       {0, 9999, 12, 31, 23, 59, 59.5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " " + std::to_string(c.second));
    EXPECT_EQ(vesk_set_datestamp(h_, c.reserved, c.year, c.month, c.day, c.hour, c.minute,
                                 c.second, c.timezone, 1),
              VESK_ERR_ARGUMENT);
    EXPECT_EQ(date(), before);
  }
}

TEST_F(Dates, DatestampParsing) {
  struct Case {
    const char *text;
    int err;
    int year, month, day, hour, minute;
    double second;
    int timezone;
  };
  // Missing parts take defaults: a bare date means midnight with no timezone, and "+02" means 120
  // minutes. Reading accepts offsets up to +13:59 (13 * 60 + 59 = 839), wider than the setter's
  // 780, but not +14:00. Text after a space following the seconds is ignored, while a "Z" suffix
  // is an error. The twenty-digit numbers exceed an int and must be refused, not wrapped.
  const Case cases[] = {
      {"2024-02-29T12:05:07.25-01:30", 0, 2024, 2, 29, 12, 5, 7.25, -90},
      {"2024-02-29T12:05:07+13:59", 0, 2024, 2, 29, 12, 5, 7, 839},
      {"2024-02-29", 0, 2024, 2, 29, 0, 0, 0, VESK_NO_TIMEZONE},
      {"2024-02-29T12:05", 0, 2024, 2, 29, 12, 5, 0, VESK_NO_TIMEZONE},
      {"2024-02-29 12:05:07", 0, 2024, 2, 29, 12, 5, 7, VESK_NO_TIMEZONE},
      {"2024-02-29T12:05:07 trailing", 0, 2024, 2, 29, 12, 5, 7, VESK_NO_TIMEZONE},
      {"2024-02-29T12:05:07+02", 0, 2024, 2, 29, 12, 5, 7, 120},
      {"0000-01-01T00:00:00", 0, 0, 1, 1, 0, 0, 0, VESK_NO_TIMEZONE},
      {"2024-02-29T12:05:07Z", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-02-29T12:05:07:00", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-02-29T12:05:07*01:00", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-02", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"yesterday", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"10000-01-01", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"-1-01-01", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-13-01", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-00-01", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-32", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T24:00", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T23:60", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T23:59:60", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T23:59:-1", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T23:59:nan", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T23:59:00+14:00", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T23:59:00+01:60", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"99999999999999999999-01-01", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
      {"2024-99999999999999999999-01", VESK_ERR_FORMAT, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    store(c.text);
    // No row expects -7, so an output still holding it was not written.
    int y = -7, mo = -7, d = -7, hr = -7, mi = -7, tz = -7;
    double s = -7;
    ASSERT_EQ(vesk_get_datestamp(h_, 0, &y, &mo, &d, &hr, &mi, &s, &tz), c.err);
    // The numbers in the failing rows are only fillers and are not compared.
    if (c.err != 0) {
      // Nothing is handed out from a text that does not check.
      EXPECT_EQ(y, -7);
      EXPECT_EQ(tz, -7);
      continue;
    }
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(mo, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(hr, c.hour);
    EXPECT_EQ(mi, c.minute);
    // An exact comparison works because the seconds in the accepted rows are whole or end in .25,
    // which binary represents exactly.
    EXPECT_EQ(s, c.second);
    EXPECT_EQ(tz, c.timezone);
    // Every output pointer is optional; with all of them null the call still parses the text and
    // reports its status.
    EXPECT_EQ(vesk_get_datestamp(h_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              0);
  }
}

TEST_F(Dates, MissingDates) {
  int y = 0;
  double t = 0;
  // At this point the data block has no diffrn_scan_frame category, and that counts as a missing
  // date, not as bad text.
  EXPECT_EQ(vesk_get_datestamp(h_, 0, &y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_timestamp(h_, 0, &t, nullptr), VESK_ERR_NOTFOUND);
  store("2024-01-01");
  ASSERT_EQ(vesk_find_column(h_, "date"), 0);
  // Now the row and column exist but the value is null, which must give the same answer as an
  // absent category.
  ASSERT_EQ(vesk_set_value(h_, nullptr), 0);
  EXPECT_EQ(vesk_get_timestamp(h_, 0, &t, nullptr), VESK_ERR_NOTFOUND);
  // The date is still missing here, so this result also shows that the reserved argument is
  // checked before the lookup.
  EXPECT_EQ(vesk_get_datestamp(h_, 3, &y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_ARGUMENT);
}

TEST_F(Dates, EpochAndCurrentTime) {
  ASSERT_EQ(vesk_set_timestamp(h_, 0, 0, 0, 1), 0);
  EXPECT_EQ(date(), "1970-01-01T00:00:00+00:00");
  double time = -1;
  int timezone = -1;
  ASSERT_EQ(vesk_get_timestamp(h_, 0, &time, &timezone), 0);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(timezone, 0);

  // The two clock readings bracket the call, so the test passes even if a second ticks over in
  // between.
  const double before = static_cast<double>(std::time(nullptr));
  ASSERT_EQ(vesk_set_current_timestamp(h_, 0, 120), 0);
  const double after = static_cast<double>(std::time(nullptr));
  ASSERT_EQ(vesk_get_timestamp(h_, 0, &time, &timezone), 0);
  EXPECT_EQ(timezone, 120);
  // The clock of the stored date is two hours ahead of UTC.
  EXPECT_GE(time, before + 7200);
  EXPECT_LE(time, after + 7200);
  // The size of 25 is 19 characters of date and time plus 6 of offset, so a stored fraction of a
  // second would fail here.
  EXPECT_EQ(date().size(), std::string("2027-01-02T09:00:00+02:00").size());
  // 1000 minutes is beyond the 780 that the setters accept.
  EXPECT_EQ(vesk_set_current_timestamp(h_, 0, 1000), VESK_ERR_ARGUMENT);
}

}  // namespace
