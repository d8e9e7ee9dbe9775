/*
 * Renumbers the message files of a directory to 1..n in the order of their old numbers and maps
 * each header's reply words to the new numbers. RenumberMsgDir takes the writer lock, lists and
 * checks the files, and builds a plan of Moves. It writes the plan to a marker temporary, renames
 * that onto the marker name and syncs the directory. FinishRenumber then renames files without
 * replacing any, writes the reply words and removes the marker. Every step there is repeatable, so
 * RecoverMsgDirRenumber can rerun a marker left by a crash, while a lone marker temporary is only
 * removed.
 */
#include "msgbase/formats/msgdir/msgdir_pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/msgdir_lock.h"
#include "msgbase/formats/msgdir/stored_msg_header.h"
#include "msgbase/platform/pack_files.h"

namespace quib {
namespace {

// Byte offsets of the little-endian reply-to and next-reply words in a message header, the same
// two that msgdir_link.cpp uses.
constexpr std::size_t kReplyToOffset = 184;
constexpr std::size_t kNextReplyOffset = 188;
// Last line of a complete marker; a marker without it was cut short, and ReadMarker rejects it.
constexpr std::string_view kMarkerEnd = "end\n";

// One file of the plan.
struct Move {
  std::string from;  // name before
  std::string to;    // name after
  // Reply words already mapped to new numbers, written into the file under its new name.
  std::uint16_t replyTo = 0;
  std::uint16_t nextReply = 0;
};

std::string PathIn(const std::string& directory, std::string_view name) {
  std::string path = directory;
  // A separator is added only when missing, so "d" and "d/" both give "d/name".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string MarkerTemporary(const std::string& directory) {
  return MsgDirRenumberMarker(directory) + ".tmp";
}

bool Exists(const std::string& path, struct stat* out = nullptr) {
  struct stat st {};
  // lstat, so a symbolic link counts as present even when its target is gone.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (out != nullptr) *out = st;
  return true;
}

bool RemoveIfThere(const std::string& path) {
  // A name that is already gone counts as removed, which keeps recovery repeatable.
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             // Only ASCII letters are folded, so "MSG" matches the extension "msg".
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

// A name that can stand in a marker line and in the directory.
bool PlainName(std::string_view name) {
  // Rejects names that would break the space- and newline-separated marker lines or point outside
  // the directory.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/ \n\t") == std::string_view::npos;
}

std::uint16_t U16(const std::array<std::byte, 2>& b) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[0]) |
                                    (std::to_integer<unsigned>(b[1]) << 8U));
}

bool ReadReplies(const std::string& path, std::uint16_t& replyTo, std::uint16_t& nextReply) {
  // O_NONBLOCK keeps the open from waiting on a FIFO whose name matches the mask.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<std::byte, 2> a{};
  std::array<std::byte, 2> b{};
  // ok is false when either word cannot be read, and the caller then stops without using the
  // values.
  const bool ok = ReadExactly(fd, kReplyToOffset, a) && ReadExactly(fd, kNextReplyOffset, b);
  close(fd);
  replyTo = U16(a);
  nextReply = U16(b);
  return ok;
}

// Writes replyTo and nextReply into the header of path when they differ,
// and fsyncs it.
bool WriteReplies(const std::string& path, std::uint16_t replyTo, std::uint16_t nextReply) {
  std::uint16_t oldTo = 0;
  std::uint16_t oldNext = 0;
  // Reading first means a rerun writes nothing to a file that is already done; the fsync makes the
  // new words durable before the marker is removed.
  if (!ReadReplies(path, oldTo, oldNext)) return false;
  if (oldTo == replyTo && oldNext == nextReply) return true;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::array<unsigned char, 2> to = {static_cast<unsigned char>(replyTo & 0xFFU),
                                           static_cast<unsigned char>(replyTo >> 8U)};
  const std::array<unsigned char, 2> next = {static_cast<unsigned char>(nextReply & 0xFFU),
                                             static_cast<unsigned char>(nextReply >> 8U)};
  bool ok = pwrite(fd, to.data(), 2, kReplyToOffset) == 2 &&
            pwrite(fd, next.data(), 2, kNextReplyOffset) == 2 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  return ok;
}

// Renames from to to unless to exists; a crash never leaves to replaced.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: link fails on an existing name; a crash
  // between link and unlink leaves two names of one file, which recovery
  // tells by their inode.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  // A failed unlink is reported as failure here, so FinishRenumber stops and the marker stays for
  // recovery.
  return unlink(from.c_str()) == 0;
}

