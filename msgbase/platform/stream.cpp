/*
 * Implements the stream contract for files and for memory. FileStream turns a DOS-style mode word
 * and sharing value into open() flags and a flock() lock that does not wait, and accepts only
 * regular files. It then serves reads and writes through one buffer window [bufStart_, bufStart_ +
 * bufFill_) that is an exact copy of the file there, with a dirty range [dirtyFrom_, dirtyTo_) of
 * bytes not yet written. FlushWrite must run before the window moves, before a direct pread or
 * pwrite, and before ftruncate or fsync. MemoryStream keeps its bytes in one vector grown in whole
 * blocks and zeroes every byte that becomes part of the stream. Stream::CopyFrom links any two
 * streams through their virtual Read and Write.
 */
#include "msgbase/platform/stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace quib {
namespace {

// Largest size and end position a stream may reach, so that every position fits the signed 32-bit
// results of GetPos and GetSize; 64-bit values are checked against it before narrowing.
constexpr std::int64_t kMaxStreamSize = std::numeric_limits<std::int32_t>::max();

// Parts of a DOS open mode word.
constexpr std::uint16_t kFunctionMask = 0xFF00;
constexpr std::uint16_t kFunctionOpen = 0x3D00;
constexpr std::uint16_t kFunctionCreate = 0x3C00;
constexpr std::uint16_t kAccessMask = 0x07;
constexpr std::uint16_t kAccessRead = 0;
constexpr std::uint16_t kAccessWrite = 1;
constexpr std::uint16_t kAccessReadWrite = 2;
constexpr std::uint16_t kShareMask = 0x70;

// The flock() operation for a sharing value, 0 for none, -1 for a value that
// names no sharing mode.
int LockFor(std::uint16_t share, bool writable) {
  switch (share) {
    case kNoShareMode:
    case 0:
    case kDenyNone:
      return 0;
    case kDenyAll:
    case kDenyRead:
      return LOCK_EX;
    case kDenyWrite:
      // A read-only stream takes a shared lock, so several readers coexist while an opener asking
      // for an exclusive lock is refused.
      return writable ? LOCK_EX : LOCK_SH;
    default:
      // Open turns this into kStInitError with EINVAL before any file is touched.
      return -1;
  }
}

// 0 for a regular file; otherwise the error that refuses it: EISDIR for a
// directory, ENXIO for anything else (a FIFO, socket or device), which the
// stream's positioned reads and writes cannot serve as a file.
int NotARegularFile(const struct stat& st) {
  if (S_ISREG(st.st_mode)) {
    return 0;
  }
  return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
}

// pread/pwrite until done; false with errno set on failure. A read that meets
// the end of the file returns the bytes it got in *done.
bool ReadAt(int fd, std::byte* to, std::int64_t count, std::int64_t at, std::int64_t* done) {
  *done = 0;
  // EINTR is retried; a return of 0 is the end of the file and leaves *done short, which the
  // caller must check.
  while (*done < count) {
    const ssize_t n = pread(fd, to + *done, static_cast<std::size_t>(count - *done), at + *done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      break;
    }
    *done += n;
  }
  return true;
}

bool WriteAt(int fd, const std::byte* from, std::int64_t count, std::int64_t at) {
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, from + done, static_cast<std::size_t>(count - done), at + done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A write that makes no progress would loop forever, so it is reported as EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Stream

void Stream::CopyFrom(Stream& source, std::int32_t count) {
  if (count <= 0) {
    return;
  }
  // A memory source is written straight from its bytes.
  if (auto* memory = dynamic_cast<MemoryStream*>(&source);
      memory != nullptr && &source != this && memory->ok() &&
      count <= memory->size() - memory->GetPos()) {
    // Taken only for a different MemoryStream in good status with at least count bytes after its
    // position, so no short read can occur; the source position then moves past the copied bytes.
    Write(memory->data() + memory->GetPos(), count);
    memory->Seek(memory->GetPos() + count);
    return;
  }
  // Other sources are copied in 4096-byte chunks: a count of 10000 goes as 4096, 4096 and 1808.
  std::array<std::byte, 4096> chunk{};
  while (count > 0) {
    const auto n = std::min<std::int32_t>(count, static_cast<std::int32_t>(chunk.size()));
    source.Read(chunk.data(), n);
    // A failing source stops the copy: chunks already written stay, the zero-filled failed chunk
    // is not written, and the source's status becomes this stream's first error.
    if (!source.ok()) {
      SetError(source.status(), source.errorInfo());
      return;
    }
    Write(chunk.data(), n);
    count -= n;
  }
}

// ------------------------------------------------------------ FileStream

FileStream::FileStream(std::string_view path, std::uint16_t mode) {
  // Splits the sharing bits off the mode word; Open joins them again.
  Open(path, static_cast<std::uint16_t>(mode & ~kShareMask),
       static_cast<std::uint16_t>(mode & kShareMask));
}

FileStream::FileStream(std::string_view path, std::uint16_t mode, std::uint16_t share) {
  Open(path, mode, share);
}

void FileStream::Open(std::string_view path, std::uint16_t mode, std::uint16_t share) {
  if (share != kNoShareMode) {
    // Sharing bits left in mode join the given value: share kDenyNone with kDenyAll in mode makes
    // 0x50, which LockFor rejects. With kNoShareMode they are dropped and no lock is taken.
    share = static_cast<std::uint16_t>(share | (mode & kShareMask));
  }
  mode = static_cast<std::uint16_t>(mode & ~kShareMask);

  // Non-blocking for the open alone: a FIFO opened for reading would wait
  // for a writer, and a device may wait for its hardware.
  int flags = O_CLOEXEC | O_NONBLOCK;
  const std::uint16_t function = mode & kFunctionMask;
  const std::uint16_t access = mode & kAccessMask;
  if (function == kFunctionCreate) {
    // Created or emptied for reading and writing. Emptying waits until the
    // lock is held, so that a file in use elsewhere is left intact.
    flags |= O_RDWR | O_CREAT;
    readable_ = writable_ = true;
  } else if (function == kFunctionOpen && access == kAccessRead) {
    flags |= O_RDONLY;
    readable_ = true;
  } else if (function == kFunctionOpen && access == kAccessWrite) {
    flags |= O_WRONLY;
    writable_ = true;
  } else if (function == kFunctionOpen && access == kAccessReadWrite) {
    flags |= O_RDWR;
    readable_ = writable_ = true;
  } else {
    // Any other function or access value, such as an access of 3, fails here without opening
    // anything.
    SetError(kStInitError, EINVAL);
    return;
  }
  // Computed before the open so that an invalid sharing value fails without creating a file.
  const int lock = LockFor(share, writable_);
  if (lock < 0) {
    SetError(kStInitError, EINVAL);
    return;
  }
  // A name with a NUL inside would open a different, shorter name.
  if (path.find('\0') != std::string_view::npos) {
    SetError(kStInitError, EINVAL);
    return;
  }
  const std::string name(path);

  int fd = -1;
  do {
    fd = ::open(name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetError(kStInitError, errno);
    return;
  }
  // Every failure after the open closes the descriptor, so fd_ stays -1 and the destructor does
  // nothing.
  auto fail = [&](int error) {
    ::close(fd);
    SetError(kStInitError, error);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    fail(errno);
    return;
  }
  if (const int error = NotARegularFile(st); error != 0) {
    fail(error);
    return;
  }
  // Blocking mode is restored so that later pread and pwrite wait normally.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    fail(errno);
    return;
  }
  // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK, the only error OpenFileStream
  // retries.
  if (lock != 0 && flock(fd, lock | LOCK_NB) != 0) {
    fail(errno);
    return;
  }
  // Emptying comes only after the lock and the regular-file check; st_size is reset so Adopt
  // records size 0.
  if (function == kFunctionCreate && st.st_size != 0) {
    if (ftruncate(fd, 0) != 0) {
      fail(errno);
      return;
    }
    st.st_size = 0;
  }
  Adopt(fd, st);
}

FileStream::FileStream(int fd) {
  if (fd < 0) {
    SetError(kStInitError, EBADF);
    return;
  }
  auto fail = [&](int error) {
    ::close(fd);
    SetError(kStInitError, error);
  };
  const int flags = fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags < 0 || fstat(fd, &st) != 0) {
    fail(errno);
    return;
  }
  if (const int error = NotARegularFile(st); error != 0) {
    fail(error);
    return;
  }
  // Access comes from the descriptor's own flags: with O_WRONLY reads fail with EBADF.
  const int access = flags & O_ACCMODE;
  readable_ = access == O_RDONLY || access == O_RDWR;
  writable_ = access == O_WRONLY || access == O_RDWR;
  Adopt(fd, st);
}

void FileStream::Adopt(int fd, const struct stat& st) {
  // Checked after any lock or emptying; a file too large is closed here and fd_ stays -1.
  if (st.st_size > kMaxStreamSize) {
    ::close(fd);
    SetError(kStInitError, EOVERFLOW);
    return;
  }
  fd_ = fd;
  size_ = st.st_size;
  // The buffer is allocated only on success; a failed stream never reaches the buffer code,
  // because Read and Write return early on a set status.
  buf_.resize(kBufferSize);
}

std::unique_ptr<FileStream> OpenFileStream(std::string_view path, std::uint16_t mode,
                                           std::uint16_t share, std::int32_t waitMs) {
  constexpr auto kRetry = std::chrono::milliseconds(20);
  // A waitMs of 0 or less puts the deadline at or before the first check, so exactly one attempt
  // is made.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto file = std::make_unique<FileStream>(path, mode, share);
    // Returns on success, on any error other than a held lock, or once the deadline has passed;
    // otherwise the failed stream is destroyed and a new one is built after 20 ms.
    if (file->ok() || file->errorInfo() != EWOULDBLOCK ||
        std::chrono::steady_clock::now() >= deadline) {
      return file;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

void FileStream::Unlock() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
  }
}

FileStream::~FileStream() {
  if (fd_ < 0) {
    return;
  }
  // A failure here is recorded only in the status of a stream being destroyed; callers who must
  // know call Flush or Sync first.
  FlushWrite();
  ::close(fd_);  // also releases the lock
}

std::int32_t FileStream::GetPos() {
  return static_cast<std::int32_t>(pos_);
}

std::int32_t FileStream::GetSize() {
  return static_cast<std::int32_t>(size_);
}

void FileStream::Seek(std::int32_t pos) {
  // Positions beyond the end are accepted; reads there fail and writes fill the gap.
  pos_ = std::max<std::int32_t>(pos, 0);
}

void FileStream::SetBufferSize(std::int32_t bytes) {
  // Requests below kBufferSize are raised to it: 1000 gives 4096.
  const auto size = static_cast<std::size_t>(std::max(bytes, kBufferSize));
  // A failed flush leaves the buffer as it was.
  if (size == buf_.size() || !FlushWrite()) {
    return;
  }
  if (size < buf_.size()) {
    // Shrinking drops the window, whose filled bytes may not fit; growing keeps it, as its offsets
    // stay valid.
    bufStart_ = 0;
    bufFill_ = 0;
    buf_.resize(size);
    buf_.shrink_to_fit();
    return;
  }
  buf_.resize(size);
}

bool FileStream::FlushWrite() {
  if (dirtyFrom_ >= dirtyTo_) {
    return true;
  }
  const bool written =
      WriteAt(fd_, buf_.data() + dirtyFrom_, dirtyTo_ - dirtyFrom_, bufStart_ + dirtyFrom_);
  // The range is cleared even on failure, so the same bytes are not written again.
  dirtyFrom_ = dirtyTo_ = 0;
  if (!written) {
    // The bytes are lost; the window no longer matches the file.
    bufFill_ = 0;
    SetError(kStError, errno);
  }
  return written;
}

bool FileStream::FillBuffer() {
  if (!FlushWrite()) {
    return false;
  }
  // Flushed first because the window moves to pos_; at the end of the file bufFill_ ends below
  // bufferSize(), or at 0 past it.
  bufStart_ = pos_;
  bufFill_ = 0;
  std::int64_t got = 0;
  ++fileReads_;
  if (!ReadAt(fd_, buf_.data(), bufferSize(), pos_, &got)) {
    SetError(kStError, errno);
    return false;
  }
  bufFill_ = static_cast<std::int32_t>(got);
  return true;
}

void FileStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) {
    return;
  }
  auto* out = static_cast<std::byte*>(buffer);
  if (!ok()) {
    std::memset(out, 0, static_cast<std::size_t>(count));
    return;
  }
  if (!readable_) {
    std::memset(out, 0, static_cast<std::size_t>(count));
    SetError(kStError, EBADF);
    return;
  }
  // size_ includes buffered bytes. Example: size 100, position 90 and count 20 give 20 zero bytes,
  // position 100 and kStReadError with info 0.
  if (count > size_ - pos_) {
    std::memset(out, 0, static_cast<std::size_t>(count));
    pos_ = std::max(pos_, size_);
    SetError(kStReadError, 0);
    return;
  }
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t left = count - done;
    if (!InWindow()) {
      // A read of at least the buffer size skips the window, so a scan does not copy its bytes
      // twice.
      if (left >= bufferSize()) {
        // A large read goes straight to the caller; the buffer's changes
        // are written first so that the file is current.
        std::int64_t got = 0;
        ++fileReads_;
        // Flushing first lets pread see buffered changes. Fewer bytes than size_ promised means
        // the file shrank elsewhere, giving kStReadError.
        if (!FlushWrite() || !ReadAt(fd_, out + done, left, pos_, &got) || got != left) {
          if (ok()) {
            SetError(got != left ? kStReadError : kStError, got != left ? 0 : errno);
          }
          std::memset(out, 0, static_cast<std::size_t>(count));
          return;
        }
        pos_ += left;
        return;
      }
      if (!FillBuffer() || !InWindow()) {
        SetError(kStReadError, 0);  // the file is shorter than it was
        std::memset(out, 0, static_cast<std::size_t>(count));
        return;
      }
    }
    const std::int64_t at = pos_ - bufStart_;
    // With bufStart_ 0, bufFill_ 4096, position 4000 and 200 bytes left, 96 come from here and the
    // window is refilled at 4096 for the rest.
    const std::int64_t n = std::min(left, bufFill_ - at);
    std::memcpy(out + done, buf_.data() + at, static_cast<std::size_t>(n));
    done += n;
    pos_ += n;
  }
}

void FileStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0 || !ok()) {
    return;
  }
  if (!writable_) {
    SetError(kStError, EBADF);
    return;
  }
  // Computed in 64 bits so the sum cannot overflow; nothing is written when the end would pass
  // kMaxStreamSize.
  if (pos_ + count > kMaxStreamSize) {
    SetError(kStError, EFBIG);
    return;
  }
  const auto* in = static_cast<const std::byte*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t left = count - done;
    // The buffer takes bytes that continue or overwrite its content.
    const bool fits =
        pos_ >= bufStart_ && pos_ <= bufStart_ + bufFill_ && pos_ < bufStart_ + bufferSize();
    // The window may grow only at its filled end, or it would hold bytes that are not the file's.
    // With bufStart_ 0 and bufFill_ 100, a write at 100 fits, and one at 200 starts a new window.
    if (!fits) {
      // Flushed before the window moves or the file is written beside it.
      if (!FlushWrite()) {
        return;
      }
      if (left >= bufferSize()) {
        if (!WriteAt(fd_, in + done, left, pos_)) {
          SetError(kStError, errno);
          return;
        }
        // The window may overlap the bytes just written: drop it.
        bufFill_ = 0;
        pos_ += left;
        size_ = std::max(size_, pos_);
        return;
      }
      // A fresh window holds only the bytes written into it, which then are the file's content
      // there.
      bufStart_ = pos_;
      bufFill_ = 0;
    }
    const auto at = static_cast<std::int32_t>(pos_ - bufStart_);
    // Limited to the room left in the buffer; the rest goes round again, finds no fit and starts a
    // new window.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, bufferSize() - at));
    std::memcpy(buf_.data() + at, in + done, static_cast<std::size_t>(n));
    // The dirty range becomes the union of old and new. Bytes between them lie inside the filled
    // window, an exact copy of the file, so writing them again changes nothing.
    if (dirtyFrom_ >= dirtyTo_) {
      dirtyFrom_ = at;
      dirtyTo_ = at + n;
    } else {
      dirtyFrom_ = std::min(dirtyFrom_, at);
      dirtyTo_ = std::max(dirtyTo_, at + n);
    }
    bufFill_ = std::max(bufFill_, at + n);
    done += n;
    pos_ += n;
    size_ = std::max(size_, pos_);
  }
}

