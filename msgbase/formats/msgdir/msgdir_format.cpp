/*
 * Describes the message-directory format to the format table, where a base is a directory opened
 * through a "*.msg" mask built from the directory path. The pack, repair and leftover hooks turn
 * that mask back into its directory. They then call the renumber and repair code on that
 * directory. Each hook translates the other module's result into the shared PackResult or
 * PackLeftover.
 */
#include "msgbase/formats/msgdir/msgdir_format.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/msgdir_pack.h"
#include "msgbase/formats/msgdir/msgdir_repair.h"
#include "msgbase/platform/pack_files.h"
#include "msgbase/platform/paths.h"
#include "msgbase/platform/utils.h"

namespace quib {
namespace {

// The extension of the message files.
constexpr std::string_view kMessageExtension = "msg";

std::vector<std::string> PresentFiles(std::string_view directory) {
  // The directory itself is the one file the base has; an absent path gives an empty list.
  if (PathPresent(directory)) return {std::string(directory)};
  return {};
}

std::unique_ptr<MsgBase> Make() {
  return std::make_unique<MsgDirBase>();
}

std::string OpenPath(std::string_view directory) {
  return AddTrailingSlash(directory) + "*." + std::string(kMessageExtension);
}

// A message directory has nothing to pack (a deleted message is a removed
// file); with renumber its files are numbered 1..n (msgdir_pack.h).
PackResult Renumber(std::string_view directory, bool dryRun, bool renumber) {
  PackResult result;
  const MsgDirRenumberResult r =
      RenumberMsgDir(DirectoryOf(OpenPath(directory)), kMessageExtension, !renumber || dryRun);
  result.messages = r.highest;
  result.live = r.files;
  // Renumbering renames files and rewrites two header words in place, so the byte total is
  // reported unchanged.
  result.bytesBefore = r.bytes;
  result.bytesAfter = r.bytes;
  // With renumber, moves and relinks are reported even on a dry run, as what the renumber would
  // do.
  result.renumbered = renumber ? r.moved : 0;
  result.relinked = renumber ? r.relinked : 0;
  result.nothingToPack = !renumber;
  result.detail = r.detail;
  // kLocked only when the writer lock stayed taken; any other failure, such as an unlistable
  // directory, is kFailed.
  result.outcome = r.ok       ? PackOutcome::kDone
                   : r.locked ? PackOutcome::kLocked
                              : PackOutcome::kFailed;
  return result;
}

// The repair of msgdir_repair.h as a PackResult.
PackResult Repair(std::string_view directory) {
  PackResult result;
  const MsgDirRepairResult r = RepairMsgDir(OpenPath(directory));
  result.outcome = r.ok       ? PackOutcome::kDone
                   : r.locked ? PackOutcome::kLocked
                              : PackOutcome::kFailed;
  result.messages = r.highest;
  result.live = r.kept;
  result.detail = r.detail;
  for (const MsgDirRepairMove& m : r.moves) {
    // A set-aside file is reported with its new name, any other file with the message number read
    // back from its new name, each followed by the reason.
    result.repairMoves.push_back(
        m.setAside ? m.from + " set aside as " + m.to + ": " + m.why
                   : m.from + " is message " + std::to_string(MsgDirBase::NumberOfFileName(m.to)) +
                         " now: " + m.why);
  }
  return result;
}

PackLeftover FindLeftover(std::string_view directory) {
  // Both leftover hooks work on the directory part of the mask, the same directory that Renumber
  // hands to RenumberMsgDir.
  return FindMsgDirRenumberLeftover(DirectoryOf(OpenPath(directory)));
}

bool RecoverLeftover(std::string_view directory) {
  return RecoverMsgDirRenumber(DirectoryOf(OpenPath(directory)));
}

}  // namespace

// The format has no file extensions, recogniser, pack files or lock file; its pack hook is the
// renumber.
const FormatDescriptor kMsgDirFormat = {
    .letter = 'F',
    .symbol = '#',
    .scheme = "msg",
    .name = "message directory",
    .noun = "message directory",
    .fileExtensions = {},
    .namingExtensions = {},
    .namedByStem = false,
    .stemMark = "",
    .directory = true,
    .keepsReplyLinks = true,
    .echomailNeedsArea = false,
    .hasHeaderData = false,
    .recognise = nullptr,
    .presentFiles = PresentFiles,
    .make = Make,
    .openPath = OpenPath,
    .packFiles = nullptr,
    .lockFile = nullptr,
    .pack = Renumber,
    .repair = Repair,
    .findLeftover = FindLeftover,
    .recoverLeftover = RecoverLeftover,
};

}  // namespace quib
