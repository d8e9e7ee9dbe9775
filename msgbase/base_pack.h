// Packing a base: rewriting it without its deleted messages, and finishing
// or undoing a pack that was interrupted (pack_files.h has the order of the
// file operations and why every crash point is safe). Only JAM and Squish
// bases are packed; each format folder owns its pack. A message directory
// has nothing to pack; on request it is renumbered (msgdir_pack.h).
//
// A pack holds the base's writer lock for its whole run, reads the base
// through the descriptors it locked, checks every structure it copies
// first, and refuses, changing nothing, when any of it is damaged.
#ifndef KIP_MSGBASE_BASE_PACK_H_
#define KIP_MSGBASE_BASE_PACK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

// How a pack or a recovery ended.
enum class PackOutcome : std::uint8_t {
  kDone,         // the base is packed (or, for a dry run, would be)
  kUnsupported,  // the format is not packed here; nothing touched
  kLocked,       // another program holds the writer lock; nothing touched
  kNoSpace,      // the file system has no room for the new files; nothing touched
  kDamaged,      // a structure of the base is damaged; nothing touched
  kFailed,       // a file operation failed: before the switch the base is as
                 // it was, after it an interrupted pack is recorded
};

// A message that a repair could not keep: its number before the repair
// and why it could not be read.
struct DroppedMessage {
  std::int32_t number = 0;
  std::string reason;  // lower case, no full stop

  friend bool operator==(const DroppedMessage&, const DroppedMessage&) = default;
};

struct PackResult {
  PackOutcome outcome = PackOutcome::kFailed;
  std::int32_t messages = 0;  // message positions before the pack
  std::int32_t live = 0;      // live messages, kept
  std::uint64_t bytesBefore = 0;
  std::uint64_t bytesAfter = 0;  // of the new files (a dry run: what they would be)
  std::string detail;            // what was damaged or failed, lower case
  bool nothingToPack = false;    // a message directory without renumber
  std::int32_t renumbered = 0;   // message directory: files that got another number
  std::int32_t relinked = 0;     // message directory: headers whose reply numbers changed
  // message directory, repair: one line per entry it renamed, in order:
  // "NAME set aside as NEW: WHY" or "NAME is message N now: WHY"
  std::vector<std::string> repairMoves;
  std::vector<DroppedMessage> dropped;  // repair: the messages it could not keep, by number
};

// Packs the base that identifier (NormaliseId form) names. A leftover of an
// interrupted pack is recovered first (RecoverInterruptedPack). dryRun
// computes the result and writes nothing: it opens the base read-only and
// takes no writer lock, so it works on a base that may only be read. renumber renumbers a message
// directory 1..n (without it a message directory is left as it is).
PackResult PackBase(std::string_view identifier, bool dryRun, bool renumber = false);

// What is left of a pack of the base that identifier names.
enum class PackPending : std::uint8_t {
  kNone,
  kInterrupted,  // the switch to the new files must be finished: until then
                 // the base must not be read or changed
  kTemporary,    // temporary files of a pack that did not switch: harmless
};
PackPending FindPendingPack(std::string_view identifier);

// Finishes an interrupted pack or removes the temporary files of one that
// did not switch, under the writer lock. kDone when nothing was left.
PackOutcome RecoverInterruptedPack(std::string_view identifier);

// Rebuilds the structures of a damaged base from its messages, under the
// writer lock, with the file protocol of a pack: for JAM the index from the
// headers (jam_repair.h), for Squish the index and both chains from the
// frames (squish_repair.h). Every message that ReadMsg reads before the
// repair is kept and reads the same afterwards; only what cannot be read
// goes, and result.dropped names each message that went. Afterwards the
// format's check finds nothing and the base can be packed. A message
// directory gets its damaged entries set aside and its second files of a
// number renumbered (msgdir_repair.h): messages is the highest number
// before, live the message files kept, repairMoves names every renaming.
// kUnsupported for other formats; kDamaged when the base cannot be
// understood well enough (its base header is not one of its format), with
// nothing changed. An interrupted pack must be recovered first.
PackResult RepairBase(std::string_view identifier);

}  // namespace quib

#endif  // KIP_MSGBASE_BASE_PACK_H_