void FileStream::Truncate() {
  if (!ok()) {
    return;
  }
  if (!writable_) {
    SetError(kStError, EBADF);
    return;
  }
  // Buffered bytes are written before the cut; flushed after it, bytes beyond the new end would
  // lengthen the file again.
  if (!FlushWrite()) {
    return;
  }
  // A position beyond the end lengthens the file with zero bytes.
  if (ftruncate(fd_, pos_) != 0) {
    SetError(kStError, errno);
    return;
  }
  size_ = pos_;
  // The window is cut to the new end, or to nothing when it starts beyond it.
  if (bufStart_ + bufFill_ > pos_) {
    bufFill_ = static_cast<std::int32_t>(std::max<std::int64_t>(0, pos_ - bufStart_));
  }
}

void FileStream::Flush() {
  if (fd_ >= 0) {
    FlushWrite();
  }
}

bool FileStream::Sync() {
  if (fd_ < 0) {
    return false;
  }
  if (!FlushWrite()) {
    return false;
  }
  if (fsync(fd_) != 0) {
    SetError(kStError, errno);
    return false;
  }
  return true;
}

bool FileStream::Reload() {
  if (fd_ < 0) {
    return false;
  }
  if (!FlushWrite()) {
    return false;
  }
  // Dropping the window makes the next read fetch the file's current bytes.
  bufStart_ = 0;
  bufFill_ = 0;
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    SetError(kStError, errno);
    return false;
  }
  if (st.st_size > kMaxStreamSize) {
    SetError(kStError, EOVERFLOW);
    return false;
  }
  size_ = st.st_size;
  return true;
}

