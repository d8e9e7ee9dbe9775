#include "msgbase/base_upkeep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quib {
namespace {

std::vector<std::int32_t> RepliesOf(const ReplyLinkTable& table, std::int32_t n) {
  std::vector<std::int32_t> replies;
  for (const std::int32_t r : table.Replies(n))
    replies.push_back(r);
  return replies;
}

// Replies are chained in number order whatever order replyTo was set in;
// a message naming itself, a parent out of range and numbers out of range
// link nothing.
TEST(ReplyLinkTableTest, ChainsRepliesByNumberAndIgnoresWhatIsOutOfRange) {
  ReplyLinkTable table(8);
  table.SetReplyTo(7, 2);
  table.SetReplyTo(3, 2);
  table.SetReplyTo(5, 2);
  table.SetReplyTo(4, 3);
  table.SetReplyTo(6, 6);     // itself
  table.SetReplyTo(8, 9);     // no message 9
  table.SetReplyTo(9, 1);     // no message 9
  table.SetReplyTo(0, 1);     // no message 0
  table.SetFirstReply(1, 8);  // dropped by the chaining
  table.ChainRepliesByNumber();

  EXPECT_EQ(table.size(), 8);
  EXPECT_EQ(RepliesOf(table, 2), (std::vector<std::int32_t>{3, 5, 7}));
  EXPECT_EQ(RepliesOf(table, 3), (std::vector<std::int32_t>{4}));
  for (const std::int32_t n : {0, 1, 4, 5, 6, 7, 8, 9}) {
    EXPECT_TRUE(RepliesOf(table, n).empty()) << n;
  }
  EXPECT_EQ(table.firstReply(2), 3);
  EXPECT_EQ(table.nextReply(3), 5);
  EXPECT_EQ(table.nextReply(7), 0);
  EXPECT_EQ(table.replyTo(4), 3);
  EXPECT_EQ(table.replyTo(9), 0);
  EXPECT_EQ(table.replyTo(-1), 0);
  EXPECT_EQ(ReplyLinkTable(-5).size(), 0);
}

// Chains set by hand may loop; a walk stops after as many steps as there
// are messages.
TEST(ReplyLinkTableTest, AWalkOfALoopingChainEnds) {
  ReplyLinkTable table(3);
  table.SetFirstReply(1, 2);
  table.SetNextReply(2, 3);
  table.SetNextReply(3, 2);
  EXPECT_EQ(RepliesOf(table, 1), (std::vector<std::int32_t>{2, 3, 2}));
  table.SetFirstReply(3, 3);
  table.SetNextReply(3, 3);
  EXPECT_EQ(RepliesOf(table, 3).size(), 3U);
}

}  // namespace
}  // namespace quib