bool WriteMarker(const std::string& directory, const std::vector<Move>& plan) {
  std::string text;
  for (const Move& m : plan) {
    // One line per file, "from to replyTo nextReply", for example "7.msg 2.msg 5 0".
    text += m.from + ' ' + m.to + ' ' + std::to_string(m.replyTo) + ' ' +
            std::to_string(m.nextReply) + '\n';
  }
  text += kMarkerEnd;
  const std::string path = MarkerTemporary(directory);
  // On failure the caller removes the marker temporary, so the next run can create it again.
  const int fd = CreateExclusive(path, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    // Continues after short writes and EINTR; a write of zero bytes ends the loop as a failure.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The contents are synced before RenumberMsgDir renames the temporary onto the marker name, so
  // the real marker never holds a partial plan.
  ok = ok && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

bool ReadMarker(const std::string& directory, std::vector<Move>& plan) {
  const int fd = open(MsgDirRenumberMarker(directory).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  // Without the final end line the marker counts as unreadable, so recovery never acts on a
  // half-written plan.
  if (text.size() < kMarkerEnd.size() ||
      text.compare(text.size() - kMarkerEnd.size(), kMarkerEnd.size(), kMarkerEnd) != 0) {
    return false;
  }
  text.resize(text.size() - kMarkerEnd.size());
  std::istringstream lines(text);
  plan.clear();
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Move m;
    unsigned to = 0;
    unsigned next = 0;
    // Any malformed line rejects the whole plan: it needs four fields, reply numbers within 16
    // bits and plain names.
    if (!(fields >> m.from >> m.to >> to >> next) || to > 0xFFFFU || next > 0xFFFFU ||
        !PlainName(m.from) || !PlainName(m.to)) {
      return false;
    }
    m.replyTo = static_cast<std::uint16_t>(to);
    m.nextReply = static_cast<std::uint16_t>(next);
    plan.push_back(std::move(m));
  }
  return true;
}

// Steps 3 to 6 of the plan that the marker holds; repeatable.
bool FinishRenumber(const std::string& directory, const std::vector<Move>& plan) {
  // Ascending order keeps each target free: the file at index i goes to i+1, never above its old
  // number, and any earlier file that had that number has already moved lower.
  for (const Move& m : plan) {
    const std::string from = PathIn(directory, m.from);
    const std::string to = PathIn(directory, m.to);
    struct stat toStat {};
    // A file that keeps its name needs no rename, but it must still be there for its header to be
    // written.
    if (m.from == m.to) {
      if (!Exists(to)) return false;
      continue;
    }
    // The target exists because an earlier run renamed this file, or linked it without removing
    // the old name; in that second case the old name is unlinked now.
    if (Exists(to, &toStat)) {
      struct stat fromStat {};
      // Two names of one file: a link whose unlink did not happen.
      if (Exists(from, &fromStat) && fromStat.st_ino == toStat.st_ino &&
          fromStat.st_dev == toStat.st_dev) {
        if (unlink(from.c_str()) != 0) return false;
        PackStep();
      }
      continue;
    }
    if (!RenameNoReplace(from, to)) return false;
    PackStep();
  }
  // Renames are synced before any header is rewritten, and the marker removal is synced at the
  // end.
  if (!SyncDirectory(directory)) return false;
  PackStep();
  for (const Move& m : plan) {
    if (!WriteReplies(PathIn(directory, m.to), m.replyTo, m.nextReply)) return false;
    PackStep();
  }
  // The marker goes only after every rename and header write has succeeded; any earlier failure
  // leaves it for RecoverMsgDirRenumber.
  if (!RemoveIfThere(MsgDirRenumberMarker(directory))) return false;
  PackStep();
  if (!SyncDirectory(directory)) return false;
  PackStep();
  return true;
}

}  // namespace

std::string MsgDirRenumberMarker(std::string_view directory) {
  // For example, "mail" gives the pack marker path of "mail/renumber".
  return PackMarkerPath(PathIn(std::string(directory), "renumber"));
}

MsgDirRenumberResult RenumberMsgDir(const std::string& directory, std::string_view extension,
                                    bool dryRun) {
  MsgDirRenumberResult result;
  MsgDirLock lock;
  // A dry run takes no lock and removes nothing; it only reads.
  if (!dryRun) {
    const int error = lock.Acquire(directory, kWriteOpenWaitMs);
    if (error != 0) {
      result.locked = error == EWOULDBLOCK;
      result.detail =
          result.locked ? "locked by another program" : "the directory cannot be opened";
      return result;
    }
    // Temporaries left by killed writers are cleared while the lock is held; their ".tmp" ending
    // never matches the extension, so they are not listed below.
    RemoveStaleTemporaries(PathIn(directory, ""));
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    result.detail = "the directory cannot be listed";
    return result;
  }
  struct Found {
    std::int32_t number;
    std::string name;
  };
  std::vector<Found> found;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    const std::size_t dot = name.rfind('.');
    // Only names whose last extension matches, in any case, are considered; other files stay
    // untouched.
    if (dot == std::string_view::npos || !SameLetters(name.substr(dot + 1), extension)) continue;
    const std::int32_t number = MsgDirBase::NumberOfFileName(name);
    // A matching name that is not a positive message number, or that cannot stand in a marker
    // line, stops the renumber before anything changes.
    if (number <= 0 || !PlainName(name)) {
      closedir(dir);
      result.detail = "a file name is no message number: " + std::string(name);
      return result;
    }
    found.push_back({number, std::string(name)});
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.number < b.number; });
  std::unordered_map<std::int32_t, std::uint16_t> newNumber;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // After the sort by number, two names that NumberOfFileName gives the same number sit side by
    // side.
    if (i > 0 && found[i].number == found[i - 1].number) {
      result.detail = "two files of message " + std::to_string(found[i].number);
      return result;
    }
    // Index 65535 would become number 65536, which no 16-bit reply word holds, so at most 65535
    // files can be renumbered.
    if (i >= 0xFFFFU) {
      result.detail = "more messages than reply numbers can name";
      return result;
    }
    // Old number to new: files 3, 7 and 9 map to 1, 2 and 3.
    newNumber[found[i].number] = static_cast<std::uint16_t>(i + 1);
  }
  // A reply word of 0, or one naming a number that has no file, maps to 0.
  const auto mapped = [&](std::uint16_t n) -> std::uint16_t {
    const auto at = newNumber.find(n);
    return at == newNumber.end() ? 0 : at->second;
  };
  std::vector<Move> plan;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    Move m;
    m.from = f.name;
    // The new name keeps everything from the first dot, so "7.msg" at index 1 becomes "2.msg", and
    // a "9.MSG" keeps "MSG".
    m.to = std::to_string(i + 1) + f.name.substr(f.name.find('.'));
    std::uint16_t replyTo = 0;
    std::uint16_t nextReply = 0;
    const std::string path = PathIn(directory, f.name);
    struct stat st {};
    if (!ReadReplies(path, replyTo, nextReply) || stat(path.c_str(), &st) != 0) {
      result.detail = "cannot read the header of " + f.name;
      return result;
    }
    result.bytes += static_cast<std::uint64_t>(st.st_size);
    m.replyTo = mapped(replyTo);
    m.nextReply = mapped(nextReply);
    if (m.from != m.to) ++result.moved;
    if (m.replyTo != replyTo || m.nextReply != nextReply) ++result.relinked;
    plan.push_back(std::move(m));
  }
  result.files = static_cast<std::int32_t>(found.size());
  // highest is the largest old number, as it was before the renumber.
  result.highest = found.empty() ? 0 : found.back().number;
  // When nothing moves and nothing relinks, no marker is written at all.
  if (dryRun || (result.moved == 0 && result.relinked == 0)) {
    result.ok = true;
    return result;
  }
  if (!WriteMarker(directory, plan)) {
    RemoveIfThere(MarkerTemporary(directory));
    result.detail = "cannot write the renumber marker";
    return result;
  }
  PackStep();
  // rename puts the finished plan under the marker name in one step, so the marker is either whole
  // or absent.
  if (rename(MarkerTemporary(directory).c_str(), MsgDirRenumberMarker(directory).c_str()) != 0) {
    RemoveIfThere(MarkerTemporary(directory));
    result.detail = "cannot write the renumber marker";
    return result;
  }
  PackStep();
  // From here on a failure leaves the marker in place, so a later repair can read it and finish
  // the renumber.
  if (!SyncDirectory(directory)) {
    result.detail = "cannot sync the directory; quib check --repair finishes the renumber";
    return result;
  }
  PackStep();
  result.ok = FinishRenumber(directory, plan);
  if (!result.ok) result.detail = "a file operation failed; quib check --repair finishes it";
  return result;
}

