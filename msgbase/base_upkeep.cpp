/*
 * Holds the format-independent parts of upkeep: sizing and chaining a ReplyLinkTable, and
 * MsgBase's default upkeep calls. The default WriteReplyLinks and LockedElsewhere report no link
 * support and no lock held elsewhere. DeleteMsgs works through DeleteMsg one number at a time,
 * highest first.
 */
#include "msgbase/base_upkeep.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "msgbase/msgbase.h"

namespace quib {

// A negative count gives three empty vectors. All three always have the same size, so At and Put
// check the same range.
ReplyLinkTable::ReplyLinkTable(std::int32_t count)
    : replyTo_(static_cast<std::size_t>(count > 0 ? count : 0)),
      firstReply_(replyTo_.size()),
      nextReply_(replyTo_.size()) {}

ReplyLinkTable::ReplyLinkTable(std::int32_t count, std::int32_t fill)
    : replyTo_(static_cast<std::size_t>(count > 0 ? count : 0), fill),
      firstReply_(replyTo_.size(), fill),
      nextReply_(replyTo_.size(), fill) {}

void ReplyLinkTable::ChainRepliesByNumber() {
  // Clearing first matters because only messages that have replies are set below; without it,
  // every other entry would keep its old link.
  std::fill(firstReply_.begin(), firstReply_.end(), 0);
  std::fill(nextReply_.begin(), nextReply_.end(), 0);
  // From the highest number down, each reply goes in front of those of its
  // message found so far, so that every chain ends up in number order.
  for (std::int32_t n = size(); n >= 1; --n) {
    const std::int32_t parent = replyTo(n);
    // For example, replies 7, 3 and 5 to message 2 give first(2)=7, then next(5)=7 and first(2)=5,
    // then next(3)=5 and first(2)=3, so the chain is 3, 5, 7.
    if (parent < 1 || parent > size() || parent == n) continue;
    SetNextReply(n, firstReply(parent));
    SetFirstReply(parent, n);
  }
}

LinkOutcome MsgBase::WriteReplyLinks(const ReplyLinkTable& /*links*/, std::int32_t& changed) {
  changed = 0;
  return LinkOutcome::kUnsupported;
}

std::vector<std::int32_t> DescendingUnique(const std::vector<std::int32_t>& numbers) {
  std::vector<std::int32_t> order(numbers);
  std::sort(order.begin(), order.end(), std::greater<>());
  // unique drops only adjacent repeats, which the sort has made adjacent. For example, {3, 9, 3,
  // 1} becomes {9, 3, 1}.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  return order;
}

DeleteOutcome MsgBase::DeleteMsgs(const std::vector<std::int32_t>& numbers,
                                  const std::function<bool(std::int32_t)>& confirm,
                                  std::int32_t& deleted) {
  deleted = 0;
  // Deleting from the highest number down means that a deletion which renumbers later messages
  // never moves a number still to come. Each number is deleted once.
  for (const std::int32_t n : DescendingUnique(numbers)) {
    // Stopping here leaves the messages already deleted as they are, and deleted counts them.
    if (!IsValidIndex(n)) return DeleteOutcome::kFailed;
    if (confirm && !confirm(n)) return DeleteOutcome::kStopped;
    if (DeleteMsg(n) != kStatusOk) {
      // The result is kLocked only when nothing has been deleted yet. After any deletion, a
      // failure is kFailed.
      return deleted == 0 && LockedElsewhere() ? DeleteOutcome::kLocked : DeleteOutcome::kFailed;
    }
    ++deleted;
  }
  return DeleteOutcome::kDone;
}

bool MsgBase::LockedElsewhere() {
  return false;
}

}  // namespace quib
