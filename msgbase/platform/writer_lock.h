// The lock that FidoNet software on Unix takes while it changes a JAM or
// Squish base: an fcntl() write lock on the first byte of the base's header
// or data file (the .jhr or .sqd). flock() locks, which the sharing values of
// the file streams become, do not see it, and it does not see them.
//
// fcntl() locks belong to a process, not to a descriptor: a second lock taken
// by the same process on the same byte succeeds at once, and closing any
// descriptor of the file in this process releases the lock. A base therefore
// keeps one descriptor per file and holds the lock only while it changes the
// files.
#ifndef KIP_MSGBASE_PLATFORM_WRITER_LOCK_H_
#define KIP_MSGBASE_PLATFORM_WRITER_LOCK_H_

#include <cstdint>

namespace quib {

// How long a writer asks for another program's lock before it gives up.
inline constexpr std::int32_t kWriterLockWaitMs = 10000;

// The write lock on byte 0 of an open file, held from Acquire (or the
// constructor that takes a file) to Release or destruction.
class WriterLock final {
 public:
  WriterLock() = default;
  // Acquire(fd, waitMs).
  WriterLock(int fd, std::int32_t waitMs);
  // Releases the lock when it is held.
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Asks for the lock on fd (open for writing; borrowed, and it must stay
  // open while the lock is held), after releasing one held before. While
  // another process holds a lock on that byte, asks again every few
  // milliseconds until waitMs have passed (0: one try). True when the lock
  // is held; errno-style details are not kept.
  bool Acquire(int fd, std::int32_t waitMs);
  // Releases the lock; nothing when none is held.
  void Release();

  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // the locked file while the lock is held
};

// True when another process holds a lock on byte 0 of fd (open; borrowed)
// that a write lock would conflict with. Locks of this process do not count.
bool LockedByOtherProcess(int fd);

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_WRITER_LOCK_H_
