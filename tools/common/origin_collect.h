// Collecting the origin texts of a base's messages into an origin set, the
// same way in every tool.
#ifndef KIP_TOOLS_COMMON_ORIGIN_COLLECT_H_
#define KIP_TOOLS_COMMON_ORIGIN_COLLECT_H_

#include "msgbase/msgbase.h"
#include "tools/common/origin_set.h"

namespace kip {

// Adds the cleaned origin (CleanOrigin) of every message 1 to count of the
// open base to set. Messages that cannot be read, deleted messages and
// messages without an origin add nothing. Only the origin of each message
// is asked for (MsgBase::ReadOrigin), so a format that can find it without
// building the rest of the record does so.
void AddOrigins(quib::MsgBase& base, OriginSet& set);

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_ORIGIN_COLLECT_H_
