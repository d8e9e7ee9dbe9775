/*
 * Edits a seekable stream in place and wraps file-system checks and directory creation. Each
 * stream editor copies the bytes that must survive into a temporary MemoryStream, rewrites the
 * stream from the edit point, truncates it and reseeks, so the caller's position follows the bytes
 * it pointed at. InsertGap and CutRange save only the tail behind the edit, while CutRanges
 * gathers every kept byte and rewrites the whole stream from position 0. ForceDirectories tests
 * each level with DirExists before MakeDir, and EraseFile calls FileExists before deleting.
 */
#include "msgbase/platform/utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string>

#include "msgbase/platform/strings.h"
#include "msgbase/platform/system.h"

namespace quib {
namespace {

// Block size of the temporary copies made by the stream editors.
constexpr std::int32_t kTempBlockSize = 32768;

// Writes count zero bytes in chunks of at most 4096 from one shared static buffer; a count of 0 or
// less writes nothing, and 10000 goes out as 4096, 4096 and 1808.
void WriteZeros(Stream& s, std::int32_t count) {
  static constexpr std::array<char, 4096> kZeros{};
  while (count > 0) {
    const std::int32_t n = std::min<std::int32_t>(count, kZeros.size());
    s.Write(kZeros.data(), n);
    count -= n;
  }
}

}  // namespace

bool InsertGap(Stream* s, std::int32_t at, std::int32_t len) {
  if (s == nullptr || at < 0) {
    return true;
  }
  const std::int32_t size = s->GetSize();
  if (size < at) {
    return true;
  }
  // A negative len counts as 0, so the tail is copied out and back unchanged and the position
  // stays where it was.
  const std::int32_t gap = std::max(len, 0);
  // A stream that could not hold the gap would lose its tail: refuse.
  if (std::int64_t{size} + gap > std::numeric_limits<std::int32_t>::max()) {
    return true;
  }

  std::int32_t pos = s->GetPos();
  MemoryStream tail(kTempBlockSize);
  s->Seek(at);
  tail.CopyFrom(*s, size - at);
  s->Seek(at);
  // The stream is cut at at only after the tail is safe in the temporary copy, so writing the
  // zeros cannot overwrite bytes still needed.
  s->Truncate();
  WriteZeros(*s, gap);
  tail.Seek(0);
  s->CopyFrom(tail, tail.size());
  // Example on 20 bytes with at 10 and len 4: position 15 becomes 19, a position of exactly 10
  // moves to 14, and 5 stays.
  if (pos >= at) {
    pos += gap;
  }
  s->Seek(pos);
  return false;
}

bool CutRange(Stream* s, std::int32_t from, std::int32_t to) {
  if (s == nullptr || from < 0 || from > to) {
    return true;
  }
  const std::int32_t size = s->GetSize();
  if (size < to) {
    return true;
  }
  // Refuses when the bytes that would remain do not fit in the free heap.
  if (size - (to - from) > FreeHeap()) {
    return true;
  }

  std::int32_t pos = s->GetPos();
  // The bytes before from stay where they are; the tail moves down.
  MemoryStream tail(kTempBlockSize);
  s->Seek(to);
  tail.CopyFrom(*s, size - to);
  s->Seek(from);
  tail.Seek(0);
  s->CopyFrom(tail, tail.size());
  // Truncating after the tail is written makes the stream end at its new size, size - (to - from).
  s->Truncate();
  // Example with from 4 and to 8: positions 6 and 8 become 4, 12 becomes 8, and 2 stays.
  if (pos >= from && pos <= to) {
    pos = from;
  } else if (pos > to) {
    pos -= to - from;
  }
  s->Seek(pos);
  return false;
}

bool CutRanges(Stream* s, const SortedPtrList<RangeItem>& list) {
  if (s == nullptr || list.count() <= 0) {
    return true;
  }
  const std::int32_t size = s->GetSize();
  // Here every kept byte may end up in the temporary copy, so the full size is checked.
  if (size > FreeHeap()) {
    return true;
  }

  MemoryStream kept(kTempBlockSize);
  std::int32_t pos = 0;  // the first byte not yet kept or cut
  for (const RangeItem* item : list) {
    if (item == nullptr || item->start > item->stop) {
      continue;
    }
    // The first item reaching past the end stops the walk; the bytes from pos on are still kept
    // below.
    if (size < item->stop || size < item->start) {
      break;
    }
    // start counts from 1, so byte start - 1 is the first one cut; when start is not beyond pos
    // (start 0, or a range starting where the last stopped) the cut begins at start. Example on 20
    // bytes with (5,8) then (9,12): bytes 0..3 are kept and pos becomes 8, then begin 8 copies
    // nothing and pos becomes 12.
    const std::int32_t begin = item->start > pos ? item->start - 1 : item->start;
    if (begin > pos) {
      s->Seek(pos);
      kept.CopyFrom(*s, begin - pos);
    }
    // max keeps pos from moving back when a range lies inside an earlier one.
    pos = std::max(pos, item->stop);
  }
  s->Seek(pos);
  kept.CopyFrom(*s, size - pos);
  s->Seek(0);
  kept.Seek(0);
  s->CopyFrom(kept, kept.size());
  s->Truncate();
  return false;
}

String255 ZeroPadInt(std::int32_t value, std::int32_t width) {
  if (width <= 0) {
    return {};
  }
  String255 text = IntToStr(value);
  const auto keep = static_cast<std::size_t>(width);
  if (text.size() >= keep) {
    // The sign counts as a character: INT32_MIN gives "-2147483648", cut to "48" for width 2; -5
    // with width 3 is padded to "0-5".
    text = text.view().substr(text.size() - keep);
  }
  return PadLeft(text.view(), '0', width);
}

bool ForceDirectories(std::string_view path) {
  const std::size_t last = path.rfind(kPathSeparator);
  if (last == std::string_view::npos) {
    return true;
  }
  // dirPart ends with the separator, so each find in the loop succeeds and end is never npos.
  const std::string_view dirPart = path.substr(0, last + 1);  // ends with '/'
  std::string acc;
  std::size_t i = 0;
  if (dirPart.front() == kPathSeparator) {
    acc = kPathSeparator;  // the root plays the part of a drive
    i = 1;
  }
  while (i < dirPart.size()) {
    const std::size_t end = dirPart.find(kPathSeparator, i);
    const std::string_view part = dirPart.substr(i, end - i);
    i = end + 1;
    if (part.empty()) {
      continue;
    }
    acc += part;
    // A level made meanwhile by someone else counts as made.
    if (!DirExists(acc) && !MakeDir(acc) && !DirExists(acc)) {
      return false;
    }
    acc += kPathSeparator;
  }
  return true;
}

bool DirExists(std::string_view path) {
  // Drops one trailing separator so "dir/" names the directory, while "/" itself is kept as the
  // root.
  if (path.size() > 1 && path.back() == kPathSeparator) {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    path = ".";
  }
  const FileAttrResult found = GetFileAttr(path);
  return found.result == kDosOk && (found.attr & kAttrDirectory) != 0;
}

bool FileExists(std::string_view path) {
  const FileAttrResult found = GetFileAttr(path);
  // Only the archive attribute from GetFileAttr counts; the tests show directories, FIFOs and
  // /dev/null failing this while a symbolic link to a regular file passes.
  return found.result == kDosOk && (found.attr & kAttrArchive) != 0;
}

bool PathPresent(std::string_view path) {
  const SysPath name(path);
  if (!name.ok()) {
    return true;
  }
  struct stat st {};
  // lstat does not follow a final symbolic link, so a dangling link counts; any error other than
  // ENOENT, such as a permission error, also counts as present.
  return lstat(name.c_str(), &st) == 0 || errno != ENOENT;
}

void EraseFile(std::string_view path) {
  // Checking first keeps DeleteFile away from directories, FIFOs and anything that is not a
  // regular file.
  if (FileExists(path)) {
    DeleteFile(path);
  }
}

}  // namespace quib
