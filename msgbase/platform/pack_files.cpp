#include "msgbase/platform/pack_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "msgbase/platform/writer_lock.h"

namespace quib {
namespace {

constexpr std::size_t kOutputBuffer = 1024U * 1024U;
constexpr std::string_view kMarkerEnd = "end\n";
constexpr std::string_view kMarkerMagic = "quib pack 2\n";
constexpr std::string_view kNewSuffix = ".new";
constexpr std::string_view kMarkerSuffix = ".pack";
constexpr std::string_view kMarkerTemporarySuffix = ".pack.tmp";
// The longest file name; Linux allows 255 bytes.
constexpr std::size_t kNameMax = 255;
// A name too long for a suffix keeps this many bytes less than the room
// left: "~" and 16 hex digits of the hash of the whole name.
constexpr std::size_t kHashTail = 17;
// A shortened name keeps at least this much of the name it stands for.
constexpr std::size_t kShortNameKept = 128;

// The last part of a path.
std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// path with its last part replaced by name.
std::string WithName(std::string_view path, std::string_view name) {
  const std::size_t slash = path.rfind('/');
  std::string out(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1));
  out += name;
  return out;
}

// The path of a file beside path whose name is path's name with suffix
// behind it; when that name would be longer than a file name may be, the
// name is cut and "~" and 16 hex digits of a hash of the whole name are put
// between it and the suffix, so that the same path always gives the same
// name and two names of one directory hardly ever meet.
std::string SiblingPath(std::string_view path, std::string_view suffix) {
  const std::string_view name = NameOf(path);
  if (name.size() + suffix.size() <= kNameMax) return std::string(path) + std::string(suffix);
  // FNV-1a over the whole name.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  }
  std::array<char, 18> tail{};
  std::snprintf(tail.data(), tail.size(), "~%016llX", static_cast<unsigned long long>(hash));
  const std::size_t keep = kNameMax - suffix.size() - kHashTail;
  std::string shortName(name.substr(0, keep));
  shortName += tail.data();
  shortName += suffix;
  return WithName(path, shortName);
}

// Removes path (never what a symbolic link there points at) when it is
// there; false when it stays.
bool RemoveIfThere(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string MarkerTemporary(std::string_view stem) {
  return SiblingPath(stem, kMarkerTemporarySuffix);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A name the marker may list: a file of the stem's directory whose name
// starts with the stem's name, or with the part of it that a shortened name
// keeps (SiblingPath).
bool FitsMarker(std::string_view stem, std::string_view name) {
  const std::string_view stemName = NameOf(stem);
  const std::size_t prefix = std::min(stemName.size(), kShortNameKept);
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.size() <= kNameMax && name.substr(0, prefix) == stemName.substr(0, prefix);
}

// The file name in directory.
std::string PathIn(const std::string& directory, std::string_view name) {
  std::string path = directory;
  path += '/';
  path += name;
  return path;
}

void AppendCounted(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ' ';
  out += bytes;
}

// Takes a counted name ("LENGTH NAME") off the front of text.
bool TakeCounted(std::string_view& text, std::string& out) {
  std::size_t length = 0;
  std::size_t digits = 0;
  while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
    length = length * 10 + static_cast<std::size_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits >= text.size() || text[digits] != ' ' ||
      length > text.size() - digits - 1) {
    return false;
  }
  out.assign(text.substr(digits + 1, length));
  text.remove_prefix(digits + 1 + length);
  return true;
}

// Writes the marker's temporary file and fsyncs it. The marker lists, for
// each file, its name and the name of its new file (both in the directory
// of stem, whatever the current directory is when the marker is read),
// each as its length in decimal, a blank and its bytes, so that a name may
// hold any byte; the two are separated by a blank and the entry ends with a
// line end.
bool WriteMarker(std::string_view stem, const std::vector<std::string>& files) {
  std::string text(kMarkerMagic);
  for (const std::string& file : files) {
    AppendCounted(text, NameOf(file));
    text += ' ';
    AppendCounted(text, NameOf(PackNewPath(file)));
    text += '\n';
  }
  text += kMarkerEnd;
  const int fd = CreateExclusive(MarkerTemporary(stem), 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// The entries of a marker's text in the form WriteMarker writes.
bool ParseMarker(std::string_view stem, std::string_view text, std::vector<SwitchEntry>& entries) {
  const std::string directory = DirectoryOf(stem);
  while (!text.empty()) {
    std::string name;
    std::string newName;
    if (!TakeCounted(text, name) || text.empty() || text.front() != ' ') return false;
    text.remove_prefix(1);
    if (!TakeCounted(text, newName) || text.empty() || text.front() != '\n') return false;
    text.remove_prefix(1);
    if (!FitsMarker(stem, name) || !FitsMarker(stem, newName) || name == newName) return false;
    entries.push_back({PathIn(directory, name), PathIn(directory, newName)});
  }
  return true;
}

// The entries of a marker of the earlier form: one name a line, each new
// file the name with ".new" behind it. A name that does not start with the
// stem's name (a stem that holds a line end) makes the marker unreadable.
bool ParseLineMarker(std::string_view stem, std::string_view text,
                     std::vector<SwitchEntry>& entries) {
  const std::string directory = DirectoryOf(stem);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view name = text.substr(0, end);
    if (!FitsMarker(stem, name)) return false;
    std::string path = PathIn(directory, name);
    entries.push_back({path, path + std::string(kNewSuffix)});
    text.remove_prefix(end + 1);
  }
  return true;
}

// The entries a marker lists; false when it cannot be read, is not whole,
// is a symbolic link or names something other than a file of the stem's
// directory.
bool ReadMarker(std::string_view stem, std::vector<SwitchEntry>& entries) {
  const std::string path = PackMarkerPath(stem);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
  if (text.size() < kMarkerEnd.size() ||
      text.compare(text.size() - kMarkerEnd.size(), kMarkerEnd.size(), kMarkerEnd) != 0) {
    return false;
  }
  text.resize(text.size() - kMarkerEnd.size());
  entries.clear();
  const std::string_view body = text;
  const bool parsed = body.substr(0, kMarkerMagic.size()) == kMarkerMagic
                          ? ParseMarker(stem, body.substr(kMarkerMagic.size()), entries)
                          : ParseLineMarker(stem, body, entries);
  return parsed && !entries.empty();
}

// Step 5 to 7 from the marker on: every listed new file that is there is
// renamed over its file, then the marker goes. A new file that is not a
// regular file is not ours: nothing is renamed over the base with it.
bool FinishSwitch(std::string_view stem, const std::vector<SwitchEntry>& entries) {
  const std::string directory = DirectoryOf(stem);
  for (const SwitchEntry& e : entries) {
    struct stat st {};
    if (lstat(e.newFile.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    if (rename(e.newFile.c_str(), e.file.c_str()) != 0) return false;
    PackStep();
  }
  if (!SyncDirectory(directory)) return false;
  PackStep();
  if (!RemoveIfThere(PackMarkerPath(stem))) return false;
  PackStep();
  if (!SyncDirectory(directory)) return false;
  PackStep();
  return true;
}

std::vector<SwitchEntry> EntriesOf(const std::vector<std::string>& files) {
  std::vector<SwitchEntry> entries;
  entries.reserve(files.size());
  for (const std::string& file : files)
    entries.push_back({file, PackNewPath(file)});
  return entries;
}

}  // namespace

void PackStep() {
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

std::string PackNewPath(std::string_view file) {
  return SiblingPath(file, kNewSuffix);
}

std::string PackMarkerPath(std::string_view stem) {
  return SiblingPath(stem, kMarkerSuffix);
}

int CreateExclusive(const std::string& path, unsigned mode) {
  if (!RemoveIfThere(path)) return -1;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              static_cast<mode_t>(mode));
}

PackOutput::PackOutput(std::string path, unsigned mode) : path_(std::move(path)) {
  fd_ = CreateExclusive(path_, mode);
  ok_ = fd_ >= 0;
  buffer_.reserve(kOutputBuffer);
}

PackOutput::~PackOutput() {
  if (fd_ >= 0) close(fd_);
}

void PackOutput::Write(std::span<const std::byte> bytes) {
  if (!ok_) return;
  size_ += bytes.size();
  if (buffer_.size() + bytes.size() > kOutputBuffer) Flush();
  if (bytes.size() >= kOutputBuffer) {
    ok_ = ok_ && WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                bytes.size()));
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void PackOutput::WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  Flush();
  if (!ok_) return;
  const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ok_ = n == static_cast<ssize_t>(bytes.size());
}

void PackOutput::Flush() {
  if (ok_ && !buffer_.empty()) {
    ok_ = WriteAll(fd_,
                   std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()));
  }
  buffer_.clear();
}

bool PackOutput::Finish() {
  Flush();
  ok_ = ok_ && fsync(fd_) == 0;
  if (ok_) PackStep();
  return ok_;
}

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

bool ReadWindow::Read(std::uint64_t offset, std::span<std::byte> out) {
  const std::uint64_t n = out.size();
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
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCapacity, size_ - offset)));
    start_ = offset;
    if (!ReadExactly(fd_, offset, buffer_)) {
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
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return free >= bytes + kPackSpaceMargin;
}

