// The file work that every format's pack shares: new files written beside
// the base under temporary names, and the switch from the old files to the
// new ones recorded in a marker file so that a crash at any point leaves a
// base that reads as before the pack or as after it.
//
// The order of file operations of a pack of base P with files F1..Fn
// (Fi.new and P.pack stand for the names PackNewPath and PackMarkerPath
// give):
//   1. write each Fi.new whole and fsync it           (old base untouched)
//   2. fsync the directory                            (the .new names last)
//   3. write P.pack.tmp (the list F1..Fn), fsync it   (no marker yet)
//   4. rename P.pack.tmp to P.pack, fsync directory   (the switch begins)
//   5. rename each Fi.new over Fi                     (mixed while it runs)
//   6. fsync the directory                            (the renames last)
//   7. remove P.pack, fsync the directory             (the switch is over)
// Before step 4 ends the old files are whole and the .new files are only
// leftovers: recovery removes them. From step 4 on every .new file is whole
// and durable, so recovery finishes the renames that are still pending
// (a renamed Fi.new no longer exists) and then removes the marker. Every
// file of steps 1 and 3 is made by CreateExclusive; a new file that is no
// regular file when it is renamed (a link put there meanwhile) stops the
// switch. Recovery also reads a marker of the earlier form, one name a line.
//
// Each numbered file operation counts as a step for a test hook: when the
// environment variable QUIB_PACK_FAIL_AFTER holds k > 0, the process ends
// by SIGKILL right after its k-th step.
#ifndef KIP_MSGBASE_PLATFORM_PACK_FILES_H_
#define KIP_MSGBASE_PLATFORM_PACK_FILES_H_

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

// A descriptor closed on destruction.
class FileDescriptor final {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The permission bits of the open file fd, 0644 when they cannot be read:
// the mode a packed or repaired file takes over from the one it replaces.
inline unsigned FileModeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0644U;
}

// A read-only mapping of a whole file, unmapped on destruction.
class FileMapping final {
 public:
  FileMapping(int fd, std::size_t size) : size_(size) {
    if (size_ == 0 || fd < 0) return;
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) data_ = static_cast<const std::byte*>(p);
  }
  ~FileMapping() {
    if (data_ != nullptr) munmap(const_cast<std::byte*>(data_), size_);
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  [[nodiscard]] std::span<const std::byte> bytes() const {
    return data_ == nullptr ? std::span<const std::byte>{} : std::span{data_, size_};
  }
  [[nodiscard]] bool ok() const { return size_ == 0 || data_ != nullptr; }
  // Gives back the pages wholly below offset once kReleaseStep (4 MB) more bytes
  // were passed since the last time, so that a pass over a large file does
  // not keep it resident; the bytes stay readable (read again on access).
  void ReleaseBelow(std::uint64_t offset) {
    if (data_ == nullptr || offset < released_ + kReleaseStep) return;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t end = offset / page * page;
    madvise(const_cast<std::byte*>(data_), end, MADV_DONTNEED);
    released_ = end;
  }
  void ReleaseAll() {
    if (data_ != nullptr) madvise(const_cast<std::byte*>(data_), size_, MADV_DONTNEED);
    released_ = 0;
  }

 private:
  static constexpr std::uint64_t kReleaseStep = 4U * 1024U * 1024U;
  const std::byte* data_ = nullptr;
  std::size_t size_;
  std::uint64_t released_ = 0;
};

// Reads of a file that mostly go forward, served from a window of up to
// 1 MB read at once: a pass over a base in file order costs one read call
// a window instead of a few a message. A read that is neither inside the
// window, just behind it nor right behind the last read goes to the file
// on its own, so that a pass in another order reads no more than it asks
// for.
class ReadWindow final {
 public:
  ReadWindow(int fd, std::uint64_t fileSize) : fd_(fd), size_(fileSize) {}
  ReadWindow(const ReadWindow&) = delete;
  ReadWindow& operator=(const ReadWindow&) = delete;

  // Reads out.size() bytes at offset; false when they are not all there.
  bool Read(std::uint64_t offset, std::span<std::byte> out);

 private:
  static constexpr std::size_t kCapacity = 1024U * 1024U;
  int fd_;
  std::uint64_t size_;
  std::vector<std::byte> buffer_;
  std::uint64_t start_ = 0;    // file offset of buffer_[0]
  std::uint64_t lastEnd_ = 0;  // where the last read ended
};
// Free space a pack asks for beyond the size of the new files.
inline constexpr std::uint64_t kPackSpaceMargin = 1024U * 1024U;

