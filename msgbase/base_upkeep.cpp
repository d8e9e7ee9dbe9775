#include "msgbase/base_upkeep.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "msgbase/msgbase.h"

namespace quib {

LinkOutcome MsgBase::WriteReplyLinks(const std::vector<ReplyLinks>& /*links*/,
                                     std::int32_t& changed) {
  changed = 0;
  return LinkOutcome::kUnsupported;
}

std::vector<std::int32_t> DescendingUnique(const std::vector<std::int32_t>& numbers) {
  std::vector<std::int32_t> order(numbers);
  std::sort(order.begin(), order.end(), std::greater<>());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  return order;
}

DeleteOutcome MsgBase::DeleteMsgs(const std::vector<std::int32_t>& numbers,
                                  const std::function<bool(std::int32_t)>& confirm,
                                  std::int32_t& deleted) {
  deleted = 0;
  for (const std::int32_t n : DescendingUnique(numbers)) {
    if (!IsValidIndex(n)) return DeleteOutcome::kFailed;
    if (confirm && !confirm(n)) return DeleteOutcome::kStopped;
    if (DeleteMsg(n) != kStatusOk) {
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
