// Repairing the index of a JAM base (jam_base.h has the layout) from its
// message headers.
//
// The header file is walked from the end of the base header: a message
// header starts with the signature, has revision 1 and subfields whose
// heads fill its subfield area exactly and end inside the file; bytes that
// do not start such a header are skipped up to the next signature. Each
// header keeps its msgNum, so its position is msgNum - baseMsgNum + 1 and
// every reply link keeps naming the same message; positions that no header
// takes become deleted positions. When two headers carry one number the
// live one takes the position (the other stays in the file, unindexed).
//
// The new files are P.jhr (the headers found, in file order, byte for byte,
// behind the base header with activeMsgs = live and modCounter + 1) and
// P.jdx (toCrc from the receiver name); P.jdt and P.jlr are not touched.
// They are switched in with the marker protocol of pack_files.h.
//
// Refused with kDamaged, changing nothing: a base header without the
// signature, a message number below baseMsgNum or more than the
// headers found plus kJamRepairGap above it, or two live headers with one
// number.
#ifndef KIP_MSGBASE_FORMATS_JAM_JAM_REPAIR_H_
#define KIP_MSGBASE_FORMATS_JAM_JAM_REPAIR_H_

#include <cstdint>
#include <string_view>

#include "msgbase/base_pack.h"

namespace quib {

// The most positions without a header that a repaired index may hold.
inline constexpr std::uint32_t kJamRepairGap = 65536;

// Rebuilds the index of the JAM base at stem under its writer lock.
// result.messages: positions of the new index; result.live: live messages.
PackResult RepairJamBase(std::string_view stem);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_JAM_JAM_REPAIR_H_
