/*
 * Tests the short-string helpers: character sets, code page 866 case mapping, trimming, padding,
 * insertion, deletion, number conversion, delimiter-separated words, byte comparison and PString.
 * Fixed case tables pin down edge cases such as empty input, out-of-range indexes and the 255-byte
 * cut that String255 results share. Model tests generate thousands of random texts with a seeded
 * TextMaker and compare the library against small reference functions written here, so a change in
 * any edge rule shows up as a mismatch with the offending text printed.
 */
#include "msgbase/platform/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quib {
namespace {

// Each shared set is checked against all 256 byte values. The count check guards the table itself:
// a members string with a repeated byte would match fewer bytes than its length.
TEST(CharSetTest, SharedSetsHoldExactlyTheirMembers) {
  struct Case {
    const CharSet* set;
    std::string_view members;
  };
  // PathDelims is given an explicit length of 2 because its first member is the NUL byte, where a
  // plain literal would end.
  const Case kCases[] = {
      {&PathDelims, std::string_view("\0/", 2)},
      {&BlankSet, "\t "},
      {&AddrDelims, "./:@"},
  };
  for (const Case& c : kCases) {
    int count = 0;
    for (int b = 0; b < 256; ++b) {
      const bool want = c.members.find(static_cast<char>(b)) != std::string_view::npos;
      EXPECT_EQ(c.set->Contains(static_cast<unsigned char>(b)), want) << "byte " << b;
      count += want ? 1 : 0;
    }
    EXPECT_EQ(count, static_cast<int>(c.members.size()));
  }
  EXPECT_FALSE(PathDelims.Contains('\\'));
  EXPECT_FALSE(PathDelims.Contains(':'));
  // A set built from the byte values 0xFF and 0x80 checks that high bytes land in their own slots,
  // while 0x7F, one below, stays out.
  constexpr CharSet kHigh{0xFF, 0x80};
  EXPECT_TRUE(kHigh.Contains('\xFF'));
  EXPECT_TRUE(kHigh.Contains(static_cast<unsigned char>(0x80)));
  EXPECT_FALSE(kHigh.Contains(static_cast<unsigned char>(0x7F)));
}

// The code page 866 mapping over all 256 bytes, written out by range.
TEST(Case866Test, UpAndDownMapEveryByte) {
  // The expected mapping is rebuilt range by range. UpCase866 moves 0x61..0x7A and 0xA0..0xAF down
  // by 0x20, moves 0xE0..0xEF down by 0x50, and maps 0xF1 to 0xF0; every other byte maps to
  // itself. For example 0xE5 gives 0xE5 - 0x50 = 0x95.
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
    // The downward ranges are exactly the images of the upward ones (0x41..0x5A and 0x80..0x8F
    // plus 0x20, 0x90..0x9F plus 0x50, 0xF0 to 0xF1), so LoCase866 undoes UpCase866 on every byte
    // it changes.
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
  // Only the bytes the 866 mapping moves are changed; the comma, space and '!' pass through, and a
  // 300-byte input comes back cut to 255 bytes.
  EXPECT_EQ(UpperStr("Hello, \xA0\xE5\xF1 z!").view(), "HELLO, \x80\x95\xF0 Z!");
  EXPECT_EQ(UpperStr("").view(), "");
  EXPECT_EQ(UpperStr(std::string(300, 'a')).view(), std::string(255, 'A'));
}

TEST(TrimTest, RemovesMembersOfTheSetFromEachEnd) {
  struct Case {
    // Each row gives the expected result of trimming only the left end, only the right end, and
    // both ends with BlankSet.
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
    // A fresh String255 is built per check because TrimLeftSet and TrimRightSet edit in place,
    // while TrimSet returns a new string built from the view.
    String255 left = c.in;
    TrimLeftSet(left, BlankSet);
    EXPECT_EQ(left.view(), c.left) << c.in;
    String255 right = c.in;
    TrimRightSet(right, BlankSet);
    EXPECT_EQ(right.view(), c.right) << c.in;
    EXPECT_EQ(TrimSet(c.in, BlankSet).view(), c.both) << c.in;
  }
  // The in-place trims also have to work on a ShortString of another capacity, not only on
  // String255.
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
  // A width at or below the text length, including 0 and negative widths, leaves the text as it
  // is; only a shorter text is filled on the left.
  const Case kCases[] = {
      {"7", '0', 3, "007"}, {"123", '0', 3, "123"}, {"1234", '0', 3, "1234"},
      {"", ' ', 2, "  "},   {"x", '0', 0, "x"},     {"x", '0', -4, "x"},
  };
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
  // Indexes are 1-based: 0 and 1 both put the source in front, and any index past the end appends.
  // With 254 bytes of dest and index 100, the 256-byte total drops one byte from dest, giving 99
  // 'a', "XY", 154 'a'. A source of over 255 bytes leaves only its first 255 bytes.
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
  // Indexes are 1-based; a count running past the end stops there, while index 0, an index past
  // the length, and a zero or negative count change nothing. For example, index 2 with count 3 on
  // "abcdef" removes "bcd" and leaves "aef".
  const Case kCases[] = {
      {"abcdef", 2, 3, "aef"},    {"abcdef", 1, 1, "bcdef"},   {"abcdef", 5, 10, "abcd"},
      {"abcdef", 6, 1, "abcde"},  {"abcdef", 7, 1, "abcdef"},  {"abcdef", 0, 2, "abcdef"},
      {"abcdef", 2, 0, "abcdef"}, {"abcdef", 2, -1, "abcdef"}, {"", 1, 1, ""},
  };
  for (const Case& c : kCases) {
    String255 s = c.s;
    DeleteStr(s, c.index, c.count);
    EXPECT_EQ(s.view(), c.want) << c.s << " " << c.index << " " << c.count;
  }
}

TEST(EditTest, ReverseStr) {
  EXPECT_EQ(ReverseStr("abc").view(), "cba");
  EXPECT_EQ(ReverseStr("").view(), "");
  // The embedded NUL shows that ReverseStr goes by the byte count, not by a terminator.
  EXPECT_EQ(ReverseStr(std::string_view("a\0b", 3)).view(), std::string_view("b\0a", 3));
}

TEST(NumberTest, IntToStr) {
  struct Case {
    std::int32_t n;
    std::string_view want;
  };
  // The int32 minimum has no positive counterpart in 32 bits, so it cannot be printed by negating
  // the value first.
  const Case kCases[] = {
      {0, "0"},
      {7, "7"},
      {-5, "-5"},
      {5020, "5020"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IntToStr(c.n).view(), c.want);
  }
}

TEST(NumberTest, StrToInt) {
  struct Case {
    std::string_view s;
    std::int32_t want;
  };
  // Leading spaces are skipped but a tab is not; any trailing byte, even a space or NUL, gives 0.
  // The sign comes before '$', which starts hexadecimal in either case. Decimal accepts 2147483647
  // and -2147483648 at most, while hexadecimal reads 32 bits, so $FFFFFFFF wraps to -1 and
  // $100000000 gives 0. Every failure reads as 0, the same as the text "0".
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
  // The values include both int32 limits and the 16-bit boundaries -32768 and 65535.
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
  // Words are split by AddrDelims. A position is the 1-based offset of a word's first byte, or 0
  // when word n does not exist. In "2:5020/100.5", word 3, "100", starts after "2:5020/" at byte
  // 8. A run of delimiters such as "::" splits only once, so no empty words appear.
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

// Random texts for the model tests below: runs of delimiters, empty texts,
// NUL and high bytes, and now and then a word of 250 to 260 bytes, so that
// the 255-byte cut falls inside, at and just past a word.
class TextMaker {
 public:
  // A fixed seed makes every run produce the same texts, so a failing text shown by SCOPED_TRACE
  // can be reproduced.
  explicit TextMaker(std::uint32_t seed) : random_(seed) {}

  std::string Text() {
    using std::string_view_literals::operator""sv;
    // The sv suffix keeps the embedded NUL byte as part of kBytes; a plain literal would end
    // there.
    static constexpr std::string_view kBytes = "../::@@  \t\t12a5Z\x00\x80\xff\xe0$-+"sv;
    // Zero to eleven pieces are built; zero pieces gives the empty text. About one piece in
    // sixteen is a 250..260-byte run of 'a', 'b' or 'c', and the rest are runs of 1 to 4 copies of
    // one byte of kBytes.
    const std::size_t pieces = Below(12);
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) {
      if (Below(16) == 0) {
        text.append(250 + Below(11), static_cast<char>('a' + Below(3)));
      } else {
        const std::size_t run = 1 + Below(4);
        const char c = kBytes[Below(kBytes.size())];
        text.append(run, c);
      }
    }
    return text;
  }

  // Draws uniformly in 0..n-1. Callers pass at least 1, since n of 0 would wrap the upper bound to
  // the largest size_t.
  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  // Bits draws from the same engine, so its calls interleave with Below in one reproducible
  // sequence.
  std::uint32_t Bits() { return static_cast<std::uint32_t>(random_()); }

 private:
  std::mt19937 random_;
};

// The delimiter sets the model tests run with, each with its members as
// bytes for the reference.
struct DelimCase {
  // members must name exactly the bytes of set, because the models work from members and the
  // library from set.
  CharSet set;
  std::string_view members;
};
// The cases include an empty set, where any non-empty text is one word, and a set of NUL and high
// bytes to check bytes 0 and those above 0x7F.
const DelimCase kDelimCases[] = {
    {AddrDelims, "./:@"},
    {BlankSet, " \t"},
    {CharSet{'@'}, "@"},
    {CharSet{}, ""},
    {CharSet{0x00, 0x80, 0xFF}, std::string_view("\x00\x80\xff", 3)},
};

// All words of s: maximal runs of bytes that are not in members.
std::vector<std::string_view> ModelWords(std::string_view s, std::string_view members) {
  // start marks the first byte of the current run. The loop goes one past the end so a word
  // reaching the last byte is still pushed. Each delimiter moves start past itself, and the i >
  // start test drops the empty runs between neighbouring delimiters. For example, "a..b" gives "a"
  // at 0 and "b" at 3.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || members.find(s[i]) != std::string_view::npos) {
      if (i > start) words.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Every n from -1 to count + 1 is tried, so 0, -1 and count + 1 must yield an empty view and
// position 0. The data pointer check proves that WordView points into the text rather than into a
// copy. ExtractWord must equal the model word cut to 255 bytes.
TEST(WordTest, AgreesWithAModelOnRandomTexts) {
  TextMaker maker(20261217);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = maker.Text();
    for (const DelimCase& d : kDelimCases) {
      // SCOPED_TRACE prints the text with any failure, and the ASSERTs stop at the first mismatch
      // so that one bad text does not flood the log.
      SCOPED_TRACE(::testing::PrintToString(text));
      const std::vector<std::string_view> words = ModelWords(text, d.members);
      const int count = static_cast<int>(words.size());
      ASSERT_EQ(WordCount(text, d.set), count);
      for (int n = -1; n <= count + 1; ++n) {
        const bool exists = n >= 1 && n <= count;
        const std::string_view want = exists ? words[static_cast<std::size_t>(n - 1)] : "";
        const std::string_view got = WordView(n, text, d.set);
        ASSERT_EQ(got, want) << "word " << n;
        if (exists) {
          ASSERT_EQ(got.data(), want.data()) << "word " << n;  // a view into the text
          ASSERT_EQ(WordPosition(n, text, d.set), want.data() - text.data() + 1) << "word " << n;
        } else {
          ASSERT_EQ(WordPosition(n, text, d.set), 0) << "word " << n;
        }
        ASSERT_EQ(ExtractWord(n, text, d.set).view(), want.substr(0, 255)) << "word " << n;
      }
    }
  }
}

TEST(TrimTest, AgreesWithAModelOnRandomTexts) {
  TextMaker maker(1999);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = maker.Text();
    for (const DelimCase& d : kDelimCases) {
      SCOPED_TRACE(::testing::PrintToString(text));
      // A short string holds the first 255 bytes; those are trimmed.
      std::string want = text.substr(0, 255);
      const std::size_t first = want.find_first_not_of(d.members);
      // When first is npos, the kept bytes are all members and everything is erased; for example "
      // \t" with BlankSet becomes empty.
      want.erase(0, first == std::string::npos ? want.size() : first);
      const std::size_t last = want.find_last_not_of(d.members);
      // On an emptied string last is npos as well, and erasing from 0 keeps it empty.
      want.erase(last == std::string::npos ? 0 : last + 1);
      ASSERT_EQ(TrimSet(text, d.set).view(), want);
      String255 both = text;
      TrimLeftSet(both, d.set);
      TrimRightSet(both, d.set);
      ASSERT_EQ(both.view(), want);
    }
  }
}

