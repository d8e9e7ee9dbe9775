#include "msgbase/base_pack.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "msgbase/base_format.h"
#include "msgbase/base_name.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/pack_files.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {
namespace {

// The base that identifier names, with the format entries a pack uses.
struct PackTarget {
  const FormatDescriptor* format = nullptr;  // null: not packed here
  BaseName name;
  std::string stem;            // the base path: JAM or Squish stem, or directory
  bool replacesFiles = false;  // the pack writes new files (pack_files.h)
  std::vector<std::string> files;
  std::string lockFile;
};

PackTarget TargetOf(std::string_view identifier) {
  PackTarget t;
  t.name = ResolveBaseName(identifier);
  if (t.name.format == nullptr || t.name.format->pack == nullptr) return t;
  t.format = t.name.format;
  t.stem = t.name.basePath;
  if (t.format->packFiles != nullptr && t.format->lockFile != nullptr) {
    t.replacesFiles = true;
    t.files = t.format->packFiles(t.stem);
    t.lockFile = t.format->lockFile(t.stem);
  }
  return t;
}

// The first problem that the format's check finds; empty for a sound base.
// The base is opened with share and closed again.
std::string FirstProblem(const BaseName& name, std::uint16_t share) {
  OpenFailure failure = OpenFailure::kNone;
  std::unique_ptr<MsgBase> base = OpenBase(name, share, BaseAccess::kReadOnly, &failure);
  if (base == nullptr) {
    return failure == OpenFailure::kLocked ? "locked" : "the base cannot be opened";
  }
  BaseProblems problems(1);
  if (!base->Check(problems)) return "the format has no check";
  if (problems.empty()) return {};
  return problems.front().location + ": " + problems.front().text;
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
  if (t.format == nullptr) return PackPending::kNone;
  PackLeftover leftover = PackLeftover::kNone;
  if (t.replacesFiles) {
    leftover = FindPackLeftover(t.stem, t.files);
  } else if (t.format->findLeftover != nullptr) {
    leftover = t.format->findLeftover(t.stem);
  }
  switch (leftover) {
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
  if (t.format == nullptr) return PackOutcome::kUnsupported;
  if (!t.replacesFiles) {
    if (t.format->recoverLeftover == nullptr) return PackOutcome::kDone;
    return t.format->recoverLeftover(t.stem) ? PackOutcome::kDone : PackOutcome::kFailed;
  }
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
  if (t.format == nullptr) {
    result.outcome = PackOutcome::kUnsupported;
    return result;
  }
  // A pack waits for our writers first, and then checks the base without a
  // lock of its own: none of our writers can be at work while it holds
  // theirs off.
  std::optional<OurWritersHeldOff> writers;
  if (!dryRun && t.replacesFiles) {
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
  const std::string problem = FirstProblem(t.name, writers ? kDenyNone : kDenyWrite);
  if (problem == "locked") {
    result.outcome = PackOutcome::kLocked;
    return result;
  }
  if (!problem.empty()) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = problem;
    return result;
  }
  return t.format->pack(t.stem, dryRun, renumber);
}

PackResult RepairBase(std::string_view identifier) {
  PackResult result;
  const PackTarget t = TargetOf(identifier);
  if (t.format == nullptr || t.format->repair == nullptr) {
    result.outcome = PackOutcome::kUnsupported;
    return result;
  }
  if (!t.replacesFiles) return t.format->repair(t.stem);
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
  return t.format->repair(t.stem);
}

}  // namespace quib
