// Collecting the origin texts of a base's messages into an origin set, the
// same way in every tool.
#ifndef KIP_TOOLS_COMMON_ORIGIN_COLLECT_H_
#define KIP_TOOLS_COMMON_ORIGIN_COLLECT_H_

#include <cstdint>
#include <functional>

#include "msgbase/msgbase.h"
#include "tools/common/origin_set.h"

namespace kip {

// Adds the cleaned origin (CleanOrigin) of every message of the open base
// (the numbers MsgBase::NextMsg walks from 1 to count) to set. Messages that
// cannot be read, deleted messages and messages without an origin add
// nothing; a message that cannot be read because another program holds it
// locked (MsgBase::lastReadLocked) is handed to locked, when given, while
// the base's lockedFile names its file, so that the caller can say that
// the set lacks it. Only the origin of each message is asked for
// (MsgBase::ReadOrigin), so a format that can find it without building the
// rest of the record does so.
void AddOrigins(quib::MsgBase& base, OriginSet& set,
                const std::function<void(std::int32_t)>& locked = {});

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_ORIGIN_COLLECT_H_
