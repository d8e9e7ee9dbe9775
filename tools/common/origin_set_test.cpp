#include "tools/common/origin_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/platform/short_string.h"

namespace kip {
namespace {

using namespace std::string_literals;

// A small seeded generator, so that the random texts are the same every run.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::uint32_t operator()() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33U);
  }

 private:
  std::uint64_t state_;
};

// What Sorted() must give: the distinct texts in unsigned byte order.
std::vector<std::string> Reference(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return std::is_lt(quib::CompareBytes(a, b));
  });
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

std::vector<std::string> SortedOf(const std::vector<std::string>& texts) {
  OriginSet set;
  for (const std::string& text : texts)
    set.Insert(text);
  std::vector<std::string> out;
  for (std::string_view text : set.Sorted())
    out.emplace_back(text);
  return out;
}

// Texts that differ only at or around the 8-byte steps of the sort, in
// their length, by NUL bytes standing where a shorter text ends, and in
// high bytes and letter case.
TEST(OriginSetTest, SortedIsUnsignedByteOrderAtEveryKeyBoundary) {
  const std::vector<std::string> texts = {
      "",
      "a",
      "abcdefg",
      "abcdefgh",
      "abcdefgh\0"s,
      "abcdefgh\0\0"s,
      "abcdefghi",
      "abcdefghijklmnop",
      "abcdefghijklmnopq",
      "abcdefghijklmnop\0"s,
      "abcdefghijklmnoq",
      "abcdefg\xff",
      "abcdefg\x80zz",
      "ABCDEFGH",
      "Abc",
      "abc",
      "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
      "\xff",
      "\x01",
      "\0"s,
      "\0\0\0\0\0\0\0\0\0"s,
      "The Old Point Station, Moscow",
      "The Old Point Station, Moscow ",
      "The Old Point Station, Mosco",
  };
  EXPECT_EQ(SortedOf(texts), Reference(texts));
}

// Many random texts over a small alphabet, so that long common prefixes,
// duplicates and texts that are prefixes of others are frequent.
TEST(OriginSetTest, SortedMatchesAReferenceSortOfRandomTexts) {
  Lcg next(12345);
  const std::string alphabet = "\0\x01"s + "aAb\x7f\x80\xff";
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const std::uint32_t length = next() % 40;
    for (std::uint32_t k = 0; k < length; ++k)
      text += alphabet[next() % alphabet.size()];
    texts.push_back(text);
  }
  const std::vector<std::string> expected = Reference(texts);
  OriginSet set;
  for (const std::string& text : texts)
    set.Insert(text);
  EXPECT_EQ(set.size(), expected.size());
  std::vector<std::string> sorted;
  for (std::string_view text : set.Sorted())
    sorted.emplace_back(text);
  EXPECT_EQ(sorted, expected);
  for (const std::string& text : expected)
    EXPECT_TRUE(set.Contains(text)) << text;
  EXPECT_FALSE(set.Contains("not in the set"));
}

// Groups of thousands of texts that agree on long prefixes (up to the whole
// 255 bytes kept), so that the sort has to go many bytes deep inside large
// groups; the tails hold NUL and high bytes, some texts are prefixes of
// others, some are longer than 255 bytes and some are empty. There are
// more than 65536 texts: the sort splits ranges that large in place.
TEST(OriginSetTest, SortedMatchesAReferenceSortOfTextsWithLongSharedPrefixes) {
  Lcg next(977);
  const std::string alphabet = "\0"s + "\x01 09AZaz\x7f\x80\xfe\xff";
  std::vector<std::string> prefixes = {""};
  for (const std::size_t length : {1, 7, 8, 9, 14, 15, 16, 30, 100, 200, 240, 250, 255}) {
    std::string prefix;
    for (std::size_t k = 0; k < length; ++k)
      prefix += alphabet[next() % alphabet.size()];
    prefixes.push_back(prefix);
    prefixes.push_back(std::string(length, '\xff'));
    prefixes.push_back(std::string(length, '\0'));
  }
  std::vector<std::string> texts;
  for (const std::string& prefix : prefixes) {
    for (int i = 0; i < 2400; ++i) {
      std::string text = prefix;
      const std::uint32_t tail = next() % 24;
      for (std::uint32_t k = 0; k < tail; ++k)
        text += alphabet[next() % alphabet.size()];
      texts.push_back(text);
    }
  }
  texts.push_back(std::string(300, 'z'));
  texts.push_back(std::string(256, '\xff'));

  OriginSet set;
  for (const std::string& text : texts)
    set.Insert(text);
  // What the set keeps: every text cut to 255 bytes, once.
  std::vector<std::string> expected;
  expected.reserve(texts.size());
  for (const std::string& text : texts)
    expected.push_back(text.substr(0, OriginSet::kMaxLength));
  std::sort(expected.begin(), expected.end());  // std::string orders bytes as unsigned
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

  ASSERT_EQ(set.size(), expected.size());
  ASSERT_GT(set.size(), 65536U);
  std::vector<std::string> sorted;
  for (std::string_view text : set.Sorted())
    sorted.emplace_back(text);
  EXPECT_EQ(sorted, expected);
  for (const std::string& text : expected)
    EXPECT_TRUE(set.Contains(text));
}

