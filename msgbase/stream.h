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
#ifndef KIP_MSGBASE_STREAM_H_
#define KIP_MSGBASE_STREAM_H_

#include <cstddef>
#include <cstdint>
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
class FileStream final : public Stream {
 public:
  static constexpr std::int32_t kBufferSize = 4096;

  // mode: kOpenRead, kOpenReadWrite or kCreate, plus an optional sharing
  // value (kDenyAll ... kDenyNone). On failure status() is kStInitError and
  // errorInfo() the errno value.
  FileStream(std::string_view path, std::uint16_t mode);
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

  // The open descriptor, or -1.
  [[nodiscard]] int fd() const { return fd_; }

 private:
  void FlushWrite();

  int fd_ = -1;
  bool writable_ = false;
  std::int64_t filePos_ = 0;    // position of buf_[0] in the file
  std::int32_t bufPos_ = 0;     // position inside buf_
  std::int32_t bufFill_ = 0;    // valid bytes in buf_ (read mode)
  bool dirty_ = false;          // buf_[0, bufPos_) holds unwritten bytes
  std::int64_t fileSize_ = 0;   // size of the file as last known
  std::vector<std::byte> buf_;  // kBufferSize bytes
};

// A stream over memory that grows in blocks of a size fixed at creation.
// The bytes are contiguous: parsers work on data() directly.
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
  std::int32_t blockSize_;
  std::int32_t pos_ = 0;
  std::int32_t size_ = 0;
  std::vector<char> bytes_;  // capacity grows in whole blocks
};

}  // namespace quib

#endif  // KIP_MSGBASE_STREAM_H_
