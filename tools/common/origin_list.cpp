#include "tools/common/origin_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"
#include "msgbase/platform/strings.h"
#include "msgbase/platform/text_io.h"
#include "tools/common/list_lock.h"
#include "tools/common/list_store.h"

namespace kip {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Links followed before a path is taken as it stands (the system's own limit).
constexpr int kMaxLinkDepth = 40;
constexpr std::int32_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteBlock = 256 * 1024;

// Reads the whole file into memory through its buffered stream. Fails on any
// error before the end, including a file that shrinks while it is read.
bool ReadWholeFile(quib::FileStream& in, quib::MemoryStream& into) {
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

bool LoadFrom(quib::FileStream& in, OriginSet& set) {
  quib::MemoryStream data(kReadChunk);
  if (!ReadWholeFile(in, data)) {
    if (in.errorInfo() != 0) errno = in.errorInfo();
    return false;
  }
  ReadOriginLines(data, set);
  return true;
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
  quib::FileStream in(path, quib::kOpenRead);
  return LoadFrom(in, set);
}

bool LoadOrigins(int fd, OriginSet& set) {
  // The stream reads with positioned reads through its own descriptor.
  quib::FileStream in(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return LoadFrom(in, set);
}

void WriteOriginLines(const OriginSet& set, quib::Stream& out) {
  WriteOriginLines(set.SortedTexts(), out);
}

std::int64_t ListBytes(const OriginSet::SortedView& sorted) {
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    bytes += static_cast<std::int64_t>(sorted[i].size() + kLineEnd.size());
  }
  return bytes;
}

void WriteOriginLines(const OriginSet::SortedView& sorted, quib::Stream& out) {
  // The lines are gathered into large blocks, so that the stream sees one
  // write per block instead of two per line.
  constexpr std::size_t kLineMax = OriginSet::kMaxLength + kLineEnd.size();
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
    if (target.front() != '/') target.insert(0, ListDirectoryOf(current) + "/");
    current = std::move(target);
  }
  return current;
}

std::string ListDirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool StoreOrigins(std::string_view path, const OriginSet& set) {
  ListLock lock(ResolveListPath(path));
  if (lock.Acquire() != ListLock::Result::kLocked) return false;
  RemoveStaleTemporaries(lock.path());
  if (!StoreList(lock, set)) return false;
  lock.MarkStored();
  return true;
}

}  // namespace kip
