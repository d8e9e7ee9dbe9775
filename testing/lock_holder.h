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

}  // namespace quib::testing

#endif  // KIP_TESTING_LOCK_HOLDER_H_
