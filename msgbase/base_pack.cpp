#include "msgbase/base_pack.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "msgbase/formats/jam/jam_pack.h"
#include "msgbase/formats/jam/jam_repair.h"
#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/msgdir_pack.h"
#include "msgbase/formats/msgdir/msgdir_repair.h"
#include "msgbase/formats/squish/squish_pack.h"
#include "msgbase/formats/squish/squish_repair.h"
#include "msgbase/msgbase.h"
#include "msgbase/pack_files.h"
#include "msgbase/writer_lock.h"

namespace quib {
namespace {

// The parts of a packable base: its stem, the files a pack replaces and
// the file whose first byte is the writer lock.
struct PackTarget {
  bool packable = false;
  bool jam = false;
  bool msgdir = false;    // a message directory: renumbered, not packed
  std::string extension;  // of a message directory's files
  std::string stem;       // of a message directory: the directory
  std::vector<std::string> files;
  std::string lockFile;
};

PackTarget TargetOf(std::string_view identifier) {
  PackTarget t;
  if (identifier.size() < 2) return t;
  const char type = identifier[0];
  t.stem = std::string(identifier.substr(1));
  if (type == 'J' || type == 'j' || type == '!') {
    t.packable = true;
    t.jam = true;
    t.files = JamPackFiles(t.stem);
    t.lockFile = JamLockFile(t.stem);
  } else if (type == 'S' || type == 's' || type == '$') {
    t.packable = true;
    t.files = SquishPackFiles(t.stem);
    t.lockFile = SquishLockFile(t.stem);
  } else if (type == '#' || type == 'F' || type == 'f') {
    t.stem = NormaliseId(identifier).substr(1);  // directory/*.ext
    const std::size_t dot = t.stem.rfind('.');
    const std::size_t slash = t.stem.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return t;
    t.packable = true;
    t.msgdir = true;
    t.extension = t.stem.substr(dot + 1);
    t.stem = DirectoryOf(t.stem);
  }
  return t;
}

// The first problem that the format's check finds; empty for a sound base.
// The base is opened with share and closed again.
std::string FirstProblem(std::string_view identifier, std::uint16_t share) {
  OpenFailure failure = OpenFailure::kNone;
  std::unique_ptr<MsgBase> base = OpenBase(identifier, share, BaseAccess::kReadOnly, &failure);
  if (base == nullptr) {
    return failure == OpenFailure::kLocked ? "locked" : "the base cannot be opened";
  }
  BaseProblems problems(1);
  if (!base->Check(problems)) return "the format has no check";
  if (problems.empty()) return {};
  return problems.front().location + ": " + problems.front().text;
}

// A message directory has nothing to pack (a deleted message is a removed
// file); with renumber its files are numbered 1..n (msgdir_pack.h).
PackResult RenumberDirectory(const PackTarget& t, bool dryRun, bool renumber) {
  PackResult result;
  const MsgDirRenumberResult r = RenumberMsgDir(t.stem, t.extension, !renumber || dryRun);
  result.messages = r.highest;
  result.live = r.files;
  result.bytesBefore = r.bytes;
  result.bytesAfter = r.bytes;
  result.renumbered = renumber ? r.moved : 0;
  result.relinked = renumber ? r.relinked : 0;
  result.nothingToPack = !renumber;
  result.detail = r.detail;
  result.outcome = r.ok       ? PackOutcome::kDone
                   : r.locked ? PackOutcome::kLocked
                              : PackOutcome::kFailed;
  return result;
}

// A message directory's repair (msgdir_repair.h) as a PackResult.
PackResult RepairDirectory(std::string_view identifier) {
  PackResult result;
  const MsgDirRepairResult r = RepairMsgDir(NormaliseId(identifier).substr(1));
  result.outcome = r.ok       ? PackOutcome::kDone
                   : r.locked ? PackOutcome::kLocked
                              : PackOutcome::kFailed;
  result.messages = r.highest;
  result.live = r.kept;
  result.detail = r.detail;
  for (const MsgDirRepairMove& m : r.moves) {
    result.repairMoves.push_back(
        m.setAside ? m.from + " set aside as " + m.to + ": " + m.why
                   : m.from + " is message " + std::to_string(MsgDirBase::NumberOfFileName(m.to)) +
                         " now: " + m.why);
  }
  return result;
}

// Holds off our own writers for as long as it lives: the exclusive flock()
// lock that a base opened for writing holds on its lock file (the .jhr or
// .sqd) while it is open, waited for up to kWriteOpenWaitMs. A writer that
// has the base open would otherwise go on writing into the files that a
// pack or repair replaces, and its messages would be lost with them; one
// that opens the base meanwhile waits, and then finds the new files.
class OurWritersHeldOff {
 public:
  // A lock file that is not there, or not a regular file, is no file of
  // ours that a writer could have open: held() is true and the work goes
  // on to find the base missing or damaged.
  explicit OurWritersHeldOff(const std::string& lockFile) {
    fd_ = open(lockFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      held_ = true;
      return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteOpenWaitMs);
    while (!held_) {
      held_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
      if (held_ || (errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~OurWritersHeldOff() {
    if (fd_ >= 0) close(fd_);  // also lets the lock go
  }
  OurWritersHeldOff(const OurWritersHeldOff&) = delete;
  OurWritersHeldOff& operator=(const OurWritersHeldOff&) = delete;

  [[nodiscard]] bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

PackPending FindPendingPack(std::string_view identifier) {
  const PackTarget t = TargetOf(identifier);
  if (!t.packable) return PackPending::kNone;
  switch (t.msgdir ? FindMsgDirRenumberLeftover(t.stem) : FindPackLeftover(t.stem, t.files)) {
    case PackLeftover::kNone:
      return PackPending::kNone;
    case PackLeftover::kInterrupted:
      return PackPending::kInterrupted;
    case PackLeftover::kTemporary:
      return PackPending::kTemporary;
  }
  return PackPending::kNone;
}

PackOutcome RecoverInterruptedPack(std::string_view identifier) {
  const PackTarget t = TargetOf(identifier);
  if (!t.packable) return PackOutcome::kUnsupported;
  if (t.msgdir) return RecoverMsgDirRenumber(t.stem) ? PackOutcome::kDone : PackOutcome::kFailed;
  if (FindPackLeftover(t.stem, t.files) == PackLeftover::kNone) return PackOutcome::kDone;
  const int fd = open(t.lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return PackOutcome::kFailed;
  PackOutcome outcome = PackOutcome::kLocked;
  {
    WriterLock lock;
    if (lock.Acquire(fd, kWriterLockWaitMs)) {
      outcome = RecoverPack(t.stem, t.files) ? PackOutcome::kDone : PackOutcome::kFailed;
    }
  }
  close(fd);
  return outcome;
}

PackResult PackBase(std::string_view identifier, bool dryRun, bool renumber) {
  PackResult result;
  const PackTarget t = TargetOf(identifier);
  if (!t.packable) {
    result.outcome = PackOutcome::kUnsupported;
    return result;
  }
  // A pack waits for our writers first, and then checks the base without a
  // lock of its own: none of our writers can be at work while it holds
  // theirs off.
  std::optional<OurWritersHeldOff> writers;
  if (!dryRun && !t.msgdir) {
    writers.emplace(t.lockFile);
    if (!writers->held()) {
      result.outcome = PackOutcome::kLocked;
      return result;
    }
  }
  if (!dryRun) {
    const PackOutcome recovered = RecoverInterruptedPack(identifier);
    if (recovered != PackOutcome::kDone) {
      result.outcome = recovered;
      result.detail = "an interrupted pack could not be finished";
      return result;
    }
  } else if (FindPendingPack(identifier) == PackPending::kInterrupted) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "an interrupted pack must be finished first";
    return result;
  }
  const std::string problem = FirstProblem(identifier, writers ? kDenyNone : kDenyWrite);
  if (problem == "locked") {
    result.outcome = PackOutcome::kLocked;
    return result;
  }
  if (!problem.empty()) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = problem;
    return result;
  }
  if (t.msgdir) return RenumberDirectory(t, dryRun, renumber);
  return t.jam ? PackJamBase(t.stem, dryRun) : PackSquishBase(t.stem, dryRun);
}

PackResult RepairBase(std::string_view identifier) {
  PackResult result;
  const PackTarget t = TargetOf(identifier);
  if (!t.packable) {
    result.outcome = PackOutcome::kUnsupported;
    return result;
  }
  if (t.msgdir) return RepairDirectory(identifier);
  if (FindPackLeftover(t.stem, t.files) != PackLeftover::kNone) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "an interrupted pack must be finished first";
    return result;
  }
  const OurWritersHeldOff writers(t.lockFile);
  if (!writers.held()) {
    result.outcome = PackOutcome::kLocked;
    return result;
  }
  return t.jam ? RepairJamBase(t.stem) : RepairSquishBase(t.stem);
}

}  // namespace quib
