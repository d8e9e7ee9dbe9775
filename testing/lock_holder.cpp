#include "testing/lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quib::testing {
namespace {

// The child's part; only async-signal-safe calls, as the parent may have
// threads. Writes one byte to report when the lock is held, then waits for
// the release pipe to close (or holdMs to pass) and ends.
[[noreturn]] void HoldLock(const char* path, int report, int release, std::int32_t holdMs) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 1;
  const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0 ? '1' : '0';
  if (::write(report, &ok, 1) != 1 || ok != '1') {
    _exit(1);
  }
  struct pollfd wait {};
  wait.fd = release;
  wait.events = POLLIN;
  while (::poll(&wait, 1, holdMs) < 0 && errno == EINTR) {
  }
  _exit(0);  // ending the process releases the lock
}

// Closes every descriptor from 3 up except a and b: a child that kept the
// release pipe of another holder open would keep that holder's child
// waiting for ever.
void CloseAllBut(int a, int b) {
  const unsigned low = static_cast<unsigned>(a < b ? a : b);
  const unsigned high = static_cast<unsigned>(a < b ? b : a);
  if (low > 3) ::close_range(3, low - 1, 0);
  if (high > low + 1) ::close_range(low + 1, high - 1, 0);
  ::close_range(high + 1, ~0U, 0);
}

}  // namespace

LockHolder::LockHolder(const std::string& path, std::int32_t holdMs) {
  int report[2] = {-1, -1};
  int release[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    CloseAllBut(report[1], release[0]);
    HoldLock(path.c_str(), report[1], release[0], holdMs);
  }
  ::close(report[1]);
  ::close(release[0]);
  release_ = release[1];
  char answer = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &answer, 1);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  held_ = pid_ > 0 && got == 1 && answer == '1';
}

LockHolder::~LockHolder() {
  Release();
}

void LockHolder::Release() {
  if (release_ >= 0) {
    ::close(release_);
    release_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  held_ = false;
}

FlockHolder::FlockHolder(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    Release();
  }
}

FlockHolder::~FlockHolder() {
  Release();
}

void FlockHolder::Release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace quib::testing
