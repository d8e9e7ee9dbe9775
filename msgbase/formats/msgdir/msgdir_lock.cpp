#include "msgbase/formats/msgdir/msgdir_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace quib {
namespace {

constexpr std::string_view kTemporaryPrefix = ".quib-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kCreateTries = 100;

// Six random letters and digits: from the system's random source, or, when
// that fails, from the clock and the process id (a taken name only costs
// another try).
std::string RandomLetters() {
  std::array<unsigned char, kRandomLetters> raw{};
  if (getrandom(raw.data(), raw.size(), GRND_NONBLOCK) != static_cast<ssize_t>(raw.size())) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    auto mix = static_cast<unsigned long long>(now.tv_nsec) ^
               (static_cast<unsigned long long>(getpid()) << 20U);
    for (unsigned char& c : raw) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      c = static_cast<unsigned char>(mix >> 56U);
    }
  }
  std::string letters;
  for (const unsigned char c : raw) {
    letters += kLetters[c % kLetters.size()];
  }
  return letters;
}

int OpenNoIntr(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Removes the temporary name in directory when nobody holds its lock and
// the name still names the file that was locked.
bool RemoveIfStale(const std::string& path) {
  const int fd = OpenNoIntr(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool removed = false;
  struct stat held {};
  struct stat named {};
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    removed = unlink(path.c_str()) == 0;
  }
  close(fd);
  return removed;
}

}  // namespace

MsgDirLock::~MsgDirLock() {
  Release();
}

int MsgDirLock::Acquire(std::string_view directory, std::int32_t waitMs) {
  Release();
  const std::string path = directory.empty() ? std::string(".") : std::string(directory);
  const int fd = OpenNoIntr(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  constexpr auto kRetry = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return 0;
    }
    const int error = errno;
    if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return error == EINTR ? EWOULDBLOCK : error;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

void MsgDirLock::Release() {
  if (fd_ >= 0) {
    close(fd_);  // also releases the lock
    fd_ = -1;
  }
}

bool IsMsgDirTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kRandomLetters + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view letters = name.substr(kTemporaryPrefix.size(), kRandomLetters);
  return letters.find_first_not_of(kLetters) == std::string_view::npos;
}

MsgDirTemporary::MsgDirTemporary(const std::string& directory) {
  error_ = EEXIST;
  for (int i = 0; i < kCreateTries; ++i) {
    std::string path =
        directory + std::string(kTemporaryPrefix) + RandomLetters() + std::string(kTemporarySuffix);
    const int fd =
        OpenNoIntr(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      error_ = errno;
      if (error_ == EEXIST) {
        continue;
      }
      return;
    }
    // Between the creation and the lock, a writer that cleans up may have
    // taken the new file for a stale one: it then holds the lock or has
    // removed the name, and the file is left to it.
    struct stat st {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
      close(fd);
      error_ = EEXIST;
      continue;
    }
    fd_ = fd;
    path_ = std::move(path);
    error_ = 0;
    return;
  }
}

MsgDirTemporary::~MsgDirTemporary() {
  if (fd_ < 0) {
    return;
  }
  if (!named_) {
    unlink(path_.c_str());
  }
  close(fd_);
}

int MsgDirTemporary::LinkTo(const std::string& target) {
  if (fd_ < 0 || named_) {
    return EBADF;
  }
  const int error = RenameNoReplace(path_, target);
  named_ = error == 0;
  return error;
}

int MsgDirTemporary::ReplaceTo(const std::string& target) {
  if (fd_ < 0 || named_) {
    return EBADF;
  }
  if (rename(path_.c_str(), target.c_str()) != 0) {
    return errno;
  }
  named_ = true;
  return 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // link() fails on a taken name; a crash between the two calls leaves two
  // names of one file, never a lost one.
  if (link(from.c_str(), to.c_str()) != 0) {
    return errno;
  }
  unlink(from.c_str());
  return 0;
}

std::int32_t RemoveStaleTemporaries(const std::string& directory) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (IsMsgDirTemporaryName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  std::int32_t removed = 0;
  for (const std::string& name : names) {
    if (RemoveIfStale(directory + name)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace quib
