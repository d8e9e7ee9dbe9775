#include "msgbase/formats/squish/base_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace quib {
namespace {

// F_SETLK of the first byte with the lock type type; 0 or errno.
int SetFirstByteLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_SETLK, &lock) == 0) {
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace

BaseLock::~BaseLock() {
  Release();
}

bool BaseLock::Acquire(int fd, std::int32_t waitMs) {
  Release();
  if (fd < 0) {
    return false;
  }
  constexpr auto kRetry = std::chrono::milliseconds(20);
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

void BaseLock::Release() {
  if (fd_ >= 0) {
    SetFirstByteLock(fd_, F_UNLCK);
    fd_ = -1;
  }
}

}  // namespace quib
