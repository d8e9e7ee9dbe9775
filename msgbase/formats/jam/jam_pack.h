// Packing a JAM base (jam_base.h has the layout): the live message headers
// are copied with their subfields, and their texts, byte for byte into new
// files; positions are renumbered 1..live, msgNum and the reply links
// (counted from baseMsgNum, which stays) follow, a link to a message that
// goes becomes 0; the index keeps each toCrc; the base header gets
// activeMsgs = live and modCounter + 1. The last-read file P.jlr is carried
// across: each lastReadMsg and highReadMsg names the same message as
// before, or the last live one before it (baseMsgNum - 1 when none).
#ifndef KIP_MSGBASE_FORMATS_JAM_JAM_PACK_H_
#define KIP_MSGBASE_FORMATS_JAM_JAM_PACK_H_

#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_pack.h"

namespace quib {

// The pack of the JAM base at stem (base_pack.h).
PackResult PackJamBase(std::string_view stem, bool dryRun);
// The files a pack of the base at stem replaces, in switch order.
std::vector<std::string> JamPackFiles(std::string_view stem);
// The path of P.jhr, whose first byte is the writer lock.
std::string JamLockFile(std::string_view stem);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_JAM_JAM_PACK_H_
