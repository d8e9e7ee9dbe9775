// Repairing a message directory: what check reports about its entries is
// put right without deleting anything.
//
// Under the directory's writer lock (msgdir_lock.h; temporaries of killed
// writers are removed first), every entry that the file mask matches is
// looked at in number order:
//   - a name that is no message number, an entry that is no regular file,
//     a file that cannot be opened for reading, and a file shorter than
//     the 190-byte stored-message header are set aside: renamed to the same
//     name + ".bad" (".bad.1" ... ".bad.9" when that is taken), a name no
//     "*.msg" mask matches, never replacing anything;
//   - of two or more whole files of one number (1.msg and 1.MSG, 1.msg and
//     01.msg), the one the base reads as that message stays, and every
//     other gets the next free number above the highest, never replacing
//     anything: each is a readable message and stays one.
// Each renaming is named in the result. The directory is synced at the end.
#ifndef KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_REPAIR_H_
#define KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_REPAIR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

// One entry that a repair renamed.
struct MsgDirRepairMove {
  std::string from;       // the name before, without the directory
  std::string to;         // the name after
  std::string why;        // what check found, lower case
  bool setAside = false;  // to a name outside the mask; false: a new number
};

struct MsgDirRepairResult {
  bool ok = false;
  bool locked = false;                  // the writer lock could not be had; nothing changed
  std::string detail;                   // what failed, lower case
  std::int32_t highest = 0;             // highest message number before
  std::int32_t kept = 0;                // message files kept under a message name
  std::vector<MsgDirRepairMove> moves;  // in the order they were made
};

// Repairs the message directory that path ("dir/*.msg") names as described
// above. A directory without problems is not changed. An interrupted
// renumber must be recovered first (it is refused otherwise).
MsgDirRepairResult RepairMsgDir(std::string_view path);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_REPAIR_H_
