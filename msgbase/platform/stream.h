// Streams: every file and in-memory buffer of the library is reached through
// one seekable byte stream with a sticky error status.
//
// Contract relied on by every caller:
//  1. A file that cannot be opened or created gives a stream whose status is
//     set; callers test status() right after construction.
//  2. A read that cannot deliver all requested bytes sets the status and fills
//     the whole requested buffer with zero bytes.
//  3. While the status is set, reads deliver zero bytes and writes are ignored.
//  4. A seek to a negative position lands at 0.
//  5. Nothing is thrown and nothing stops the program.
// Positions and sizes are signed 32-bit, as in the stored formats.
#ifndef KIP_MSGBASE_PLATFORM_STREAM_H_
#define KIP_MSGBASE_PLATFORM_STREAM_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quib {

// Error status values (0 means no error).
inline constexpr int kStOk = 0;
inline constexpr int kStError = -1;      // access error (read, write, seek, truncate)
inline constexpr int kStInitError = -2;  // the file could not be opened or created
inline constexpr int kStReadError = -3;  // read past the end of the stream

// Open mode words of the file stream. A sharing value may be added to them.
inline constexpr std::uint16_t kOpenRead = 0x3D00;
inline constexpr std::uint16_t kOpenReadWrite = 0x3D02;
inline constexpr std::uint16_t kCreate = 0x3C00;

// Sharing values, added to an open mode; they become advisory flock() locks.
inline constexpr std::uint16_t kDenyAll = 0x10;
inline constexpr std::uint16_t kDenyWrite = 0x20;
inline constexpr std::uint16_t kDenyRead = 0x30;
inline constexpr std::uint16_t kDenyNone = 0x40;
// "No sharing value given": no lock is taken.
inline constexpr std::uint16_t kNoShareMode = 0xFFFF;

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // A file stream flushes and closes its file here.
  virtual ~Stream() = default;

  [[nodiscard]] virtual std::int32_t GetPos() = 0;
  [[nodiscard]] virtual std::int32_t GetSize() = 0;
  // Moves to an absolute position; a negative position means 0.
  virtual void Seek(std::int32_t pos) = 0;
  // Reads count bytes into buffer; on a short read the status is set and the
  // whole buffer is zero.
  virtual void Read(void* buffer, std::int32_t count) = 0;
  virtual void Write(const void* buffer, std::int32_t count) = 0;
  // Cuts the stream at the current position.
  virtual void Truncate() = 0;
  // Writes any buffered bytes to the underlying file; nothing for memory.
  virtual void Flush() {}

  // Copies count bytes from source's current position to this stream's
  // current position. Sets this stream's status when source fails.
  void CopyFrom(Stream& source, std::int32_t count);

  // Clears the error status and information; nothing is flushed.
  void Reset() {
    status_ = kStOk;
    errorInfo_ = 0;
  }

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] int errorInfo() const { return errorInfo_; }
  [[nodiscard]] bool ok() const { return status_ == kStOk; }

 protected:
  // Records the first error; later errors do not overwrite it.
  void SetError(int status, int info) {
    if (status_ == kStOk) {
      status_ = status;
      errorInfo_ = info;
    }
  }

 private:
  int status_ = kStOk;
  int errorInfo_ = 0;
};

// A stream over a named file with a 4096-byte buffer.
//
// Mode words: kOpenRead (read only), kOpenReadWrite, kCreate (create the file,
// or empty an existing one, for reading and writing); 0x3D01 opens for writing
// only. A sharing value added to the mode becomes an advisory flock() lock
// taken right after opening, without waiting:
//   kDenyAll, kDenyRead          exclusive lock
//   kDenyWrite                   exclusive when writable, shared when read-only
//   kDenyNone, no sharing bits   no lock
// A lock that cannot be had fails the open like a sharing violation. With
// kCreate an existing file is emptied only after its lock was obtained.
// Every descriptor is opened close-on-exec.
//
// Only a regular file is opened: the open itself does not wait (it is made
// non-blocking, then switched back), and a directory (errorInfo() EISDIR) or
// a FIFO, socket or device (ENXIO) gives kStInitError, with no lock taken
// and nothing emptied.
//
// Files of 2 GiB or more cannot be addressed with 32-bit positions: opening
// one fails (kStInitError, errorInfo() EOVERFLOW), and a write that would
// carry the file past 2^31 - 1 bytes sets kStError (EFBIG) and writes nothing.
//
// A seek beyond the end is allowed; a later write there fills the gap with
// zero bytes, a later read fails. A short read consumes the bytes that were
// there, so the position ends at the end of the file. Seek works while the
// status is set; Truncate, like Write, is ignored then.
class FileStream final : public Stream {
 public:
  static constexpr std::int32_t kBufferSize = 4096;

  // mode: kOpenRead, kOpenReadWrite or kCreate, plus an optional sharing
  // value (kDenyAll ... kDenyNone). On failure status() is kStInitError and
  // errorInfo() the errno value.
  FileStream(std::string_view path, std::uint16_t mode);
  // The same with the sharing value apart; share kNoShareMode takes no lock.
  // Use this form when the sharing value may be kNoShareMode, which cannot be
  // added to a mode word.
  FileStream(std::string_view path, std::uint16_t mode, std::uint16_t share);
  // Takes over an open descriptor: the stream reads and writes through it as
  // its open flags allow, starts at position 0 and closes it at the end. No
  // lock is taken; locks held through the descriptor stay. A negative
  // descriptor, anything but a regular file (EISDIR, ENXIO as for a path) or
  // a file of 2 GiB or more gives kStInitError, and the descriptor is closed
  // at once.
  explicit FileStream(int fd);
  ~FileStream() override;

