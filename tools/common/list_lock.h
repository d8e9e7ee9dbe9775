// The lock that makes one kip run the only writer of an origin list: an
// exclusive flock() on the list file itself, held from before the list is
// loaded until after it is stored. A store that renames a new file over the
// list leaves the lock on the old file, so a run that waited for it checks,
// once it holds the lock, that the path still names the locked file, and
// starts again when it does not.
#ifndef KIP_TOOLS_COMMON_LIST_LOCK_H_
#define KIP_TOOLS_COMMON_LIST_LOCK_H_

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kip {

// How long a run waits for another run's lock on its list before it gives
// up, and the pause between two tries.
inline constexpr std::chrono::milliseconds kListLockWait{10'000};
inline constexpr std::chrono::milliseconds kListLockRetry{50};

class ListLock final {
 public:
  enum class Result {
    kLocked,  // the lock is held; fd() is the list, open for reading
    kBusy,    // another holder kept the lock for the whole wait
    kFailed,  // the list can neither be opened nor created as a regular file
  };

  // path names the list file itself (ResolveListPath has followed any link);
  // nothing is opened yet.
  explicit ListLock(std::string path);
  // Releases the lock. A list file that Acquire created is removed first,
  // unless MarkStored was called, so that a failed run leaves no empty list
  // behind.
  ~ListLock();
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

  // Opens the list read-only, creating an empty one when there is none, and
  // takes the exclusive lock, trying again every kListLockRetry for at most
  // bound. A path that is a symbolic link (a loop, or a link made after the
  // path was resolved) is kFailed.
  Result Acquire(std::chrono::milliseconds bound = kListLockWait);

  [[nodiscard]] const std::string& path() const { return path_; }
  // The locked list, open read-only; -1 unless Acquire gave kLocked.
  [[nodiscard]] int fd() const { return fd_; }
  // True when Acquire created the list file (it is then empty and counts
  // as no list at all).
  [[nodiscard]] bool created() const { return created_; }
  // True when a regular file was at the path that this run did not create:
  // after kLocked the list to load, after kBusy or kFailed the list that
  // could not be loaded.
  [[nodiscard]] bool foundList() const { return foundList_; }
  // True when st describes the locked file.
  [[nodiscard]] bool IsLockedFile(const struct stat& st) const;

  // Why Acquire gave kFailed, in the system's words ("No such file or
  // directory", "not a regular file"); empty otherwise.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // The list now holds what the run stored: it stays even when Acquire
  // created it.
  void MarkStored() { stored_ = true; }

 private:
  enum class Open { kOpened, kRetry, kFailed };
  // Opens the list, or creates it; kRetry when it appeared or vanished
  // between the two attempts.
  Open OpenOrCreate();
  // Records why as the failure and gives kFailed.
  Open Failed(std::string_view why);
  // True when the path names the open file fd_.
  [[nodiscard]] bool PathNamesOpenFile() const;
  void Close();

  std::string path_;
  int fd_ = -1;
  struct stat locked_ {};  // the open file, valid while fd_ >= 0
  std::string failure_;
  bool created_ = false;
  bool foundList_ = false;
  bool stored_ = false;
};

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_LIST_LOCK_H_