// Counts one file operation of a pack and ends the process when the test
// hook asks for it (see above).
void PackStep();

// The names a pack gives its files beside the base: the marker of the base
// at stem (stem + ".pack"), and the new file that replaces file (file +
// ".new"). A name that would be longer than a file name may be (255
// bytes) is shortened the same way every time: cut, with a hash of the
// whole name in front of the suffix. The marker lists every name with its
// length, so that a name may hold any byte, a line end too.
std::string PackMarkerPath(std::string_view stem);
std::string PackNewPath(std::string_view file);

// Creates path for writing with mode, never through a symbolic link and
// never opening a file that is there: a file of that name (a leftover, or
// a link someone planted) is unlinked first, the name itself, not what it
// points at. The descriptor, or -1 (errno set) when the name stays taken.
int CreateExclusive(const std::string& path, unsigned mode);

// One file of a switch: the file and the new file that replaces it.
struct SwitchEntry {
  std::string file;
  std::string newFile;
};

// A new file written sequentially through a buffer; created as path with
// mode by CreateExclusive. Errors stick: once a write fails, ok() stays
// false.
class PackOutput final {
 public:
  PackOutput(std::string path, unsigned mode);
  // Closes the file when it is still open (it is not removed).
  ~PackOutput();
  PackOutput(const PackOutput&) = delete;
  PackOutput& operator=(const PackOutput&) = delete;

  void Write(std::span<const std::byte> bytes);
  // Bytes written so far (the offset of the next write).
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Overwrites bytes at offset (below size(), already flushed or not).
  void WriteAt(std::uint64_t offset, std::span<const std::byte> bytes);
  // Flushes and fsyncs the file and counts a step; false when anything
  // failed. The descriptor stays open (fd()).
  bool Finish();
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  void Flush();
  std::string path_;
  int fd_ = -1;
  bool ok_ = true;
  std::uint64_t size_ = 0;
  std::vector<std::byte> buffer_;
};

// Reads out.size() bytes at offset of fd; false when they are not all there.
bool ReadExactly(int fd, std::uint64_t offset, std::span<std::byte> out);
// The size of the file open as fd; -1 when it cannot be told.
std::int64_t FileSizeOf(int fd);
// True when the file system of directory has room for bytes plus the margin.
bool HasRoomFor(const std::string& directory, std::uint64_t bytes);
// The directory part of a path ("." when it has none).
std::string DirectoryOf(std::string_view path);
// fsyncs a directory; false when it cannot be opened or synced.
bool SyncDirectory(const std::string& directory);

// Steps 2 to 7 for the files (each with its complete, fsynced "file.new"
// beside it): false, with the old base whole or the switch finished, when a
// step before the marker fails (the .new files are removed), or when a step
// after it fails (the marker stays and recovery finishes the switch).
bool SwitchPackedFiles(std::string_view stem, const std::vector<std::string>& files);

// The last step of a pack or a repair: locks lockedNew, the new file that
// takes the name of the file that carries the writer lock, so that the base
// is never seen unlocked, then switches to the new files of files
// (SwitchPackedFiles). Empty when done; otherwise what went wrong, for the
// user, telling whether the base is as it was or an interrupted switch of
// the files of packFiles (every file a pack of the base may write) awaits
// recovery.
std::string SwitchToNewFiles(std::string_view stem, const std::vector<std::string>& files,
                             const std::vector<std::string>& packFiles, int lockedNew);

// What is left of a pack at stem.
enum class PackLeftover : std::uint8_t {
  kNone,         // no marker and no temporary file
  kInterrupted,  // a marker: the switch must be finished
  kTemporary,    // temporary files without a marker: the old base is whole
};
// Looks for the marker and for "file.new" of files (and the marker's
// temporary name).
PackLeftover FindPackLeftover(std::string_view stem, const std::vector<std::string>& files);
// Finishes an interrupted switch (renames every "file.new" of the marker's
// list that is still there, then removes the marker) or removes temporary
// files without a marker. False when a file operation fails or the marker
// cannot be read; nothing else is touched.
bool RecoverPack(std::string_view stem, const std::vector<std::string>& files);

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_PACK_FILES_H_
