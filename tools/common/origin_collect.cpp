/*
 * Walks an open base's messages and adds each live message's cleaned origin to a set.
 */
#include "tools/common/origin_collect.h"

#include <memory>

#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/text/flags.h"
#include "tools/common/origin_list.h"

namespace kip {

void AddOrigins(quib::MsgBase& base, OriginSet& set,
                const std::function<void(std::int32_t)>& locked) {
  // One record and one short string serve every message.
  auto record = std::make_unique<quib::MsgRecord>();
  quib::String255 origin;
  // The walk stops when NextMsg fails to move forward or passes count. A NextMsg that returns 0 or
  // repeats a number therefore ends the loop.
  for (std::int32_t n = base.NextMsg(0), before = 0; n > before && n <= base.count;
       before = n, n = base.NextMsg(n)) {
    if (base.ReadOrigin(record.get(), n, origin) != quib::kStatusOk) {
      if (base.lastReadLocked && locked) locked(n);
      continue;
    }
    if (origin.empty()) continue;
    if ((record->attr & quib::kAttrDeleted) != 0) continue;
    set.Insert(CleanOrigin(origin.view()));
  }
}

}  // namespace kip