PackLeftover FindMsgDirRenumberLeftover(const std::string& directory) {
  // A marker under its real name means an interrupted renumber; a temporary alone means the plan
  // was never committed, so no file was moved.
  if (Exists(MsgDirRenumberMarker(directory))) return PackLeftover::kInterrupted;
  if (Exists(MarkerTemporary(directory))) return PackLeftover::kTemporary;
  return PackLeftover::kNone;
}

bool RecoverMsgDirRenumber(const std::string& directory) {
  // The first check avoids taking the lock when nothing is left over; the second, under the lock,
  // sees any change another writer made in between.
  if (FindMsgDirRenumberLeftover(directory) == PackLeftover::kNone) {
    return true;
  }
  MsgDirLock lock;
  if (lock.Acquire(directory, kWriteOpenWaitMs) != 0) {
    return false;
  }
  switch (FindMsgDirRenumberLeftover(directory)) {
    case PackLeftover::kNone:
      return true;
    case PackLeftover::kInterrupted: {
      std::vector<Move> plan;
      return ReadMarker(directory, plan) && FinishRenumber(directory, plan);
    }
    case PackLeftover::kTemporary:
      break;
  }
  // An uncommitted temporary is simply removed, and the directory sync makes the removal durable.
  return RemoveIfThere(MarkerTemporary(directory)) && SyncDirectory(directory);
}

}  // namespace quib
