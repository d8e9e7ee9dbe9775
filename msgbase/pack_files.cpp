#include "msgbase/pack_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "msgbase/writer_lock.h"

namespace quib {
namespace {

// Smaller writes gather in the buffer, and a single write of at least this size goes straight to
// the file.
constexpr std::size_t kOutputBuffer = 1024U * 1024U;
// The marker's last line. A marker that does not end with it was cut short, and ReadMarker rejects
// it.
constexpr std::string_view kMarkerEnd = "end\n";
constexpr std::string_view kNewSuffix = ".new";

std::string NewPath(std::string_view file) {
  return std::string(file) + std::string(kNewSuffix);
}

std::string MarkerTemporary(std::string_view stem) {
  return PackMarkerPath(stem) + ".tmp";
}

// lstat is used, so a dangling symlink still counts as present.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Removes path when it is there; false when it stays.
bool RemoveIfThere(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Loops until every byte is written and retries on EINTR. A write that makes no progress counts as
// failure, so it cannot loop for ever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The last part of a path.
std::string_view NameOf(std::string_view path) {
  // For example "a/b/c.jhr" gives "c.jhr", and a path without a slash is returned whole.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Writes the marker's temporary file with the names of the files (they lie
// in the directory of stem, whatever the current directory is when the
// marker is read) and fsyncs it.
bool WriteMarker(std::string_view stem, const std::vector<std::string>& files) {
  // For example, files "/m/base.jhr" and "/m/base.jdt" give "base.jhr\nbase.jdt\nend\n".
  std::string text;
  for (const std::string& file : files) {
    text += NameOf(file);
    text += '\n';
  }
  text += kMarkerEnd;
  const std::string path = MarkerTemporary(stem);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The fsync comes before close, so the list is on disk before the rename in SwitchPackedFiles
  // makes the marker live; close runs even after a failed write.
  const bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// The files a marker lists, as paths in the directory of stem; false when
// it cannot be read, is not whole or names something other than a file
// of that directory.
bool ReadMarker(std::string_view stem, std::vector<std::string>& files) {
  const std::string path = PackMarkerPath(stem);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  // Only a text ending in "end\n" is accepted, and that line is then dropped.
  if (text.size() < kMarkerEnd.size() ||
      text.compare(text.size() - kMarkerEnd.size(), kMarkerEnd.size(), kMarkerEnd) != 0) {
    return false;
  }
  text.resize(text.size() - kMarkerEnd.size());
  files.clear();
  const std::string directory = DirectoryOf(stem);
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) return false;
    const std::string name = text.substr(from, end - from);
    // Each line must be a plain name without '/' and not "." or "..", so every listed path stays
    // in stem's directory; one bad line rejects the whole marker.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return false;
    }
    std::string path = directory;
    path += '/';
    path += name;
    files.push_back(std::move(path));
    from = end + 1;
  }
  // A marker listing no file counts as unreadable.
  return !files.empty();
}

// Step 5 to 7 from the marker on: every listed file whose .new is there is
// renamed over it, then the marker goes.
bool FinishSwitch(std::string_view stem, const std::vector<std::string>& files) {
  const std::string directory = DirectoryOf(stem);
  for (const std::string& file : files) {
    const std::string from = NewPath(file);
    // A file whose .new is gone was already renamed in an earlier run, so repeating this loop
    // after a crash is harmless.
    if (!Exists(from)) continue;
    if (rename(from.c_str(), file.c_str()) != 0) return false;
    PackStep();
  }
  // The renames are made durable before the marker is removed, so the marker never vanishes while
  // a rename could still be lost.
  if (!SyncDirectory(directory)) return false;
  PackStep();
  if (!RemoveIfThere(PackMarkerPath(stem))) return false;
  PackStep();
  // This sync makes the marker's removal durable.
  if (!SyncDirectory(directory)) return false;
  PackStep();
  return true;
}

}  // namespace

void PackStep() {
  // Read once per process, where unset or 0 disables it; a value of 3 kills the process on the
  // third PackStep call.
  static const long failAfter = [] {
    const char* value = std::getenv("QUIB_PACK_FAIL_AFTER");
    return value == nullptr ? 0L : std::strtol(value, nullptr, 10);
  }();
  static long steps = 0;
  if (failAfter > 0 && ++steps == failAfter) {
    // As a power cut or kill -9 would: no buffer is flushed, no file closed.
    raise(SIGKILL);
  }
}

std::string PackMarkerPath(std::string_view stem) {
  return std::string(stem) + ".pack";
}

// The file is created or truncated with the given mode. A failed open only sets ok_ to false,
// after which Write, WriteAt and Flush do nothing.
PackOutput::PackOutput(std::string path, unsigned mode) : path_(std::move(path)) {
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  ok_ = fd_ >= 0;
  buffer_.reserve(kOutputBuffer);
}

PackOutput::~PackOutput() {
  if (fd_ >= 0) close(fd_);
}

void PackOutput::Write(std::span<const std::byte> bytes) {
  if (!ok_) return;
  // size_ counts every byte handed in, including those still in the buffer.
  size_ += bytes.size();
  // The buffer is flushed first when the new bytes would not fit, so bytes reach the file in the
  // order given.
  if (buffer_.size() + bytes.size() > kOutputBuffer) Flush();
  // A write at least as large as the buffer bypasses it.
  if (bytes.size() >= kOutputBuffer) {
    ok_ = ok_ && WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                bytes.size()));
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void PackOutput::WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  // Buffered bytes go out before the positional write, so data buffered for those offsets cannot
  // later overwrite the patch. A short pwrite counts as failure.
  Flush();
  if (!ok_) return;
  const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ok_ = n == static_cast<ssize_t>(bytes.size());
}

