#include "tools/common/list_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>

#include "msgbase/platform/stream.h"
#include "tools/common/origin_list.h"

namespace kip {
namespace {

constexpr std::string_view kTemporaryMark = ".kip-";
constexpr std::string_view kTemporaryLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryRandom = 6;
// Names tried before the directory is taken to refuse new files.
constexpr int kTemporaryTries = 100;
// The hash that keeps a cut list name unique: '~' and eight hex digits.
constexpr std::size_t kHashLength = 9;

// An owned descriptor, closed when it goes away.
class OwnedFd final {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  // Hands the descriptor over; this object no longer closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

enum class Replace {
  kDone,     // the new list is in place
  kNotHere,  // the directory or the owner does not allow it; nothing changed
  kFailed,   // nothing changed
};

std::uint32_t NameHash(std::string_view text) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  return hash;
}

bool IsTemporaryTail(std::string_view tail) {
  if (tail.size() != kTemporaryRandom) return false;
  for (const char c : tail) {
    if (kTemporaryLetters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string_view NameOfPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Fills tail with letters and digits that no other run is likely to pick.
void RandomTail(char* tail) {
  unsigned char bytes[kTemporaryRandom] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::uint64_t mix =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(getpid()) << 32U);
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(mix >> 56U);
    }
  }
  for (std::size_t i = 0; i < kTemporaryRandom; ++i) {
    tail[i] = kTemporaryLetters[bytes[i] % kTemporaryLetters.size()];
  }
}

// Creates a new, empty temporary file for the list named listName in the
// directory dir, like mkostemp: mode 0600, exclusive creation, never through
// a link. Returns its descriptor and sets name, or -1 with errno set.
int MakeTemporary(int dir, std::string_view listName, std::string& name) {
  name = TemporaryPrefix(listName);
  name.append(kTemporaryRandom, 'X');
  char* tail = name.data() + name.size() - kTemporaryRandom;
  for (int i = 0; i < kTemporaryTries; ++i) {
    RandomTail(tail);
    const int fd =
        openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The errors that say this directory or this owner rules out a new file in
// the list's place, while the list itself may still be written.
bool RulesOutReplacing(int error) {
  return error == EACCES || error == EPERM || error == EINVAL;
}

// Writes set to a new temporary file in dir, gives it the old list's owner,
// group and mode, puts it on disk and renames it over listName.
Replace ReplaceList(int dir, std::string_view listName, const struct stat& old,
                    const OriginSet& set) {
  std::string temp;
  const int fd = MakeTemporary(dir, listName, temp);
  if (fd < 0)
    return RulesOutReplacing(errno) || errno == EROFS ? Replace::kNotHere : Replace::kFailed;
  auto drop = [&](Replace result) {
    unlinkat(dir, temp.c_str(), 0);
    return result;
  };
  quib::FileStream out(fd);
  if (!out.ok()) return drop(Replace::kFailed);
  // The owner first: changing it may clear the set-id bits that fchmod sets.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    return drop(RulesOutReplacing(errno) ? Replace::kNotHere : Replace::kFailed);
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return drop(Replace::kFailed);
  WriteOriginLines(set, out);
  if (!out.Sync() || !out.ok()) return drop(Replace::kFailed);
  const std::string name(listName);
  if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    return drop(RulesOutReplacing(errno) ? Replace::kNotHere : Replace::kFailed);
  }
  // The rename is on disk with the directory; when that fails, a complete
  // list is in place either way.
  fsync(dir);
  return Replace::kDone;
}

// Writes set over the open list file fd (taken over) from its start and
// cuts it there. What can be known to fail before the first byte is
// written (the stream's size limit, the file size limit, the free space)
// fails before it.
bool RewriteInPlace(int fd, const OriginSet& set) {
  quib::FileStream out(fd);
  if (!out.ok()) return false;
  const OriginSet::SortedView sorted = set.SortedTexts();
  const std::int64_t bytes = ListBytes(sorted);
  if (bytes > std::numeric_limits<std::int32_t>::max()) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(bytes) > limit.rlim_cur) {
    return false;
  }
  if (bytes > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return false;
  }
  WriteOriginLines(sorted, out);
  out.Truncate();
  return out.Sync() && out.ok();
}

// The list's directory, open for the *at calls and, where it may be read,
// for fsync.
int OpenDirectory(const std::string& path) {
  const std::string dir = ListDirectoryOf(path);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return fd;
  return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::string TemporaryPrefix(std::string_view listName) {
  constexpr std::size_t kRoom = NAME_MAX - 1 - kTemporaryMark.size() - kTemporaryRandom;
  std::string prefix = ".";
  if (listName.size() <= kRoom) {
    prefix += listName;
  } else {
    constexpr char kHex[] = "0123456789abcdef";
    std::uint32_t hash = NameHash(listName);
    prefix += listName.substr(0, kRoom - kHashLength);
    prefix += '~';
    for (int shift = 28; shift >= 0; shift -= 4) {
      prefix += kHex[(hash >> static_cast<unsigned>(shift)) & 0xFU];
    }
  }
  prefix += kTemporaryMark;
  return prefix;
}

void RemoveStaleTemporaries(const std::string& path) {
  const std::string prefix = TemporaryPrefix(NameOfPath(path));
  DIR* dir = opendir(ListDirectoryOf(path).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix) || !IsTemporaryTail(name.substr(prefix.size()))) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

bool StoreList(const ListLock& lock, const OriginSet& set) {
  const OwnedFd dir(OpenDirectory(lock.path()));
  if (dir.get() < 0) return false;
  const std::string name(NameOfPath(lock.path()));
  // Only a list the user may write is stored, and only the locked one.
  OwnedFd writer(openat(dir.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (writer.get() < 0 || fstat(writer.get(), &st) != 0 || !lock.IsLockedFile(st)) return false;
  if (st.st_nlink > 1) return RewriteInPlace(writer.Release(), set);
  switch (ReplaceList(dir.get(), name, st, set)) {
    case Replace::kDone:
      return true;
    case Replace::kFailed:
      return false;
    case Replace::kNotHere:
      break;
  }
  return RewriteInPlace(writer.Release(), set);
}

}  // namespace kip
