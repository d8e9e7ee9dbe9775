/*
 * Takes, drops and probes an fcntl() write lock on byte 0 of an open file. Acquire releases any
 * held lock, then repeats a non-blocking F_SETLK every 20 ms while another process holds a
 * conflicting lock, until its deadline passes. Release unlocks the stored descriptor, and
 * LockedByOtherProcess asks with F_GETLK without taking anything.
 */
#include "msgbase/platform/writer_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace quib {
namespace {

// F_SETLK on byte 0 with the given lock type; the errno value, 0 on success.
int SetFirstByteLock(int fd, short type) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 1;
  // EINTR only means a signal arrived, so the call is repeated; any other error goes back to the
  // caller.
  while (fcntl(fd, F_SETLK, &region) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

WriterLock::WriterLock(int fd, std::int32_t waitMs) {
  Acquire(fd, waitMs);
}

WriterLock::~WriterLock() {
  Release();
}

bool WriterLock::Acquire(int fd, std::int32_t waitMs) {
  Release();
  if (fd < 0) {
    return false;
  }
  constexpr auto kRetry = std::chrono::milliseconds(20);
  // With waitMs 0 the deadline has already passed, so a conflicting lock fails after one try.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int error = SetFirstByteLock(fd, F_WRLCK);
    if (error == 0) {
      fd_ = fd;
      return true;
    }
    // Only a lock held elsewhere is worth waiting for.
    if ((error != EACCES && error != EAGAIN) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

void WriterLock::Release() {
  if (fd_ >= 0) {
    SetFirstByteLock(fd_, F_UNLCK);
    fd_ = -1;
  }
}

bool LockedByOtherProcess(int fd) {
  if (fd < 0) {
    return false;
  }
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 1;
  while (fcntl(fd, F_GETLK, &region) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  // F_GETLK sets l_type to F_UNLCK when no lock of another process would block a write lock; a
  // failing call also gives false.
  return region.l_type != F_UNLCK;
}

}  // namespace quib
