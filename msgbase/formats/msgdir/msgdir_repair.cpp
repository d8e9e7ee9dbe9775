/*
 * Puts right the entries that a check of a message directory reports by renaming them, never
 * deleting or replacing anything. RepairMsgDir opens the base with kDenyAll, so it holds the
 * writer lock, and refuses to go on while a renumber leftover exists. It then lists the entries
 * that the mask matches. ProblemOf judges each entry, and SetAside renames a damaged one to a
 * ".bad" name. Whole files are collected and grouped by number: the file the base itself reads for
 * that number stays, and Renumber moves the others above a running highest number. The directory
 * is synced only when something moved.
 */
#include "msgbase/formats/msgdir/msgdir_repair.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/msgdir_entries.h"
#include "msgbase/formats/msgdir/msgdir_lock.h"
#include "msgbase/formats/msgdir/msgdir_pack.h"
#include "msgbase/formats/msgdir/stored_msg_header.h"
#include "msgbase/platform/pack_files.h"
#include "msgbase/platform/paths.h"
#include "msgbase/platform/system.h"

namespace quib {
namespace {

// Ten tries cover ".bad", then ".bad.1" up to ".bad.9"; the thousand bounds how many numbers above
// the highest Renumber will try.
constexpr int kAsideTries = 10;
constexpr int kNumberTries = 1000;

// What makes entry no message, as check words it; empty for a whole file.
// The file is opened without a lock: a file that another program holds
// locked is no damage.
std::string ProblemOf(const std::string& directory, const MsgDirEntry& entry) {
  // The checks run in a fixed order and the first one that fails is the reason recorded, so a
  // short file that cannot be opened is reported as unreadable.
  if (entry.number <= 0) {
    return "name is no message number";
  }
  if (!entry.regular) {
    return "not a regular file";
  }
  // Only whether the open succeeds matters, so the descriptor is closed at once; an open
  // interrupted by a signal is retried.
  int fd = -1;
  do {
    fd = open((directory + entry.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::string("unreadable: ") + std::strerror(errno);
  }
  close(fd);
  if (entry.size < static_cast<std::int64_t>(StoredMsgHeader::kSize)) {
    return "short file: " + std::to_string(entry.size) + " of " +
           std::to_string(StoredMsgHeader::kSize) + " header bytes";
  }
  return {};
}

// Renames entry name to name + ".bad" (or ".bad.1" ...), never replacing
// anything, to a name that mask does not match.
bool SetAside(const std::string& directory, std::string_view mask, const std::string& name,
              const std::string& why, MsgDirRepairResult& result) {
  // For name "1.msg", i = 0 tries "1.msg.bad" and i = 2 tries "1.msg.bad.2".
  for (int i = 0; i < kAsideTries; ++i) {
    std::string aside = name + ".bad";
    if (i > 0) {
      aside += '.';
      aside += std::to_string(i);
    }
    // An overlong name, or one the mask would still match, ends the attempt at once instead of
    // trying the next suffix.
    if (aside.size() > NAME_MAX || MatchesMask(aside, mask)) {
      result.detail = name + ": no name to set it aside under";
      return false;
    }
    // Only EEXIST moves on to the next suffix; any other error stops the repair.
    const int error = RenameNoReplace(directory + name, directory + aside);
    if (error == 0) {
      result.moves.push_back({name, aside, why, true});
      return true;
    }
    if (error != EEXIST) {
      result.detail = name + ": cannot be set aside: " + std::strerror(error);
      return false;
    }
  }
  result.detail = name + ": every name to set it aside under is taken";
  return false;
}

// Gives the file name the next free number above highest, keeping the part
// of its name from the first '.' on and never replacing anything.
bool Renumber(const std::string& directory, const MsgDirEntry& entry, std::int32_t& highest,
              MsgDirRepairResult& result) {
  // For "01.msg" with highest 7, the tail is ".msg" and the first try is "8.msg".
  const std::size_t dot = entry.name.find('.');
  const std::string tail = dot == std::string::npos ? std::string() : entry.name.substr(dot);
  // highest is shared across calls, so each moved file lands above the one before. A taken number
  // is skipped but still counted, and the loop stops before the int32 range would overflow.
  for (int i = 0; i < kNumberTries && highest < std::numeric_limits<std::int32_t>::max(); ++i) {
    ++highest;
    const std::string to = std::to_string(highest) + tail;
    const int error = RenameNoReplace(directory + entry.name, directory + to);
    if (error == 0) {
      result.moves.push_back({entry.name, to,
                              "another file holds message " + std::to_string(entry.number) + " too",
                              false});
      return true;
    }
    if (error != EEXIST) {
      result.detail = entry.name + ": cannot be renumbered: " + std::strerror(error);
      return false;
    }
  }
  result.detail = entry.name + ": no free number";
  return false;
}

}  // namespace

MsgDirRepairResult RepairMsgDir(std::string_view path) {
  MsgDirRepairResult result;
  MsgDirBase base;
  base.mayCreate = false;
  if (base.Open(path, kDenyAll) != kStatusOk || base.state != kBaseOpen) {
    result.locked = base.openErrno == EWOULDBLOCK;
    result.detail = result.locked ? "locked by another program" : "the directory cannot be opened";
    return result;
  }
  const std::string directory = AddTrailingSlash(DirOf(path));
  // A half-done renumber would make the names on disk disagree with its plan.
  if (FindMsgDirRenumberLeftover(directory) != PackLeftover::kNone) {
    result.detail = "an interrupted renumber must be finished first";
    return result;
  }
  const std::string mask = FileNameOf(path);
  std::vector<MsgDirEntry> whole;
  for (const MsgDirEntry& entry : ListMsgDirEntries(directory, mask)) {
    // Set-aside entries still raise the highest number, so new numbers clear every name the mask
    // matched before.
    result.highest = std::max(result.highest, entry.number);
    const std::string problem = ProblemOf(directory, entry);
    if (problem.empty()) {
      whole.push_back(entry);
    } else if (!SetAside(directory, mask, entry.name, problem, result)) {
      return result;
    }
  }
  // Of the whole files of one number, the one the base reads stays.
  std::int32_t highest = result.highest;
  // Files of one number must sit next to each other in the listing for this grouping to find them.
  for (std::size_t first = 0; first < whole.size();) {
    std::size_t end = first;
    while (end < whole.size() && whole[end].number == whole[first].number) {
      ++end;
    }
    // When no file of the group has the name the base reads, the first one stays.
    const std::string read = FileNameOf(base.MsgFileName(whole[first].number));
    std::size_t keep = first;
    for (std::size_t i = first; i < end; ++i) {
      if (whole[i].name == read) keep = i;
    }
    for (std::size_t i = first; i < end; ++i) {
      if (i != keep && !Renumber(directory, whole[i], highest, result)) {
        return result;
      }
    }
    first = end;
  }
  // Renumbered files are counted too, because they keep a message name.
  result.kept = static_cast<std::int32_t>(whole.size());
  // Without any move the directory is left untouched, not even synced.
  if (!result.moves.empty() && !SyncDirectory(directory)) {
    result.detail = "cannot sync the directory";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace quib
