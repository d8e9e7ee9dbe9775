#include "app/origin_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/short_string.h"

namespace kip {
namespace {

using namespace std::string_literals;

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
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33U);
  };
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

}  // namespace
}  // namespace kip
