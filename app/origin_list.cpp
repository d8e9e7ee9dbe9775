#include "app/origin_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "msgbase/short_string.h"
#include "msgbase/stream.h"
#include "msgbase/strings.h"
#include "msgbase/text_io.h"

namespace kip {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Links followed before a path is taken as it stands (the system's own limit).
constexpr int kMaxLinkDepth = 40;
constexpr std::int32_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteBlock = 256 * 1024;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads the whole file into memory through its buffered stream. Fails on any
// error before the end, including a file that shrinks while it is read.
bool ReadWholeFile(std::string_view path, quib::MemoryStream& into) {
  quib::FileStream in(path, quib::kOpenRead);
  if (!in.ok()) return false;
  const std::int32_t size = in.GetSize();
  if (!in.ok() || size < 0) return false;
  std::unique_ptr<char[]> chunk = std::make_unique<char[]>(kReadChunk);
  for (std::int32_t done = 0; done < size;) {
    const std::int32_t n = std::min(kReadChunk, size - done);
    in.Read(chunk.get(), n);
    if (!in.ok()) return false;
    into.Write(chunk.get(), n);
    done += n;
  }
  into.Seek(0);
  return into.ok();
}

void RemoveQuietly(const std::string& path) {
  unlink(path.c_str());
}

// Puts a finished rename on disk; a failure here leaves a complete list in
// place either way, so it is not reported.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

mode_t DefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

quib::String255 CleanOrigin(std::string_view text) {
  if (text.empty()) return {};
  quib::String255 cleaned = quib::TrimSet(text, quib::BlankSet);
  if (cleaned.empty()) return " ";
  return cleaned;
}

void ReadOriginLines(quib::MemoryStream& data, OriginSet& set) {
  quib::String255 line;
  do {
    quib::ReadLine(&data, line);
    if (!line.empty()) set.Insert(CleanOrigin(line.view()));
  } while (data.GetPos() != data.GetSize() && data.ok());
}

bool LoadOrigins(std::string_view path, OriginSet& set) {
  quib::MemoryStream data(kReadChunk);
  if (!ReadWholeFile(path, data)) return false;
  ReadOriginLines(data, set);
  return true;
}

void WriteOriginLines(const OriginSet& set, quib::Stream& out) {
  // The lines are gathered into large blocks, so that the stream sees one
  // write per block instead of two per line.
  constexpr std::size_t kLineMax = OriginSet::kMaxLength + kLineEnd.size();
  const OriginSet::SortedView sorted = set.SortedTexts();
  const std::size_t blockSize = std::min(kWriteBlock, sorted.size() * kLineMax);
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(blockSize);
  std::size_t used = 0;
  // The texts lie anywhere in the set's arena: each one is asked for a few
  // lines ahead of its turn, so that the reads overlap.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + kAhead < sorted.size()) __builtin_prefetch(sorted[i + kAhead].data());
    if (blockSize - used < kLineMax) {
      out.Write(block.get(), static_cast<std::int32_t>(used));
      used = 0;
    }
    const std::string_view text = sorted[i];
    char* at = block.get() + used;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    std::memcpy(at + text.size(), kLineEnd.data(), kLineEnd.size());
    used += text.size() + kLineEnd.size();
  }
  if (used > 0) out.Write(block.get(), static_cast<std::int32_t>(used));
}

std::string ResolveListPath(std::string_view path) {
  std::string current(path);
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
    target.resize(static_cast<std::size_t>(n));
    if (target.front() != '/') target.insert(0, DirectoryOf(current) + "/");
    current = std::move(target);
  }
  return current;
}

bool StoreOrigins(std::string_view path, const OriginSet& set) {
  const std::string target = ResolveListPath(path);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return false;

  std::string temp = DirectoryOf(target) + "/.kip-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, exists ? (old.st_mode & 07777) : DefaultFileMode()) == 0;
  if (exists) {
    // Keeping the owner needs privileges that an ordinary user lacks; the
    // list is still written when this fails.
    [[maybe_unused]] const int owned = fchown(fd, old.st_uid, old.st_gid);
  }
  ok = (close(fd) == 0) && ok;

  if (ok) {
    quib::FileStream out(temp, quib::kCreate);
    WriteOriginLines(set, out);
    ok = out.Sync() && out.ok();
  }
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    RemoveQuietly(temp);
    return false;
  }
  SyncDirectory(DirectoryOf(target));
  return true;
}

}  // namespace kip
