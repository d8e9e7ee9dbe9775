/*
 * Tests ShortString and CompareBytes. Text beyond the capacity is cut off silently on assignment,
 * append and PushBack. NUL and bytes above 0x7F are kept as data. Comparison runs byte by byte on
 * unsigned values.
 */
#include "msgbase/platform/short_string.h"

#include <gtest/gtest.h>

#include <compare>
#include <string>

namespace quib {
namespace {

TEST(ShortStringTest, AssignAndAppendCutSilentlyAtTheBound) {
  ShortString<5> s = "abcdefgh";
  EXPECT_EQ(s.view(), "abcde");
  s = "ab";
  s += "cdefg";
  EXPECT_EQ(s.view(), "abcde");
  s.PushBack('x');
  EXPECT_EQ(s.size(), 5U);
  String255 long_text = std::string(300, 'q');
  EXPECT_EQ(long_text.size(), 255U);
}

TEST(ShortStringTest, HoldsNulAndHighBytes) {
  const std::string bytes("a\0\xE5", 3);
  String255 s = std::string_view(bytes);
  EXPECT_EQ(s.size(), 3U);
  EXPECT_EQ(s.Byte(2), 0xE5);
}

TEST(ShortStringTest, CompareBytesIsUnsignedWithShorterPrefixFirst) {
  EXPECT_TRUE(std::is_lt(CompareBytes("ABC", "Abc")));
  EXPECT_TRUE(std::is_lt(CompareBytes("Abc", "abc")));
  EXPECT_TRUE(std::is_lt(CompareBytes("abc", "abcd")));
  // As unsigned bytes, 0x80 sorts after 'z'; a signed comparison would reverse them.
  EXPECT_TRUE(std::is_lt(CompareBytes("z", "\x80")));
  EXPECT_TRUE(std::is_eq(CompareBytes("", "")));
}

}  // namespace
}  // namespace quib