std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

bool SwitchPackedFiles(std::string_view stem, const std::vector<std::string>& files) {
  const std::string directory = DirectoryOf(stem);
  bool ok = SyncDirectory(directory);
  if (ok) PackStep();
  ok = ok && WriteMarker(stem, files);
  if (ok) PackStep();
  ok = ok && rename(MarkerTemporary(stem).c_str(), PackMarkerPath(stem).c_str()) == 0;
  if (!ok) {
    for (const std::string& file : files)
      RemoveIfThere(PackNewPath(file));
    RemoveIfThere(MarkerTemporary(stem));
    return false;
  }
  PackStep();
  if (!SyncDirectory(directory)) return false;
  PackStep();
  return FinishSwitch(stem, EntriesOf(files));
}

std::string SwitchToNewFiles(std::string_view stem, const std::vector<std::string>& files,
                             const std::vector<std::string>& packFiles, int lockedNew) {
  WriterLock newLock;
  newLock.Acquire(lockedNew, 0);
  if (SwitchPackedFiles(stem, files)) return {};
  return FindPackLeftover(stem, packFiles) == PackLeftover::kInterrupted
             ? "the switch to the new files stopped half way: quib check --repair finishes it"
             : "switching to the new files failed; the base is as it was";
}

PackLeftover FindPackLeftover(std::string_view stem, const std::vector<std::string>& files) {
  if (Exists(PackMarkerPath(stem))) return PackLeftover::kInterrupted;
  if (Exists(MarkerTemporary(stem))) return PackLeftover::kTemporary;
  for (const std::string& file : files) {
    if (Exists(PackNewPath(file))) return PackLeftover::kTemporary;
  }
  return PackLeftover::kNone;
}

bool RecoverPack(std::string_view stem, const std::vector<std::string>& files) {
  switch (FindPackLeftover(stem, files)) {
    case PackLeftover::kNone:
      return true;
    case PackLeftover::kInterrupted: {
      std::vector<SwitchEntry> listed;
      return ReadMarker(stem, listed) && FinishSwitch(stem, listed);
    }
    case PackLeftover::kTemporary:
      break;
  }
  bool ok = RemoveIfThere(MarkerTemporary(stem));
  for (const std::string& file : files)
    ok = RemoveIfThere(PackNewPath(file)) && ok;
  return SyncDirectory(DirectoryOf(stem)) && ok;
}

}  // namespace quib
