// A second process that holds the fcntl() write lock on the first byte of a
// file, the lock that FidoNet programs on Unix take while they change a JAM
// or Squish base. fcntl() locks belong to a process, so the lock of a thread
// of the test itself would never be in the way; a forked child's is.
#ifndef KIP_TESTING_LOCK_HOLDER_H_
#define KIP_TESTING_LOCK_HOLDER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quib::testing {

class LockHolder {
 public:
  // Starts a child that opens path for writing, takes the lock on byte 0 and
  // reports back; the constructor returns once the lock is held (held()
  // true) or the child failed. With holdMs >= 0 the child lets the lock go
  // after that many milliseconds on its own; otherwise it holds it until
  // Release or destruction.
  explicit LockHolder(const std::string& path, std::int32_t holdMs = -1);
  // Releases the lock and waits for the child.
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  [[nodiscard]] bool held() const { return held_; }
  // Lets the child release the lock and end, and waits for it.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closing it tells the child to end
  bool held_ = false;
};

// An exclusive flock() on a file, as a tosser writing a packet or one of our
// writers holds it, taken by the test itself: flock() locks belong to the
// open file, so a child process that opens the file is kept out.
class FlockHolder {
 public:
  // Opens path and takes the lock without waiting (held() tells).
  explicit FlockHolder(const std::string& path);
  // Releases the lock.
  ~FlockHolder();
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;

  [[nodiscard]] bool held() const { return fd_ >= 0; }
  // Lets the lock go; nothing happens when it is not held.
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace quib::testing

#endif  // KIP_TESTING_LOCK_HOLDER_H_
