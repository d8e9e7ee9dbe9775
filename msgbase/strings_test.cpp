/*
 * Table-driven unit tests for the short-string helpers; the text after each << names the case that
 * failed. They pin down the edge behaviour callers rely on: cutting at 255 bytes, and 1-based
 * indexes that clamp or do nothing when out of range. They also fix 0 as the result for any
 * unreadable number and the exact membership of the shared delimiter sets.
 */
#include "msgbase/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quib {
namespace {

TEST(CharSetTest, SharedSetsHoldExactlyTheirMembers) {
  struct Case {
    const CharSet* set;
    std::string_view members;
  };
  // Each members string lists every byte its set must contain; the PathDelims entry is built with
  // an explicit length so that its NUL byte counts.
  const Case kCases[] = {
      {&PathDelims, std::string_view("\0/", 2)},
      {&BlankSet, "\t "},
      {&AddrDelims, "./:@"},
  };
  for (const Case& c : kCases) {
    int count = 0;
    // Walks all 256 byte values, so a stray extra member fails both the per-byte check and the
    // final count.
    for (int b = 0; b < 256; ++b) {
      const bool want = c.members.find(static_cast<char>(b)) != std::string_view::npos;
      EXPECT_EQ(c.set->Contains(static_cast<unsigned char>(b)), want) << "byte " << b;
      count += want ? 1 : 0;
    }
    EXPECT_EQ(count, static_cast<int>(c.members.size()));
  }
  EXPECT_FALSE(PathDelims.Contains('\\'));
  EXPECT_FALSE(PathDelims.Contains(':'));
  // A set built from two bytes above 0x7F checks that high bytes are stored and looked up like low
  // ones, and that a neighbouring byte is not a member.
  constexpr CharSet kHigh{0xFF, 0x80};
  EXPECT_TRUE(kHigh.Contains('\xFF'));
  EXPECT_TRUE(kHigh.Contains(static_cast<unsigned char>(0x80)));
  EXPECT_FALSE(kHigh.Contains(static_cast<unsigned char>(0x7F)));
}

// The code page 866 mapping over all 256 bytes, written out by range.
TEST(Case866Test, UpAndDownMapEveryByte) {
  // Expected values come from ranges rather than a list. Raising moves 0x61..0x7A and 0xA0..0xAF
  // down by 0x20 and 0xE0..0xEF down by 0x50. Lowering moves the matching upper ranges back, 0xF0
  // and 0xF1 pair up, and every other byte maps to itself.
  for (int b = 0; b < 256; ++b) {
    int up = b;
    if ((b >= 0x61 && b <= 0x7A) || (b >= 0xA0 && b <= 0xAF)) {
      up = b - 0x20;
    }
    if (b >= 0xE0 && b <= 0xEF) {
      up = b - 0x50;
    }
    if (b == 0xF1) {
      up = 0xF0;
    }
    int down = b;
    if ((b >= 0x41 && b <= 0x5A) || (b >= 0x80 && b <= 0x8F)) {
      down = b + 0x20;
    }
    if (b >= 0x90 && b <= 0x9F) {
      down = b + 0x50;
    }
    if (b == 0xF0) {
      down = 0xF1;
    }
    EXPECT_EQ(static_cast<unsigned char>(UpCase866(static_cast<char>(b))), up) << "byte " << b;
    EXPECT_EQ(static_cast<unsigned char>(LoCase866(static_cast<char>(b))), down) << "byte " << b;
  }
  EXPECT_EQ(UpCase866('\xE5'), '\x95');
  EXPECT_EQ(UpCase866('\xF1'), '\xF0');
  EXPECT_EQ(LoCase866('\x95'), '\xE5');
}

TEST(Case866Test, UpperStrMapsEveryCharacter) {
  EXPECT_EQ(UpperStr("Hello, \xA0\xE5\xF1 z!").view(), "HELLO, \x80\x95\xF0 Z!");
  EXPECT_EQ(UpperStr("").view(), "");
  // A 300-byte input comes back as 255 bytes, because the copy into String255 cuts before mapping.
  EXPECT_EQ(UpperStr(std::string(300, 'a')).view(), std::string(255, 'A'));
}

TEST(TrimTest, RemovesMembersOfTheSetFromEachEnd) {
  struct Case {
    std::string_view in, left, right, both;
  };
  const Case kCases[] = {
      {" \tabc \t", "abc \t", " \tabc", "abc"},
      {"abc", "abc", "abc", "abc"},
      {"", "", "", ""},
      {" \t \t", "", "", ""},
      {"a b", "a b", "a b", "a b"},
      {"\n x \n", "\n x \n", "\n x \n", "\n x \n"},  // LF is no blank
  };
  for (const Case& c : kCases) {
    String255 left = c.in;
    TrimLeftSet(left, BlankSet);
    EXPECT_EQ(left.view(), c.left) << c.in;
    String255 right = c.in;
    TrimRightSet(right, BlankSet);
    EXPECT_EQ(right.view(), c.right) << c.in;
    EXPECT_EQ(TrimSet(c.in, BlankSet).view(), c.both) << c.in;
  }
  // TrimLeftSet and TrimRightSet also take a ShortString of another capacity.
  ShortString<10> small = "  ab  ";
  TrimLeftSet(small, BlankSet);
  TrimRightSet(small, BlankSet);
  EXPECT_EQ(small.view(), "ab");
}

TEST(EditTest, PadLeft) {
  struct Case {
    std::string_view s;
    char fill;
    int width;
    std::string_view want;
  };
  const Case kCases[] = {
      {"7", '0', 3, "007"}, {"123", '0', 3, "123"}, {"1234", '0', 3, "1234"},
      {"", ' ', 2, "  "},   {"x", '0', 0, "x"},     {"x", '0', -4, "x"},
  };
  // Widths of 0 and below leave the text unpadded, and a text longer than width is never cut to
  // it.
  for (const Case& c : kCases) {
    EXPECT_EQ(PadLeft(c.s, c.fill, c.width).view(), c.want) << c.s;
  }
  // The result is cut at 255 bytes like every short string.
  EXPECT_EQ(PadLeft("x", '-', 300).view(), std::string(255, '-'));
}

TEST(EditTest, InsertStr) {
  struct Case {
    std::string source, dest;
    int index;
    std::string want;
  };
  const Case kCases[] = {
      {"XY", "abc", 1, "XYabc"},
      {"XY", "abc", 2, "aXYbc"},
      {"XY", "abc", 4, "abcXY"},
      {"XY", "abc", 9, "abcXY"},
      {"XY", "abc", 0, "XYabc"},
      {"", "abc", 2, "abc"},
      {"XY", "", 1, "XY"},
      // Too long: dest is cut first, so the inserted text is kept whole.
      {"XY", std::string(255, 'a'), 1, "XY" + std::string(253, 'a')},
      {"XY", std::string(255, 'a'), 256, std::string(253, 'a') + "XY"},
      {"XY", std::string(254, 'a'), 100, std::string(99, 'a') + "XY" + std::string(154, 'a')},
      {std::string(300, 'S'), "abc", 2, std::string(255, 'S')},
  };
  // The long cases show dest cut before the insert. With 254 bytes and index 100, dest drops to
  // 253, so 99 bytes stay in front and 154 follow, 255 in all. Index 256 is clamped to the cut
  // dest and appends.
  for (const Case& c : kCases) {
    String255 dest = c.dest;
    InsertStr(c.source, dest, c.index);
    EXPECT_EQ(dest.view(), c.want)
        << c.source.size() << " into " << c.dest.size() << " at " << c.index;
  }
}

TEST(EditTest, DeleteStr) {
  struct Case {
    std::string_view s;
    int index, count;
    std::string_view want;
  };
  const Case kCases[] = {
      {"abcdef", 2, 3, "aef"},    {"abcdef", 1, 1, "bcdef"},   {"abcdef", 5, 10, "abcd"},
      {"abcdef", 6, 1, "abcde"},  {"abcdef", 7, 1, "abcdef"},  {"abcdef", 0, 2, "abcdef"},
      {"abcdef", 2, 0, "abcdef"}, {"abcdef", 2, -1, "abcdef"}, {"", 1, 1, ""},
  };
  // Index 7 on six bytes, index 0 and counts of 0 or below leave the text unchanged, while a count
  // past the end removes only what is left.
  for (const Case& c : kCases) {
    String255 s = c.s;
    DeleteStr(s, c.index, c.count);
    EXPECT_EQ(s.view(), c.want) << c.s << " " << c.index << " " << c.count;
  }
}

TEST(EditTest, ReverseStr) {
  EXPECT_EQ(ReverseStr("abc").view(), "cba");
  EXPECT_EQ(ReverseStr("").view(), "");
  // An embedded NUL byte is reversed like any other, so it does not end a String255.
  EXPECT_EQ(ReverseStr(std::string_view("a\0b", 3)).view(), std::string_view("b\0a", 3));
}

TEST(NumberTest, IntToStr) {
  struct Case {
    std::int32_t n;
    std::string_view want;
  };
  const Case kCases[] = {
      {0, "0"},
      {7, "7"},
      {-5, "-5"},
      {5020, "5020"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  // The smallest int32 checks that the magnitude is taken as unsigned.
  for (const Case& c : kCases) {
    EXPECT_EQ(IntToStr(c.n).view(), c.want);
  }
}

TEST(NumberTest, StrToInt) {
  struct Case {
    std::string_view s;
    std::int32_t want;
  };
  // Trailing or embedded bytes, a tab before the digits, a blank after the sign and any value out
  // of range all give 0, so 0 cannot tell a failure from the text "0".
  const Case kCases[] = {
      {"12x", 0},
      {"7 ", 0},
      {"", 0},
      {"$1f", 31},
      {"$1F", 31},
      {"-5", -5},
      {"+5", 5},
      {"  42", 42},
      {"\t42", 0},
      {"007", 7},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"-$10", -16},
      {"$g", 0},
      {"1a", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"$100000000", 0},
      {"- 5", 0},
      {std::string_view("5\0", 2), 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(StrToInt(c.s), c.want) << "'" << c.s << "'";
  }
}

TEST(NumberTest, IntToStrAndStrToIntRoundTrip) {
  // Covers both range ends, including the smallest int32, whose magnitude StrToInt accepts only
  // after a '-'.
  for (std::int32_t n : {0, 1, -1, 100, -32768, 65535, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(StrToInt(IntToStr(n)), n);
  }
}

TEST(WordTest, CountPositionAndExtract) {
  struct Case {
    std::string_view s;
    int n;
    int count;
    int position;
    std::string_view word;
  };
  // Positions are 1-based byte offsets of each word's start: in "2:5020/100.5" word 3 starts at
  // byte 8. Repeated delimiters, as in "::2//5020..", count as one.
  const Case kCases[] = {
      {"2:5020/100.5", 1, 4, 1, "2"},
      {"2:5020/100.5", 2, 4, 3, "5020"},
      {"2:5020/100.5", 3, 4, 8, "100"},
      {"2:5020/100.5", 4, 4, 12, "5"},
      {"2:5020/100", 4, 3, 0, ""},
      {"2:5020/100", 0, 3, 0, ""},
      {"2:5020/100", -1, 3, 0, ""},
      {"::2//5020..", 2, 2, 6, "5020"},
      {"", 1, 0, 0, ""},
      {":/.@", 1, 0, 0, ""},
      {"user@domain", 2, 2, 6, "domain"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(WordCount(c.s, AddrDelims), c.count) << c.s;
    EXPECT_EQ(WordPosition(c.n, c.s, AddrDelims), c.position) << c.s << " word " << c.n;
    EXPECT_EQ(ExtractWord(c.n, c.s, AddrDelims).view(), c.word) << c.s << " word " << c.n;
    EXPECT_EQ(WordView(c.n, c.s, AddrDelims), c.word) << c.s << " word " << c.n;
  }
  EXPECT_EQ(ExtractWord(2, " \tone  two\t", BlankSet).view(), "two");
  EXPECT_EQ(WordCount(" \tone  two\t", BlankSet), 2);
  // The view points into the text and keeps a long word whole; the short
  // string keeps its first 255 bytes.
  const std::string text = "a " + std::string(300, 'w') + " b";
  const std::string_view word = WordView(2, text, BlankSet);
  EXPECT_EQ(word.data(), text.data() + 2);
  EXPECT_EQ(word.size(), 300U);
  EXPECT_EQ(ExtractWord(2, text, BlankSet).size(), 255U);
}

TEST(SameBytesTest, ExactAndCaseInsensitive) {
  struct Case {
    std::string_view a, b;
    bool exact, want;
  };
  // "\xE5\xF1" and "\x95\xF0" match only when exact is false, through the UpCase866 mapping. '['
  // and '{' differ by 0x20 like a letter pair but are not folded.
  const Case kCases[] = {
      {"AREA:", "AREA:", true, true},
      {"area:", "AREA:", true, false},
      {"area:", "AREA:", false, true},
      {"\xE5\xF1", "\x95\xF0", false, true},
      {"\xE5", "\x95", true, false},
      {"abc", "abd", false, false},
      {"", "", true, true},
      {std::string_view("\0", 1), std::string_view("\0", 1), false, true},
      {"[", "{", false, false},  // no folding outside the letters
  };
  for (const Case& c : kCases) {
    // The ASSERT guards the single length that SameBytes uses for both texts.
    ASSERT_EQ(c.a.size(), c.b.size());
    EXPECT_EQ(SameBytes(c.a.data(), c.b.data(), c.a.size(), c.exact), c.want)
        << c.a << " / " << c.b << " exact " << c.exact;
  }
}

TEST(PStrTest, EmptyTextHoldsNoString) {
  PString p;
  EXPECT_EQ(PStrText(p), "");
  // SetPStr allocates only for non-empty text: setting "" afterwards returns p to null, and 300
  // bytes are cut to 255.
  SetPStr(p, "MSGID");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PStrText(p), "MSGID");
  SetPStr(p, "");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PStrText(p), "");
  SetPStr(p, std::string(300, 'v'));
  EXPECT_EQ(PStrText(p).size(), 255U);
  // PStrText also takes a plain pointer, and a null one reads as empty text.
  EXPECT_EQ(PStrText(static_cast<const String255*>(nullptr)), "");
}

}  // namespace
}  // namespace quib