void PackOutput::Flush() {
  // The buffer is emptied even when the write fails, and ok_ then stays false.
  if (ok_ && !buffer_.empty()) {
    ok_ = WriteAll(fd_,
                   std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()));
  }
  buffer_.clear();
}

bool PackOutput::Finish() {
  Flush();
  // The fsync makes the .new file durable before the switch depends on it, and PackStep runs only
  // on success.
  ok_ = ok_ && fsync(fd_) == 0;
  if (ok_) PackStep();
  return ok_;
}

// pread reads at offset + done and neither uses nor moves the descriptor's position. End of file
// before out is full is a failure.
bool ReadExactly(int fd, std::uint64_t offset, std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Serves a read from a buffer of up to kCapacity bytes that starts at start_. A read inside the
// buffer is copied. A read moving forward, within kCapacity past the buffered bytes or starting
// where the last read ended, refills the buffer from its offset. Any other read, and one longer
// than half the capacity, goes straight to the file.
bool ReadWindow::Read(std::uint64_t offset, std::span<std::byte> out) {
  const std::uint64_t n = out.size();
  // It is written as two comparisons so that offset + n cannot overflow; reads past size_ fail.
  if (offset > size_ || n > size_ - offset) return false;
  const std::uint64_t filled = buffer_.size();
  const bool inside = offset >= start_ && offset + n <= start_ + filled;
  if (!inside) {
    const bool forward =
        (offset >= start_ && offset <= start_ + filled + kCapacity) || offset == lastEnd_;
    if (!forward || n > kCapacity / 2) {
      lastEnd_ = offset + n;
      return ReadExactly(fd_, offset, out);
    }
    // The refill is clipped at the end of the file so ReadExactly does not run into EOF; in a
    // 100-byte file, a refill at offset 90 reads 10 bytes.
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCapacity, size_ - offset)));
    start_ = offset;
    if (!ReadExactly(fd_, offset, buffer_)) {
      // On failure the buffer is emptied, so no later read is served from partly filled bytes.
      buffer_.clear();
      return false;
    }
  }
  std::memcpy(out.data(), buffer_.data() + (offset - start_), out.size());
  lastEnd_ = offset + n;
  return true;
}

std::int64_t FileSizeOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool HasRoomFor(const std::string& directory, std::uint64_t bytes) {
  struct statvfs fs {};
  if (statvfs(directory.c_str(), &fs) != 0) return false;
  // Space open to unprivileged users, f_bavail times f_frsize, must cover the bytes plus
  // kPackSpaceMargin.
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return free >= bytes + kPackSpaceMargin;
}

// For example "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// An fsync on the directory makes renames and removals in it durable.
bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// The directory is synced first for the .new files' entries, then the marker is written and
// renamed into place. If any of these steps fails, the .new files and the marker temporary are
// removed and the old files stand.
bool SwitchPackedFiles(std::string_view stem, const std::vector<std::string>& files) {
  const std::string directory = DirectoryOf(stem);
  bool ok = SyncDirectory(directory);
  if (ok) PackStep();
  ok = ok && WriteMarker(stem, files);
  if (ok) PackStep();
  ok = ok && rename(MarkerTemporary(stem).c_str(), PackMarkerPath(stem).c_str()) == 0;
  if (!ok) {
    for (const std::string& file : files)
      RemoveIfThere(NewPath(file));
    RemoveIfThere(MarkerTemporary(stem));
    return false;
  }
  PackStep();
  // From here on the marker is live. A failure returns false without cleanup, so the marker stays
  // and recovery can finish the switch.
  if (!SyncDirectory(directory)) return false;
  PackStep();
  return FinishSwitch(stem, files);
}

std::string SwitchToNewFiles(std::string_view stem, const std::vector<std::string>& files,
                             const std::vector<std::string>& packFiles, int lockedNew) {
  WriterLock newLock;
  newLock.Acquire(lockedNew, 0);
  // An empty string means success. Otherwise the message depends on whether a marker was left
  // behind.
  if (SwitchPackedFiles(stem, files)) return {};
  return FindPackLeftover(stem, packFiles) == PackLeftover::kInterrupted
             ? "the switch to the new files stopped half way: quib check --repair finishes it"
             : "switching to the new files failed; the base is as it was";
}

PackLeftover FindPackLeftover(std::string_view stem, const std::vector<std::string>& files) {
  // The marker is checked first: once it exists the switch must be finished, not undone, even with
  // .new files still present.
  if (Exists(PackMarkerPath(stem))) return PackLeftover::kInterrupted;
  if (Exists(MarkerTemporary(stem))) return PackLeftover::kTemporary;
  for (const std::string& file : files) {
    if (Exists(NewPath(file))) return PackLeftover::kTemporary;
  }
  return PackLeftover::kNone;
}

bool RecoverPack(std::string_view stem, const std::vector<std::string>& files) {
  switch (FindPackLeftover(stem, files)) {
    case PackLeftover::kNone:
      return true;
    case PackLeftover::kInterrupted: {
      std::vector<std::string> listed;
      return ReadMarker(stem, listed) && FinishSwitch(stem, listed);
    }
    case PackLeftover::kTemporary:
      break;
  }
  // Only temporaries are left and the old files are whole, so the marker temporary and every .new
  // are removed. Each removal is tried even after one fails, and then the directory is synced.
  bool ok = RemoveIfThere(MarkerTemporary(stem));
  for (const std::string& file : files)
    ok = RemoveIfThere(NewPath(file)) && ok;
  return SyncDirectory(DirectoryOf(stem)) && ok;
}

}  // namespace quib
