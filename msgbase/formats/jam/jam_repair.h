// Repairing a JAM base (jam_base.h has the layout): the index is rebuilt
// from the message headers, keeping every message that ReadMsg reads.
//
// The headers come from two places. The walk over the header file from the
// end of the base header finds whole headers: the signature, revision 1 and
// subfields whose heads fill the subfield area exactly; bytes that start no
// such header are skipped up to the next signature. And every index entry
// is read as ReadMsg reads it: a header (signature or revision right, text
// length within kJamMaxTextLen) is kept even when the walk passes it by.
//
// Positions: a header takes the position its msgNum names (msgNum -
// baseMsgNum + 1), so that reply links keep naming the same messages; a
// header that an index entry reads and whose number lies beyond the old
// index keeps that entry's position. When several want one position, a
// live header wins over a deleted one, then a whole header over one only
// the index reads, then the one the index names there, then the first in
// the file. One that loses takes the position of its index entry when that
// is free; a whole live header else goes behind the last position; a live
// header that only the index read and that lost its position is dropped,
// and deleted ones quietly go. An index entry that reads no header, whose
// position nothing takes, is a dropped message. Each dropped message is
// named in PackResult::dropped by its old number.
//
// Each header kept is copied with msgNum set for its position, the
// signature and revision set, its subfield area cut to the subfields
// ReadMsg reads, and its text range cut to what P.jdt holds (an empty text
// at offset 0 when nothing is left), so that it reads as before and the
// check finds nothing. The new files are P.jhr (the base header with
// activeMsgs = live and modCounter + 1, then the headers in their old file
// order) and P.jdx (toCrc from the receiver name); P.jdt and P.jlr are not
// touched. They are switched in with the marker protocol of pack_files.h.
//
// Refused with kDamaged, changing nothing: a base header without the
// signature (the file may be no JAM base at all).
#ifndef KIP_MSGBASE_FORMATS_JAM_JAM_REPAIR_H_
#define KIP_MSGBASE_FORMATS_JAM_JAM_REPAIR_H_

#include <cstdint>
#include <string_view>

#include "msgbase/base_pack.h"

namespace quib {

// How far beyond the old index and the headers found a header's msgNum may
// name a position; a header whose number lies further goes behind the last
// position.
inline constexpr std::uint32_t kJamRepairGap = 65536;

// Rebuilds the index of the JAM base at stem under its writer lock.
// result.messages: positions of the new index; result.live: live messages.
PackResult RepairJamBase(std::string_view stem);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_JAM_JAM_REPAIR_H_
