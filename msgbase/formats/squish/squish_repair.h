// Repairing a Squish base (squish_records.h has the layout) from its
// frames: the index and both chains are rebuilt.
//
// The data file is walked from the end of the base header: a frame starts
// with the frame id, lies wholly inside the file, has the type of a message
// or a free frame and, for a message, lengths that fit (238 <= msgLength
// <= frameLength, clen <= msgLength - 238); bytes that start no frame are
// skipped up to the next frame id. A message frame keeps the umsgid of the
// first readable old index entry that names it, else the umsgid in its
// message header; one without either, or whose umsgid another frame
// kept, gets a new one above the highest. The message chain and the index list
// the messages by umsgid; the free chain lists the free frames in file
// order.
//
// The new files are P.sqd (the base header with numMsg, highMsg, nextUid,
// the chain ends and endFrame set, then the frames found, back to back in
// file order, with their chain links rewritten) and P.sqi (hash of the
// receiver name); P.sql is not touched: lastreads are umsgids. They are
// switched in with the marker protocol of pack_files.h.
//
// Refused with kDamaged, changing nothing: a base header of another length
// or frame header size, or a data file that no offset can address.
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