  [[nodiscard]] std::int32_t GetPos() override;
  [[nodiscard]] std::int32_t GetSize() override;
  void Seek(std::int32_t pos) override;
  void Read(void* buffer, std::int32_t count) override;
  void Write(const void* buffer, std::int32_t count) override;
  void Truncate() override;
  void Flush() override;

  // Flushes and asks the system to put the file's data on disk (fsync).
  // Returns false and sets the status when that fails.
  bool Sync();

  // Forgets what the stream holds of the file: changed bytes are written,
  // the buffer is dropped and the size is taken anew from the system, so
  // that what another process wrote to the file since is seen. The position
  // stays. Returns false and sets the status when the file cannot be
  // examined or has grown to 2 GiB or more.
  bool Reload();

  // Sizes the buffer that reads fill and writes gather in: bytes, at least
  // kBufferSize. A scan through the file then reads it once per buffer
  // size instead of once per kBufferSize. Changed bytes are written first;
  // a smaller size drops what the buffer holds.
  void SetBufferSize(std::int32_t bytes);
  [[nodiscard]] std::int32_t bufferSize() const { return static_cast<std::int32_t>(buf_.size()); }
  // How many times the stream has read from the file since it was opened:
  // a caller that finds the count unchanged across a run of reads knows
  // that every byte of them came from the buffer.
  [[nodiscard]] std::uint64_t fileReads() const { return fileReads_; }

  // Lets go of the flock() lock that the sharing value took at open;
  // nothing when none was taken. The file stays open.
  void Unlock();

  // The open descriptor, or -1.
  [[nodiscard]] int fd() const { return fd_; }

 private:
  void Open(std::string_view path, std::uint16_t mode, std::uint16_t share);
  // Takes over the open descriptor fd of a file with status st; a file too
  // large for the stream is closed and gives kStInitError.
  void Adopt(int fd, const struct stat& st);
  // Writes the changed bytes of the buffer to the file.
  bool FlushWrite();
  // Makes the buffer start at pos_ holding the file's bytes from there.
  bool FillBuffer();
  // Bytes of the window [bufStart_, bufStart_ + bufFill_) that hold pos_.
  [[nodiscard]] bool InWindow() const { return pos_ >= bufStart_ && pos_ < bufStart_ + bufFill_; }

  int fd_ = -1;
  bool readable_ = false;
  bool writable_ = false;
  std::int64_t pos_ = 0;        // current position
  std::int64_t size_ = 0;       // size including bytes still in the buffer
  std::int64_t bufStart_ = 0;   // file position of buf_[0]
  std::int32_t bufFill_ = 0;    // valid bytes in buf_ (an exact copy of the
                                // file's content there, changes included)
  std::int32_t dirtyFrom_ = 0;  // buf_[dirtyFrom_, dirtyTo_) is not yet written
  std::int32_t dirtyTo_ = 0;
  std::vector<std::byte> buf_;  // kBufferSize bytes unless SetBufferSize
  std::uint64_t fileReads_ = 0;
};

// Opens path as FileStream(path, mode, share) does. While the open fails
// only because another process holds a conflicting lock on the file, tries
// again every few milliseconds until waitMs have passed (0: one try). The
// stream's status tells the outcome as for the constructor.
std::unique_ptr<FileStream> OpenFileStream(std::string_view path, std::uint16_t mode,
                                           std::uint16_t share, std::int32_t waitMs);

// A stream over memory that grows in blocks of a size fixed at creation.
// The bytes are contiguous: parsers work on data() directly; data() is
// invalidated by any write that grows the stream. A seek beyond the end is
// allowed; a later write there fills the gap with zero bytes. Truncate keeps
// the memory for reuse.
class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::int32_t blockSize = 4096);

  [[nodiscard]] std::int32_t GetPos() override { return pos_; }
  [[nodiscard]] std::int32_t GetSize() override { return size_; }
  void Seek(std::int32_t pos) override;
  void Read(void* buffer, std::int32_t count) override;
  void Write(const void* buffer, std::int32_t count) override;
  void Truncate() override;

  // Direct access to the stream's bytes [0, size()).
  [[nodiscard]] const char* data() const { return bytes_.data(); }
  char* data() { return bytes_.data(); }
  [[nodiscard]] std::int32_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const {
    return {bytes_.data(), static_cast<std::size_t>(size_)};
  }
  [[nodiscard]] std::int32_t blockSize() const { return blockSize_; }

  // Replaces the whole content with bytes and moves the position to 0.
  void Assign(std::string_view bytes);

 private:
  // Makes the stream at least end bytes long, new bytes zero.
  void Grow(std::int64_t end);

  std::int32_t blockSize_;
  std::int32_t pos_ = 0;
  std::int32_t size_ = 0;
  std::vector<char> bytes_;  // capacity grows in whole blocks
};

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_STREAM_H_
