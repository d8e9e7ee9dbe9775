#include "tools/common/origin_collect.h"

#include <memory>

#include "msgbase/flags.h"
#include "msgbase/msg_record.h"
#include "msgbase/short_string.h"
#include "tools/common/origin_list.h"

namespace kip {

void AddOrigins(quib::MsgBase& base, OriginSet& set) {
  auto record = std::make_unique<quib::MsgRecord>();
  quib::String255 origin;
  for (std::int32_t n = 1; n <= base.count; ++n) {
    if (base.ReadOrigin(record.get(), n, origin) != quib::kStatusOk || origin.empty()) continue;
    if ((record->attr & quib::kAttrDeleted) != 0) continue;
    set.Insert(CleanOrigin(origin.view()));
  }
}

}  // namespace kip