TEST(NumberTest, DecimalTextAgreesWithAModel) {
  // The values include each power of ten from 10 to 10^10 and its neighbours with both signs, the
  // int32 limits and the largest uint32. Random bits shifted right by 0..31 give numbers of every
  // digit count, and the same bits cast to int32 give negatives. Values outside a function's range
  // are filtered out below.
  std::vector<std::int64_t> values = {0, 1, 9, 10, 11, 99, 100, 101, 65535, 65536};
  for (std::int64_t p = 10; p <= 10000000000; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1, -p + 1, -p, -p - 1});
  }
  values.insert(values.end(),
                {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                 std::numeric_limits<std::uint32_t>::max()});
  TextMaker maker(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t bits = maker.Bits();
    values.push_back(bits >> maker.Below(32));
    values.push_back(static_cast<std::int32_t>(bits));
  }
  for (const std::int64_t v : values) {
    // FormatDecimal is only given values that fit in uint32. The '#' at index kMaxDecimalDigits is
    // a guard that must survive, showing that even 4294967295 writes no more than
    // kMaxDecimalDigits bytes; end marks one past the last digit.
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) {
      char out[kMaxDecimalDigits + 1];
      out[kMaxDecimalDigits] = '#';
      const char* end = FormatDecimal(static_cast<std::uint32_t>(v), out);
      ASSERT_EQ(std::string_view(out, static_cast<std::size_t>(end - out)), std::to_string(v));
      ASSERT_EQ(out[kMaxDecimalDigits], '#') << v;
    }
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()) {
      ASSERT_EQ(IntToStr(static_cast<std::int32_t>(v)).view(), std::to_string(v));
    }
  }
}

