// The lock that FidoNet software on Unix takes while it changes a Squish (or
// JAM) base: an fcntl() write lock on the first byte of the base's main file
// (.sqd, .jhr). flock() locks do not see it, and it belongs to the process:
// closing any descriptor of the file in this process releases it.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_BASE_LOCK_H_
#define KIP_MSGBASE_FORMATS_SQUISH_BASE_LOCK_H_

#include <cstdint>

namespace quib {

// How long a writer tries to get another program's base lock before it gives
// up, in milliseconds.
inline constexpr std::int32_t kBaseLockWaitMs = 5000;

class BaseLock final {
 public:
  BaseLock() = default;
  // Releases the lock when it is held.
  ~BaseLock();
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;

  // Takes the write lock on byte 0 of the file open for writing as fd (not
  // owned), trying again every few milliseconds while another process holds
  // it, until waitMs have passed (0: one try). True when the lock is held.
  bool Acquire(int fd, std::int32_t waitMs);
  // Releases the lock; nothing when it is not held.
  void Release();

  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // the locked file, borrowed
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_BASE_LOCK_H_
