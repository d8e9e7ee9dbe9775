#include "msgbase/base_upkeep.h"

#include "msgbase/msgbase.h"

namespace quib {

LinkOutcome MsgBase::WriteReplyLinks(const std::vector<ReplyLinks>& /*links*/,
                                     std::int32_t& changed) {
  changed = 0;
  return LinkOutcome::kUnsupported;
}

bool MsgBase::LockedElsewhere() {
  return false;
}

}  // namespace quib
