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
#ifndef KIP_MSGBASE_WRITER_LOCK_H_
#define KIP_MSGBASE_WRITER_LOCK_H_

#include <cstdint>

namespace quib {

// Holds the write lock on byte 0 of an open file from construction to
// destruction.
class WriterLock {
 public:
  // Asks for the lock on fd (open for writing; borrowed, and it must stay
  // open while the lock is held). While another process holds a lock on
  // that byte, asks again every few milliseconds until waitMs have passed
  // (0: one try). held() tells the outcome; errno-style details are not
  // kept.
  WriterLock(int fd, std::int32_t waitMs);
  // Releases the lock when it is held.
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  [[nodiscard]] bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace quib

#endif  // KIP_MSGBASE_WRITER_LOCK_H_