// StrToInt as its contract states it, one rule at a time.
std::int32_t ModelStrToInt(std::string_view s) {
  // Only spaces are skipped in front. Then come at most one sign, an optional '$', and at least
  // one digit of the chosen base with nothing after. The value is built in 64 bits and may reach
  // 0x80000000 for decimal, so "-2147483648" passes, or 0xFFFFFFFF for hexadecimal, which then
  // wraps through uint32: "$FFFFFFFF" gives -1 and "-$80000000" gives the int32 minimum.
  const std::size_t first = s.find_first_not_of(' ');
  s.remove_prefix(first == std::string_view::npos ? s.size() : first);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const bool hex = !s.empty() && s[0] == '$';
  if (hex) s.remove_prefix(1);
  const std::string_view digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (s.empty() || s.find_first_not_of(digits) != std::string_view::npos) return 0;
  std::int64_t value = 0;
  for (const char c : s) {
    const auto d =
        static_cast<std::int64_t>(digits.find(c) < 16 ? digits.find(c) : digits.find(c) - 6);
    value = value * (hex ? 16 : 10) + d;
    // The limit is checked after each digit, so long runs of leading zeros pass, while
    // "99999999999999999999" returns 0 as soon as the value passes 0x80000000.
    if (value > (hex ? 0xFFFFFFFFLL : 0x80000000LL)) return 0;
  }
  // Decimal 2147483648 gets through the loop, but only a minus sign brings it into int32 range.
  if (!hex && !negative && value > 0x7FFFFFFF) return 0;
  if (negative) value = -value;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

TEST(NumberTest, StrToIntAgreesWithAModelOnRandomTexts) {
  // Digits, and the bytes just outside each digit range.
  static constexpr std::string_view kBytes = "  +-$0123456789999aAfFgGx/:@`\t\x80";
  TextMaker maker(42);
  // There are 100000 texts of 0 to 13 bytes drawn from kBytes, so signs, '$', spaces and digits
  // meet in every order.
  for (int round = 0; round < 100000; ++round) {
    std::string text;
    for (std::size_t n = maker.Below(14); n > 0; --n) {
      text += kBytes[maker.Below(kBytes.size())];
    }
    ASSERT_EQ(StrToInt(text), ModelStrToInt(text)) << "'" << text << "'";
  }
  for (const std::string_view text :
       {"2147483647", "2147483648", "-2147483648", "-2147483649", "$FFFFFFFF", "$100000000",
        "4294967296", "-0", "+0", "00000000000000000000042", "-$80000000", "$-1"}) {
    EXPECT_EQ(StrToInt(text), ModelStrToInt(text)) << text;
  }
}

TEST(SameBytesTest, ExactAndCaseInsensitive) {
  struct Case {
    std::string_view a, b;
    bool exact, want;
  };
  // An exact comparison looks at raw bytes. Otherwise, letters fold under ASCII and the 866 pairs,
  // as the \xE5/\x95 row shows, while '[' and '{', which also differ by 0x20, stay different.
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
    // SameBytes takes one length for both buffers, so the two strings of each row must be the same
    // size.
    ASSERT_EQ(c.a.size(), c.b.size());
    EXPECT_EQ(SameBytes(c.a.data(), c.b.data(), c.a.size(), c.exact), c.want)
        << c.a << " / " << c.b << " exact " << c.exact;
  }
}

TEST(PStrTest, EmptyTextHoldsNoString) {
  // An empty text is stored as a null pointer, PStrText reads null as the empty string, and a text
  // of over 255 bytes is cut.
  PString p;
  EXPECT_EQ(PStrText(p), "");
  SetPStr(p, "MSGID");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PStrText(p), "MSGID");
  SetPStr(p, "");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PStrText(p), "");
  SetPStr(p, std::string(300, 'v'));
  EXPECT_EQ(PStrText(p).size(), 255U);
  EXPECT_EQ(PStrText(static_cast<const String255*>(nullptr)), "");
}

}  // namespace
}  // namespace quib