TEST(OriginSetTest, InsertKeepsOneCopyOfEachTextCutTo255Bytes) {
  OriginSet set;
  EXPECT_FALSE(set.Contains("x"));
  EXPECT_TRUE(set.Insert("x"));
  EXPECT_FALSE(set.Insert("x"));
  EXPECT_TRUE(set.Insert(""));
  EXPECT_FALSE(set.Insert(""));
  EXPECT_TRUE(set.Contains(""));
  const std::string longText(300, 'L');
  EXPECT_TRUE(set.Insert(longText));
  EXPECT_FALSE(set.Insert(longText.substr(0, 255)));
  EXPECT_TRUE(set.Contains(longText.substr(0, 255)));
  EXPECT_FALSE(set.Contains(longText.substr(0, 254)));
  EXPECT_EQ(set.size(), 3U);
  const auto sorted = set.Sorted();
  ASSERT_EQ(sorted.size(), 3U);
  EXPECT_EQ(sorted[1].size(), 255U);  // "", then the L text, then "x"

  set.Clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.Contains("x"));
  EXPECT_TRUE(set.Insert("x"));
  EXPECT_EQ(set.Sorted(), std::vector<std::string_view>{"x"});
}

// Growing the index many times over keeps every text findable.
TEST(OriginSetTest, EveryTextStaysFindableWhileTheIndexGrows) {
  OriginSet set;
  for (int i = 0; i < 100000; ++i)
    ASSERT_TRUE(set.Insert("origin " + std::to_string(i)));
  EXPECT_EQ(set.size(), 100000U);
  for (int i = 0; i < 100000; i += 7) {
    EXPECT_FALSE(set.Insert("origin " + std::to_string(i)));
  }
  EXPECT_FALSE(set.Contains("origin 100000"));
  const auto sorted = set.Sorted();
  EXPECT_TRUE(std::is_sorted(
      sorted.begin(), sorted.end(),
      [](std::string_view a, std::string_view b) { return std::is_lt(quib::CompareBytes(a, b)); }));
}

// A merge gives the set that inserting both sets' texts into one gives,
// whichever side holds what and however large each side's index grew.
TEST(OriginSetTest, MergeHoldsTheTextsOfBothSetsOnce) {
  struct Case {
    const char* name;
    int intoFrom, intoTo;    // "origin N" texts already in the receiving set
    int otherFrom, otherTo;  // texts of the merged set
  };
  const Case kCases[] = {
      {"both empty", 0, 0, 0, 0},           {"into empty", 0, 0, 0, 1000},
      {"from empty", 0, 1000, 0, 0},        {"disjoint", 0, 500, 500, 3000},
      {"overlapping", 0, 3000, 2000, 2500}, {"same", 0, 2000, 0, 2000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OriginSet into;
    OriginSet other;
    std::vector<std::string> all = {"", std::string(255, 'L')};
    into.Insert("");
    other.Insert(std::string(255, 'L'));
    for (int i = c.intoFrom; i < c.intoTo; ++i) {
      all.push_back("origin " + std::to_string(i));
      into.Insert(all.back());
    }
    for (int i = c.otherFrom; i < c.otherTo; ++i) {
      all.push_back("origin " + std::to_string(i));
      other.Insert(all.back());
    }
    const std::size_t otherSize = other.size();
    into.Merge(other);
    EXPECT_EQ(other.size(), otherSize);
    std::vector<std::string> merged;
    for (std::string_view text : into.Sorted())
      merged.emplace_back(text);
    EXPECT_EQ(merged, Reference(all));
    for (const std::string& text : all)
      EXPECT_FALSE(into.Insert(text)) << text;
  }
}

}  // namespace
}  // namespace kip
