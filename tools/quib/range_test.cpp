/*
 * Checks MessageRange against written texts. It covers which numbers the one-argument ForEach
 * visits over a small base and with which single mark, and that Size agrees with that. It also
 * covers which texts Parse refuses, where an open end stops, and how ParseAll joins arguments.
 */
#include "tools/quib/range.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quib::cli {
namespace {

// The numbers a range visits over a base of count messages, each with its
// single mark.
std::vector<std::pair<std::int32_t, bool>> Visited(const MessageRange& range, std::int32_t count) {
  std::vector<std::pair<std::int32_t, bool>> numbers;
  // Uses the ForEach without a next function, so closed spans visit numbers beyond count.
  range.ForEach(count, [&](std::int32_t n, bool single) { numbers.emplace_back(n, single); });
  return numbers;
}

TEST(MessageRangeTest, VisitsTheNumbersWrittenInTheirOrder) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::int32_t, bool>> numbers;  // over 5 messages
  };
  const Case kCases[] = {
      {"3", {{3, true}}},
      {"2-4", {{2, false}, {3, false}, {4, false}}},
      {"4-", {{4, false}, {5, false}}},
      {"5,1-2,7", {{5, true}, {1, false}, {2, false}, {7, true}}},
      {"6-", {}},
      {"2-2", {{2, false}}},
  };
  for (const Case& c : kCases) {
    const std::optional<MessageRange> range = MessageRange::Parse(c.text);
    ASSERT_TRUE(range.has_value()) << c.text;
    EXPECT_EQ(Visited(*range, 5), c.numbers) << c.text;
    EXPECT_EQ(range->Size(5), static_cast<std::int64_t>(c.numbers.size())) << c.text;
  }
}

TEST(MessageRangeTest, RefusesWhatIsNoRange) {
  // Each text breaks one rule: an empty item, zero, a leading sign or dash, M below N, letters,
  // blanks, 2^31, or a second dash.
  for (const char* text : {"", "0", "-3", "3-2", "1,", ",1", "1,,2", "a", "1-b", " 1", "1 ",
                           "2147483648", "+1", "1--2"}) {
    EXPECT_FALSE(MessageRange::Parse(text).has_value()) << text;
  }
}

TEST(MessageRangeTest, AnOpenEndStopsAtTheLastNumber) {
  const MessageRange all = MessageRange::All();
  // Over zero messages the open end becomes 0, below the first number 1, so nothing is counted.
  EXPECT_EQ(all.Size(0), 0);
  EXPECT_EQ(all.Size(3), 3);
  const std::optional<MessageRange> top = MessageRange::Parse("2147483647-");
  ASSERT_TRUE(top.has_value());
  // The loop counter in ForEach is 64-bit, so stepping past 2147483647 ends the span instead of
  // wrapping; exactly one number is visited.
  EXPECT_EQ(Visited(*top, 2147483647),
            (std::vector<std::pair<std::int32_t, bool>>{{2147483647, false}}));
}

TEST(MessageRangeTest, JoinsTheRangesOfSeveralArguments) {
  const std::optional<MessageRange> range = MessageRange::ParseAll({"2", "1-2"});
  ASSERT_TRUE(range.has_value());
  // Spans are kept as written, duplicates included: 2 is visited twice, once as single and once
  // from the span.
  EXPECT_EQ(Visited(*range, 9),
            (std::vector<std::pair<std::int32_t, bool>>{{2, true}, {1, false}, {2, false}}));
  EXPECT_FALSE(MessageRange::ParseAll({"1", "x"}).has_value());
  // An empty list of arguments is refused.
  EXPECT_FALSE(MessageRange::ParseAll({}).has_value());
}

}  // namespace
}  // namespace quib::cli
