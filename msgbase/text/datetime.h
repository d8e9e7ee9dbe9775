// Message dates in their three encodings and the conversions between them.
//
// A message date travels as FTS-0001 date text ("05 Mar 99  14:02:33") in
// packets and stored-message headers, as a DOS packed date-time in the record
// (dateWritten, dateArrived) and in Squish headers, and as seconds since 1970
// in JAM headers. No time zone is applied anywhere: every conversion takes the
// local date and time as it stands.
#ifndef KIP_MSGBASE_TEXT_DATETIME_H_
#define KIP_MSGBASE_TEXT_DATETIME_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "msgbase/platform/short_string.h"

namespace quib {

// A broken-down local date and time. Fields are not range-checked: a packed
// value of 0 unpacks to month 0, day 0, and the converters carry such values
// through unchanged.
struct DateTime {
  std::uint32_t year = 0;    // full year, e.g. 1999
  std::uint32_t month = 0;   // 1 to 12
  std::uint32_t day = 0;     // 1 to 31
  std::uint32_t hour = 0;    // 0 to 23
  std::uint32_t minute = 0;  // 0 to 59
  std::uint32_t second = 0;  // 0 to 59

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Day number of 1970-01-01, the epoch of JAM dates.
inline constexpr std::int64_t kUnixEpochDay = 2440588;
inline constexpr std::int64_t kSecondsPerDay = 86400;

// The English month abbreviations of FTS-0001 date text, for months 1 to 12
// (index 0 is January).
inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The name of month 1 to 12; "???" for any other number, so that the date
// text keeps its width and plainly shows that it has no month.
std::string_view MonthName(std::uint32_t month);

// The day number of a Gregorian date: 2440588 for 1970-01-01. Defined for
// every input (month 0 counts as the month before March).
std::int64_t JulianDayNumber(std::int64_t year, std::int64_t month, std::int64_t day);

// MS-DOS file date and time in one 32-bit word: bits 25-31 year - 1980,
// 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 second / 2. The value
// 0 means "no date". Out-of-range fields spill into their neighbours as the
// shifts and sums give them.
std::uint32_t PackDateTime(const DateTime& value);
// The inverse of PackDateTime; seconds come back even. 0 gives 1980-00-00.
DateTime UnpackDateTime(std::uint32_t packed);

// Seconds since 1970-01-01 00:00:00 to a date; negative counts lie before
// 1970. Wide enough for a signed or an unsigned 32-bit count.
DateTime SecondsToDateTime(std::int64_t seconds);
// A date to seconds since 1970, in 32-bit arithmetic that wraps.
std::int32_t DateTimeToSeconds(const DateTime& value);

// FTS-0001 date text: "DD Mon YY  HH:MM:SS", 19 characters. Each number
// keeps its last two digits (1999 gives 99, 2005 gives 05).
String255 FormatFtsDate(const DateTime& value);

// The current local date and time from the platform clock, without its
// hundredths.
DateTime GetNow();

}  // namespace quib

#endif  // KIP_MSGBASE_TEXT_DATETIME_H_
