// JamBase: the reply link fields of the message headers.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {

// True only when a header file is open and another process holds the lock on its descriptor; with
// no header file it reports false.
bool JamBase::LockedElsewhere() {
  return headerFile != nullptr && LockedByOtherProcess(headerFile->fd());
}

// Rewrites the three reply link fields of every live header from the table. changed is zeroed
// first, so any early return reports no header rewritten.
LinkOutcome JamBase::WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed) {
  changed = 0;
  WriteBatch();
  if (readOnly || state != kBaseOpen) {
    return LinkOutcome::kFailed;
  }
  const Change change(*this);
  if (!change.ok()) {
    return change.lockRefused() && LockedElsewhere() ? LinkOutcome::kLocked : LinkOutcome::kFailed;
  }
  // A table built for another message count means the base changed since it was made, so nothing
  // is written.
  if (links.size() != count) {
    return LinkOutcome::kChanged;
  }
  // Message n is stored as number n + baseMsgNum - 1; a base that names
  // no first number counts from 1.
  const std::uint64_t first = std::max<std::uint32_t>(baseHeader.baseMsgNum, 1);
  // Position to stored number: with baseMsgNum 100, n = 3 gives 102. Positions out of range, or
  // numbers past 32 bits, give 0.
  const auto stored = [&](std::int32_t n) -> std::uint32_t {
    if (n < 1 || n > count) {
      return 0;
    }
    const std::uint64_t number = first + static_cast<std::uint64_t>(n) - 1;
    return number > std::numeric_limits<std::uint32_t>::max() ? 0
                                                              : static_cast<std::uint32_t>(number);
  };
  for (std::int32_t n = 1; n <= count; ++n) {
    if (!IsValidIndex(n)) {
      continue;
    }
    const std::uint32_t at = indexRecord.hdrOffset;
    if (!ReadHeaderAt(at) || !workingHeader.Recognised() ||
        (workingHeader.attribute & kJamDeleted) != 0) {
      continue;
    }
    JamMessageHeader header = workingHeader;
    // kKeepLink leaves the header's current value in place.
    const auto link = [&](std::int32_t value, std::uint32_t old) {
      return value == kKeepLink ? old : stored(value);
    };
    header.replyTo = link(links.replyTo(n), workingHeader.replyTo);
    header.reply1st = link(links.firstReply(n), workingHeader.reply1st);
    header.replyNext = link(links.nextReply(n), workingHeader.replyNext);
    // A header whose links all stay the same is neither rewritten nor counted.
    if (header.replyTo == workingHeader.replyTo && header.reply1st == workingHeader.reply1st &&
        header.replyNext == workingHeader.replyNext) {
      continue;
    }
    if (!WriteHeaderAt(at, header)) {
      ClearError();
      // Headers already rewritten still raise the mod counter before the failure is reported.
      if (changed > 0) {
        RaiseModCounter();
      }
      return LinkOutcome::kFailed;
    }
    // Keeps workingHeader equal to what is now on disk.
    workingHeader = header;
    ++changed;
  }
  if (changed > 0 && !RaiseModCounter()) {
    return LinkOutcome::kFailed;
  }
  return LinkOutcome::kDone;
}

}  // namespace quib