// ---------------------------------------------------------- MemoryStream

MemoryStream::MemoryStream(std::int32_t blockSize)
    : blockSize_(std::max<std::int32_t>(blockSize, 1)) {}

void MemoryStream::Seek(std::int32_t pos) {
  pos_ = std::max<std::int32_t>(pos, 0);
}

void MemoryStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) {
    return;
  }
  if (!ok()) {
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    return;
  }
  // Computed in 64 bits; a position beyond the end makes the difference negative, so every read
  // there fails.
  if (count > static_cast<std::int64_t>(size_) - pos_) {
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    pos_ = std::max(pos_, size_);
    SetError(kStReadError, 0);
    return;
  }
  std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(count));
  pos_ += count;
}

void MemoryStream::Grow(std::int64_t end) {
  if (end > static_cast<std::int64_t>(bytes_.size())) {
    // Whole blocks; the vector itself grows geometrically underneath.
    const std::int64_t blocks = (end + blockSize_ - 1) / blockSize_;
    // Capacity in whole blocks, capped at kMaxStreamSize: blockSize 4096 and end 5000 give 8192
    // bytes.
    bytes_.resize(static_cast<std::size_t>(std::min(blocks * blockSize_, kMaxStreamSize)));
  }
  if (end > size_) {
    // Bytes left behind by an earlier truncation must not reappear.
    std::memset(bytes_.data() + size_, 0, static_cast<std::size_t>(end - size_));
    // After a truncation from 100 to 10 bytes, a seek to 50 and a one-byte write, bytes 10 to 49
    // read as zero, not as their old content.
    size_ = static_cast<std::int32_t>(end);
  }
}

void MemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0 || !ok()) {
    return;
  }
  const std::int64_t end = static_cast<std::int64_t>(pos_) + count;
  if (end > kMaxStreamSize) {
    SetError(kStError, EFBIG);
    return;
  }
  // Grow runs first: it may move the vector, and it zeroes any gap between the old end and pos_.
  Grow(end);
  std::memcpy(bytes_.data() + pos_, buffer, static_cast<std::size_t>(count));
  pos_ = static_cast<std::int32_t>(end);
}

void MemoryStream::Truncate() {
  if (!ok()) {
    return;
  }
  // Beyond the end the stream grows with zero bytes, as a file does.
  Grow(pos_);
  // Memory above the new size is kept; Grow zeroes it if the stream grows back.
  size_ = pos_;
}

void MemoryStream::Assign(std::string_view bytes) {
  // Size 0 first, so that Grow zeroes and counts the whole new length; input above kMaxStreamSize
  // is cut there.
  size_ = 0;
  pos_ = 0;
  Grow(static_cast<std::int64_t>(std::min<std::size_t>(bytes.size(), kMaxStreamSize)));
  if (size_ > 0) {
    std::memcpy(bytes_.data(), bytes.data(), static_cast<std::size_t>(size_));
  }
}

}  // namespace quib
