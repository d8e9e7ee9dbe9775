// SquishBase::Open and SquishBase::Create: the files of a base, whoever
// else opens or makes them at the same moment.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/platform/utils.h"

namespace quib {
namespace {

// How often Open starts again when the data file it waited for lost its name
// meanwhile (a creation that failed removed it).
constexpr int kOpenTries = 4;

// True when the sharing value makes a writer's open take an exclusive flock
// lock (stream.h).
bool LocksExclusively(std::uint16_t share) {
  return share == kDenyAll || share == kDenyRead || share == kDenyWrite;
}

// Takes the exclusive flock lock on fd, asking again every few milliseconds
// until waitMs have passed while another open file holds a lock on it.
bool LockWithin(int fd, std::int32_t waitMs) {
  constexpr auto kRetry = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

// A new file at path for reading and writing that no other file was before:
// never an existing file, never through a symbolic link. -1 with errno set
// when it cannot be made (EEXIST: something is there).
int CreateExclusive(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// True when path still names the file open as fd.
bool NamesFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  return stat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// True when Create may make a base whose index file is at path: there is
// none, or an empty regular file that a creation which did not finish left.
bool IndexCreatable(const std::string& path) {
  if (!PathPresent(path)) {
    return true;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

std::uint8_t SquishBase::Open(std::string_view path, std::uint16_t shareMode) {
  name.reset();
  MsgBase::Open(path, shareMode);
  CloseFiles();
  if (name == nullptr) {
    return kStatusFailed;
  }
  const std::string data = DataPath(path);
  const std::string index = IndexPath(path);
  for (int tries = 0; tries < kOpenTries; ++tries) {
    switch (OpenFiles(data, index, shareMode)) {
      case Opened::kOpen:
        return kStatusOk;
      case Opened::kFailed:
        return Fail();
      case Opened::kGone:
        break;
    }
  }
  return Fail();
}

SquishBase::Opened SquishBase::OpenFiles(const std::string& data, const std::string& index,
                                         std::uint16_t shareMode) {
  CloseFiles();
  if (!PathPresent(data) && !PathPresent(index)) {
    openErrno = ENOENT;
    return Opened::kFailed;
  }
  // Only regular files: opening a FIFO for reading would block.
  if (!FileExists(data) || (PathPresent(index) && !FileExists(index))) {
    return Opened::kFailed;
  }
  const std::uint16_t mode = readOnly ? kOpenRead : kOpenReadWrite;
  const std::int32_t waitMs = readOnly ? kReadLockWaitMs : kWriteOpenWaitMs;
  stream = OpenFileStream(data, mode, shareMode, waitMs);
  if (!stream->ok()) {
    openErrno = stream->errorInfo();
    return Opened::kFailed;
  }
  // A creation that failed removes its files while others wait for their
  // lock: what they then hold has no name any more.
  if (!NamesFile(data, DataFile()->fd())) {
    return Opened::kGone;
  }
  // A data file of 0 bytes is a base whose creation did not finish: a
  // writer finishes it under the lock, a reader sees no messages.
  const bool unfinished = stream->GetSize() == 0;
  if (unfinished && !readOnly) {
    bool madeIndex = false;
    if (!Complete(index, shareMode, madeIndex)) {
      if (madeIndex) {
        EraseFile(index);
      }
      return Opened::kFailed;
    }
  } else if (!unfinished || PathPresent(index)) {
    indexStream = OpenFileStream(index, mode, shareMode, waitMs);
    if (!indexStream->ok()) {
      openErrno = indexStream->errorInfo();
      return Opened::kFailed;
    }
  }
  if (unfinished && readOnly) {
    baseHeader = SquishBaseHeader{};
    ApplyHeaderDefaults();
  } else {
    std::array<std::byte, SquishBaseHeader::kSize> raw{};
    stream->Seek(0);
    stream->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
    if (!stream->ok()) {
      return Opened::kFailed;
    }
    baseHeader.Decode(raw.data());
  }
  if (readOnly) {
    // The lock served to wait out a writer; holding it would stop the next
    // one. Reads check what they read instead (ReadMsg).
    DataFile()->Unlock();
    if (indexStream != nullptr) {
      indexStream->Unlock();
    }
  }
  seen_ = {};
  state = kBaseOpen;
  Recount();
  return Opened::kOpen;
}

bool SquishBase::Complete(const std::string& index, std::uint16_t shareMode, bool& madeIndex) {
  madeIndex = false;
  const int fd = CreateExclusive(index);
  if (fd >= 0) {
    madeIndex = true;
    indexStream = std::make_unique<FileStream>(fd);
    if (indexStream->ok() && LocksExclusively(shareMode) && !LockWithin(fd, kWriteOpenWaitMs)) {
      openErrno = EWOULDBLOCK;
      return false;
    }
  } else if (errno == EEXIST) {
    indexStream = OpenFileStream(index, kOpenReadWrite, shareMode, kWriteOpenWaitMs);
  } else {
    openErrno = errno;
    return false;
  }
  if (!indexStream->ok()) {
    openErrno = indexStream->errorInfo();
    return false;
  }
  // An index that holds records without a data file is not an unfinished
  // base: it is left as it is.
  if (indexStream->GetSize() != 0) {
    return false;
  }
  if (!lock_.Acquire(DataFile()->fd(), lockWaitMs)) {
    openErrno = EWOULDBLOCK;
    return false;
  }
  baseHeader = SquishBaseHeader{};
  ApplyHeaderDefaults();
  baseHeader.beginFrame = SquishBaseHeader::kSize;
  baseHeader.lastFrame = 0;
  baseHeader.highWater = 1;
  baseHeader.nextUid = 2;
  WriteBaseHeader(baseHeader);
  stream->Flush();
  const bool written = stream->ok() && stream->GetSize() == SquishBaseHeader::kSize;
  if (!written) {
    // Back to 0 bytes: an unfinished base, not a damaged one.
    stream->Reset();
    stream->Seek(0);
    stream->Truncate();
    stream->Flush();
  }
  lock_.Release();
  return written;
}

std::uint8_t SquishBase::Create(std::string_view path, std::uint16_t shareMode) {
  if (readOnly) {
    return kStatusFailed;
  }
  const std::string data = DataPath(path);
  const std::string index = IndexPath(path);
  if (PathPresent(data) || !IndexCreatable(index)) {
    openErrno = EEXIST;
    return kStatusFailed;
  }
  name.reset();
  MsgBase::Create(path, shareMode);
  CloseFiles();
  if (name == nullptr) {
    return kStatusFailed;
  }
  const int fd = CreateExclusive(data);
  if (fd < 0) {
    // EEXIST: another program made it first.
    openErrno = errno;
    return Fail();
  }
  // Between the open and the lock another of our writers may have opened
  // the new file and found it empty: once it holds the lock the file is
  // that writer's to finish, and this one opens the base it made.
  if (LocksExclusively(shareMode) && !LockWithin(fd, kWriteOpenWaitMs)) {
    ::close(fd);
    openErrno = EWOULDBLOCK;
    return Fail();
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size != 0 || !NamesFile(data, fd)) {
    ::close(fd);
    openErrno = EEXIST;
    return Fail();
  }
  stream = std::make_unique<FileStream>(fd);
  bool madeIndex = false;
  if (!stream->ok() || !Complete(index, shareMode, madeIndex)) {
    if (openErrno == 0) {
      openErrno = stream->ok() ? EIO : stream->errorInfo();
    }
    // Only the files made here go, while their lock still keeps our other
    // programs waiting; they find the name gone and start again.
    if (madeIndex) {
      EraseFile(index);
    }
    EraseFile(data);
    return Fail();
  }
  seen_ = {};
  state = kBaseOpen;
  count = 0;
  return kStatusOk;
}

}  // namespace quib
