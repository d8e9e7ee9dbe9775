/*
 * Converts message dates between a broken-down DateTime, day numbers, DOS packed words, seconds
 * since 1970 and FTS-0001 text. Seconds become a date in two steps: FloorDiv and FloorMod split
 * the count into a day number and a time of day, and DateOfDayNumber, the inverse of
 * JulianDayNumber, turns the day number into a date. Dates become seconds through JulianDayNumber,
 * with the result wrapped to 32 bits.
 */
#include "msgbase/text/datetime.h"

#include <cstring>

#include "msgbase/platform/system.h"
#include "msgbase/platform/utils.h"

namespace quib {
namespace {

// Division that rounds towards minus infinity, so that a count of seconds
// before 1970 still gives a time of day between 00:00:00 and 23:59:59.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  // For a positive b the result lies in 0 to b - 1. FloorDiv(-1, 86400) truncates to 0, but the
  // remainder is not zero and the signs differ, so it gives -1; FloorMod(-1, 86400) is then 86399,
  // the time 23:59:59.
  return a - FloorDiv(a, b) * b;
}

// The Gregorian date of a day number: the exact inverse of JulianDayNumber.
DateTime DateOfDayNumber(std::int64_t dayNumber) {
  // Counts in years that begin in March, so a leap day falls last. Trace for 2440588: j = 719469,
  // century 19, yearOfCentury 69, day 307 of that year, then m = 10 and d = 1. An m of 10 or 11 is
  // January or February of the next year, which gives 1970-01-01.
  std::int64_t j = dayNumber - 1721119;
  std::int64_t century = FloorDiv(4 * j - 1, 146097);
  j = 4 * j - 1 - 146097 * century;
  std::int64_t d = j / 4;
  std::int64_t yearOfCentury = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * yearOfCentury;
  d = (d + 4) / 4;
  std::int64_t m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  std::int64_t y = 100 * century + yearOfCentury;
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    ++y;
  }
  DateTime value;
  value.year = static_cast<std::uint32_t>(y);
  value.month = static_cast<std::uint32_t>(m);
  value.day = static_cast<std::uint32_t>(d);
  return value;
}

// Writes the last two digits of n as ZeroPadInt(n, 2) gives them; returns
// the end.
char* PutTwoDigits(char* out, std::uint32_t n) {
  if (static_cast<std::int32_t>(n) < 0) {
    // Negative as a signed number: the rare case goes the general way.
    const String255 digits = ZeroPadInt(static_cast<std::int32_t>(n), 2);
    std::memcpy(out, digits.data(), digits.size());
    return out + digits.size();
  }
  // Keeps only the last two digits: 1999 gives 99, and 5 gives 05.
  n %= 100;
  *out++ = static_cast<char>('0' + n / 10);
  *out++ = static_cast<char>('0' + n % 10);
  return out;
}

}  // namespace

std::string_view MonthName(std::uint32_t month) {
  if (month >= 1 && month <= kMonthNames.size()) return kMonthNames[month - 1];
  return "???";
}

std::int64_t JulianDayNumber(std::int64_t year, std::int64_t month, std::int64_t day) {
  std::int64_t c = year;
  std::int64_t m = month;
  if (m < 3) {
    c = year - 1;
    m += 9;
  } else {
    m -= 3;
  }
  // March is month 0 and February month 11, and January and February count in the previous year c.
  // Trace for 1970-01-01: c = 1969 and m = 10, which gives 693960 + 25202 + 306 + 1 + 1721119 =
  // 2440588.
  return (c / 100 * 146097) / 4 + (c % 100 * 1461) / 4 + (153 * m + 2) / 5 + day + 1721119;
}

std::uint32_t PackDateTime(const DateTime& value) {
  // Example 1999-03-05 14:02:33: the date is (19 << 9) + (3 << 5) + 5 = 0x2665, and the time is
  // (14 << 11) + (2 << 5) + 16 = 0x7050; the odd second is lost.
  const std::uint32_t date = ((value.year - 1980u) << 9) + (value.month << 5) + value.day;
  const std::uint32_t time = (value.hour << 11) + (value.minute << 5) + value.second / 2;
  return (date << 16) + time;
}

DateTime UnpackDateTime(std::uint32_t packed) {
  DateTime value;
  value.year = (packed >> 25) + 1980;
  value.month = (packed >> 21) & 0x0F;
  value.day = (packed >> 16) & 0x1F;
  value.hour = (packed >> 11) & 0x1F;
  value.minute = (packed >> 5) & 0x3F;
  value.second = (packed & 0x1F) * 2;
  return value;
}

DateTime SecondsToDateTime(std::int64_t seconds) {
  DateTime value = DateOfDayNumber(FloorDiv(seconds, kSecondsPerDay) + kUnixEpochDay);
  const std::int64_t r = FloorMod(seconds, kSecondsPerDay);
  value.hour = static_cast<std::uint32_t>(r / 3600);
  value.minute = static_cast<std::uint32_t>(r % 3600 / 60);
  value.second = static_cast<std::uint32_t>(r % 60);
  return value;
}

std::int32_t DateTimeToSeconds(const DateTime& value) {
  const std::int64_t days = JulianDayNumber(value.year, value.month, value.day) - kUnixEpochDay;
  // A negative day count wraps in 64-bit unsigned arithmetic, and only the low 32 bits are kept,
  // so dates before 1970 still come out right. For 1969-12-31 23:59:59 the sum is 2^64 - 86400 +
  // 86399 = 2^64 - 1, whose low 32 bits read as -1.
  const std::uint64_t total = static_cast<std::uint64_t>(days) * kSecondsPerDay +
                              std::uint64_t{value.hour} * 3600 + std::uint64_t{value.minute} * 60 +
                              value.second;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(total));
}

String255 FormatFtsDate(const DateTime& value) {
  char text[5 * 2 + 3 + 7];
  char* p = PutTwoDigits(text, value.day);
  *p++ = ' ';
  const std::string_view month = MonthName(value.month);
  std::memcpy(p, month.data(), month.size());
  p += month.size();
  *p++ = ' ';
  p = PutTwoDigits(p, value.year);
  *p++ = ' ';
  *p++ = ' ';
  p = PutTwoDigits(p, value.hour);
  *p++ = ':';
  p = PutTwoDigits(p, value.minute);
  *p++ = ':';
  p = PutTwoDigits(p, value.second);
  return String255(std::string_view(text, static_cast<std::size_t>(p - text)));
}

DateTime GetNow() {
  const ClockReading now = ReadClock();
  DateTime value;
  value.year = static_cast<std::uint32_t>(now.year);
  value.month = static_cast<std::uint32_t>(now.month);
  value.day = static_cast<std::uint32_t>(now.day);
  value.hour = static_cast<std::uint32_t>(now.hour);
  value.minute = static_cast<std::uint32_t>(now.minute);
  value.second = static_cast<std::uint32_t>(now.second);
  return value;
}

}  // namespace quib
