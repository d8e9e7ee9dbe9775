// Repairing a Squish base (squish_records.h has the layout) from its
// frames: the index and both chains are rebuilt, keeping every message
// that ReadMsg reads.
//
// The frames come from two places. The walk over the data file from the
// end of the base header finds whole frames: the frame id, wholly inside
// the file, the type of a message or a free frame and, for a message,
// lengths that fit (238 <= msgLength <= frameLength, clen <= msgLength -
// 238); bytes that start no frame are skipped up to the next frame id. And
// each of the first min(numMsg, index records) index entries is read as
// ReadMsg reads it (the frame id and lengths that fit, the message inside
// the file; the type is not looked at): its frame is a message frame even
// when the walk passes it by or takes it for a free frame.
//
// A message frame keeps the umsgid of the first old index entry that
// names it, else the umsgid in its message header; one without either, or
// whose umsgid another frame kept, gets a new one above the highest. The
// message chain and the index list the messages by umsgid; the free chain
// lists the free frames in file order. An index entry that ReadMsg could
// reach but that reads no frame, and whose umsgid no kept message carries,
// is a dropped message, named in PackResult::dropped by its old number.
//
// The new files are P.sqd (the base header with numMsg, highMsg, nextUid,
// the chain ends and endFrame set, then the frames, back to back in file
// order, with their chain links and types rewritten) and P.sqi (hash of the
// receiver name). Each frame keeps its bytes up to the next frame or the
// end of the file, at most its frameLength; a message frame keeps at least
// its message (bytes it shares with the frame behind it are copied to both)
// and gets the frameLength it keeps; a free frame that starts inside a
// message is left out. P.sql is not touched: lastreads are umsgids. They
// are switched in with the marker protocol of pack_files.h.
//
// Refused with kDamaged, changing nothing: a base header of another length
// or frame header size (the file may be no Squish base at all), or a data
// file that no offset can address.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_REPAIR_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_REPAIR_H_

#include <string_view>

#include "msgbase/base_pack.h"

namespace quib {

// Rebuilds the index and the chains of the Squish base at stem under its
// writer lock. result.messages and result.live: the messages indexed.
PackResult RepairSquishBase(std::string_view stem);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_REPAIR_H_
