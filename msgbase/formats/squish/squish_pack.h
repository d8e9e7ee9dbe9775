// Packing a Squish base (squish_records.h has the layout): the frames of
// the message chain are copied in chain order into a new data file, each
// cut to its used length, with the same umsgids; the index is rebuilt with
// the same umsgids and hashes (spare records behind the numMsg counted ones
// are left out; any other record there refuses the base); the free chain is empty; the base header
// gets numMsg = highMsg = live, the new chain ends and endFrame. P.sql
// names messages by umsgid and stays valid.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_PACK_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_PACK_H_

#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_pack.h"

namespace quib {

// The pack of the Squish base at stem (base_pack.h).
PackResult PackSquishBase(std::string_view stem, bool dryRun);
// The files a pack of the base at stem replaces, in switch order.
std::vector<std::string> SquishPackFiles(std::string_view stem);
// The path of P.sqd, whose first byte is the writer lock.
std::string SquishLockFile(std::string_view stem);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_PACK_H_
