#include "tools/common/list_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace kip {
namespace {

using Clock = std::chrono::steady_clock;

// True when path itself names a regular file (not a link to one).
bool RegularFileAt(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ListLock::ListLock(std::string path) : path_(std::move(path)) {}

ListLock::~ListLock() {
  if (fd_ >= 0 && created_ && !stored_ && PathNamesOpenFile()) unlink(path_.c_str());
  Close();
}

bool ListLock::IsLockedFile(const struct stat& st) const {
  return fd_ >= 0 && st.st_dev == locked_.st_dev && st.st_ino == locked_.st_ino;
}

bool ListLock::PathNamesOpenFile() const {
  struct stat st {};
  return lstat(path_.c_str(), &st) == 0 && IsLockedFile(st);
}

void ListLock::Close() {
  if (fd_ >= 0) close(fd_);  // also releases the lock
  fd_ = -1;
}

ListLock::Open ListLock::OpenOrCreate() {
  created_ = false;
  // Never follows a link and never blocks on a FIFO: what is not a regular
  // file is refused below.
  int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) return Open::kRetry;
    if (fd >= 0) created_ = true;
  }
  if (fd < 0) return Failed(std::strerror(errno));
  if (fstat(fd, &locked_) != 0) {
    const int error = errno;
    close(fd);
    return Failed(std::strerror(error));
  }
  if (!S_ISREG(locked_.st_mode)) {
    close(fd);
    return Failed(S_ISDIR(locked_.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  fd_ = fd;
  return Open::kOpened;
}

ListLock::Open ListLock::Failed(std::string_view why) {
  failure_ = why;
  return Open::kFailed;
}

ListLock::Result ListLock::Acquire(std::chrono::milliseconds bound) {
  Close();
  created_ = foundList_ = stored_ = false;
  failure_.clear();
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    const Open opened = OpenOrCreate();
    if (opened == Open::kFailed) {
      foundList_ = RegularFileAt(path_);
      return Result::kFailed;
    }
    if (opened == Open::kRetry) {
      if (Clock::now() >= deadline) return Result::kBusy;
      continue;
    }
    foundList_ = !created_;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        failure_ = std::strerror(errno);
        // No lock can be had here at all: a list made for it goes again.
        if (created_ && PathNamesOpenFile()) unlink(path_.c_str());
        Close();
        return Result::kFailed;
      }
      if (Clock::now() >= deadline) {
        Close();
        return Result::kBusy;
      }
      std::this_thread::sleep_for(kListLockRetry);
    }
    if (PathNamesOpenFile()) return Result::kLocked;
    // The previous holder renamed a new list over this one or removed it:
    // the lock guards nothing now.
    Close();
    if (Clock::now() >= deadline) return Result::kBusy;
  }
}

}  // namespace kip
