/*
 * Checks each conversion against fixed examples, and checks the day arithmetic over every day of
 * the signed 32-bit second range. Cases are built with MakeDateTime and compared whole through
 * DateTime's operator==. The clock test checks only that GetNow gives a year from 2020 on and
 * fields within their ranges.
 */
#include "msgbase/text/datetime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::MakeDateTime;

TEST(DateTimeTest, SecondsSince1970BothWays) {
  struct Case {
    DateTime value;
    std::int32_t seconds;
  };
  // Each case is checked both ways, so one entry tests DateTimeToSeconds and SecondsToDateTime at
  // once. The -1 and INT32_MIN cases exercise rounding towards minus infinity in one direction and
  // the wrapping of a negative day count in the other.
  const Case kCases[] = {
      {MakeDateTime(1970, 1, 1, 0, 0, 0), 0},
      {MakeDateTime(1970, 1, 1, 0, 0, 1), 1},
      {MakeDateTime(1970, 1, 2, 0, 0, 0), 86400},
      {MakeDateTime(2000, 1, 1, 0, 0, 0), 10957 * 86400},
      {MakeDateTime(1999, 3, 5, 14, 2, 33), 920642553},
      {MakeDateTime(2000, 2, 29, 23, 59, 59), 951868799},  // leap day of a 400-year
      {MakeDateTime(2000, 3, 1, 0, 0, 0), 951868800},
      {MakeDateTime(2038, 1, 19, 3, 14, 7), 2147483647},  // last second of signed 32 bits
      {MakeDateTime(1969, 12, 31, 23, 59, 59), -1},
      {MakeDateTime(1901, 12, 13, 20, 45, 52), INT32_MIN},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DateTimeToSeconds(c.value), c.seconds);
    EXPECT_EQ(SecondsToDateTime(c.seconds), c.value);
  }
}

TEST(DateTimeTest, SecondsWrapInThirtyTwoBits) {
  // 2038-01-19 03:14:08 is one past INT32_MAX and wraps to INT32_MIN.
  EXPECT_EQ(DateTimeToSeconds(MakeDateTime(2038, 1, 19, 3, 14, 8)), INT32_MIN);
  // 2106-02-07 06:28:16 is 2^32 seconds: wraps to 0.
  EXPECT_EQ(DateTimeToSeconds(MakeDateTime(2106, 2, 7, 6, 28, 16)), 0);
}

TEST(DateTimeTest, EveryDayOfTheSignedRangeRoundTrips) {
  // Walk day numbers across 1901..2037 (the signed 32-bit range) and check
  // that the date of each number gives the same number back and that dates
  // advance by exactly one day.
  DateTime previous = SecondsToDateTime(INT32_MIN / 86400 * 86400);
  // The last day walked is 24854, which gives 2147385600, so day * 86400 never overflows the
  // int32.
  for (std::int32_t day = INT32_MIN / 86400 + 1; day < INT32_MAX / 86400; ++day) {
    const DateTime value = SecondsToDateTime(day * 86400);
    ASSERT_EQ(DateTimeToSeconds(value), day * 86400);
    // JulianDayNumber also accepts month 0 and day 0, so a date written that way could still
    // round-trip. These bounds catch it.
    ASSERT_GE(value.month, 1u);
    ASSERT_LE(value.month, 12u);
    ASSERT_GE(value.day, 1u);
    ASSERT_LE(value.day, 31u);
    ASSERT_EQ(JulianDayNumber(value.year, value.month, value.day),
              JulianDayNumber(previous.year, previous.month, previous.day) + 1);
    previous = value;
  }
}

TEST(DateTimeTest, PackAndUnpack) {
  struct Case {
    DateTime value;
    std::uint32_t packed;
    DateTime unpacked;
  };
  // 0x26657050 is the date word 0x2665 above the time word 0x7050. 0xFF9FBF7D holds year field
  // 127, giving 1980 + 127 = 2107, the last year the seven bits can hold.
  const Case kCases[] = {
      // Seconds are stored halved: 33 comes back as 32.
      {MakeDateTime(1999, 3, 5, 14, 2, 33), 0x26657050, MakeDateTime(1999, 3, 5, 14, 2, 32)},
      {MakeDateTime(1980, 1, 1, 0, 0, 0), 0x00210000, MakeDateTime(1980, 1, 1, 0, 0, 0)},
      {MakeDateTime(2107, 12, 31, 23, 59, 58), 0xFF9FBF7D, MakeDateTime(2107, 12, 31, 23, 59, 58)},
      {MakeDateTime(2024, 2, 29, 7, 30, 0), 0x585D3BC0, MakeDateTime(2024, 2, 29, 7, 30, 0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.packed);
    EXPECT_EQ(PackDateTime(c.value), c.packed);
    EXPECT_EQ(UnpackDateTime(c.packed), c.unpacked);
  }
  // The date part and the time part of the 1999 example.
  EXPECT_EQ(PackDateTime(MakeDateTime(1999, 3, 5, 14, 2, 33)) >> 16, 0x2665u);
  EXPECT_EQ(PackDateTime(MakeDateTime(1999, 3, 5, 14, 2, 33)) & 0xFFFF, 0x7050u);
  // Packed 0 is "no date": 1980, month 0, day 0, midnight.
  EXPECT_EQ(UnpackDateTime(0), MakeDateTime(1980, 0, 0, 0, 0, 0));
}

TEST(DateTimeTest, FtsDateText) {
  struct Case {
    DateTime value;
    std::string_view text;
  };
  const Case kCases[] = {
      {MakeDateTime(1999, 3, 5, 14, 2, 33), "05 Mar 99  14:02:33"},
      {MakeDateTime(2005, 12, 31, 0, 0, 0), "31 Dec 05  00:00:00"},
      {MakeDateTime(2000, 1, 1, 9, 8, 7), "01 Jan 00  09:08:07"},
      {MakeDateTime(1980, 0, 0, 0, 0, 0), "00 ??? 80  00:00:00"},  // UnpackDateTime(0)
      {MakeDateTime(2026, 13, 9, 23, 59, 59), "09 ??? 26  23:59:59"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatFtsDate(c.value).view(), c.text);
  }
}

TEST(DateTimeTest, MonthNames) {
  const std::string_view kExpected[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "???"};
  // Months 0 and 13 test both ends of the range that MonthName accepts.
  for (std::uint32_t m = 0; m <= 13; ++m)
    EXPECT_EQ(MonthName(m), kExpected[m]) << m;
}

TEST(DateTimeTest, NowIsAPlausibleLocalDate) {
  const DateTime now = GetNow();
  // The year bound fails on a machine whose clock is set before 2020.
  EXPECT_GE(now.year, 2020u);
  EXPECT_GE(now.month, 1u);
  EXPECT_LE(now.month, 12u);
  EXPECT_GE(now.day, 1u);
  EXPECT_LE(now.day, 31u);
  EXPECT_LE(now.hour, 23u);
  EXPECT_LE(now.minute, 59u);
  EXPECT_LE(now.second, 60u);
}

}  // namespace
}  // namespace quib
