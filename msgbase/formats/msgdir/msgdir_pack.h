// Renumbering a message directory: its N.msg files get the numbers 1..n in
// the order of their numbers, and the reply numbers (replyTo, nextReply) of
// every header follow, so that a crash at any point leaves a directory that
// reads as before or that recovery brings to the renumbered state.
//
// The order of file operations for a directory D whose files have the
// numbers N1 < N2 < ... < Nn (file i keeps the part of its name from the
// first '.' on and gets the number i):
//   1. write D/renumber.pack.tmp, one line per file: old name, new name,
//      new replyTo, new nextReply; fsync it                (nothing moved)
//   2. rename it to D/renumber.pack, fsync D               (renumber begins)
//   3. for i = 1..n with Ni != i: rename file i to its new name, never
//      replacing an existing file
//   4. fsync D
//   5. for i = 1..n: write the planned replyTo and nextReply into the header
//      of file i under its new name, in place, and fsync it
//   6. remove D/renumber.pack, fsync D                     (renumber over)
// Why every crash point is safe: before step 2 ends no message file is
// touched and recovery only removes the temporary marker. In step 3 name i
// is free when file i is moved (Nj >= j, so a file with number i has index
// j <= i: j < i was moved to j already, j = i is file i itself) and stays
// taken after (later moves take names above i), so "new name exists" tells
// exactly which moves are done; recovery performs the rest in the same
// order. Step 5 writes values taken from the marker, not derived from the
// header, so repeating it gives the same bytes. Every step counts for the
// QUIB_PACK_FAIL_AFTER test hook (pack_files.h).
#ifndef KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_PACK_H_
#define KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_PACK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/platform/pack_files.h"

namespace quib {

// The renumber marker of directory (no trailing separator needed).
std::string MsgDirRenumberMarker(std::string_view directory);

// The outcome of RenumberMsgDir.
struct MsgDirRenumberResult {
  bool ok = false;
  bool locked = false;        // the writer lock could not be had; nothing changed
  std::string detail;         // what failed, lower case
  std::int32_t files = 0;     // message files
  std::int32_t highest = 0;   // highest number before
  std::int32_t moved = 0;     // files that get another number
  std::int32_t relinked = 0;  // headers whose reply numbers change
  std::uint64_t bytes = 0;    // size of the message files
};

// Renumbers the files of directory whose extension is extension (any letter
// case) as described above, holding the directory's writer lock
// (msgdir_lock.h; waited for up to kWriteOpenWaitMs); dryRun plans and
// changes nothing and takes no lock. The caller has
// checked the directory (no foreign names, no two files of one number, no
// file shorter than a header) and recovered any leftover. A directory that
// needs no change is not touched.
MsgDirRenumberResult RenumberMsgDir(const std::string& directory, std::string_view extension,
                                    bool dryRun);

// What is left of a renumber in directory.
PackLeftover FindMsgDirRenumberLeftover(const std::string& directory);

// Finishes an interrupted renumber from its marker, or removes the marker's
// temporary file, under the writer lock. False when the lock cannot be had,
// when a file operation fails or the marker or the
// directory do not match the plan; nothing else is touched then.
bool RecoverMsgDirRenumber(const std::string& directory);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_PACK_H_
