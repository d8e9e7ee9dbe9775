#include "msgbase/formats/squish/squish_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "msgbase/coding.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_pack.h"
#include "msgbase/formats/squish/squish_records.h"
#include "msgbase/pack_files.h"
#include "msgbase/writer_lock.h"

namespace quib {
namespace {

constexpr std::uint32_t kNoUid = 0;
// Where a message header holds its umsgid.
constexpr std::size_t kHeaderUidAt = 214;

// One frame found in the data file.
struct FoundFrame {
  std::uint32_t offset = 0;  // in the old file
  std::uint32_t length = 0;  // header and body
  std::uint32_t umsgid = kNoUid;
  std::uint32_t newOffset = 0;
  bool message = false;
  bool fromIndex = false;  // umsgid taken from the old index
};

bool FrameAt(std::span<const std::byte> file, std::uint64_t offset, FoundFrame& out) {
  if (offset + SquishFrameHeader::kSize > file.size()) return false;
  SquishFrameHeader h;
  h.Decode(file.data() + offset);
  if (h.id != kSquishFrameId) return false;
  const std::uint64_t end = offset + SquishFrameHeader::kSize + h.frameLength;
  if (end > file.size()) return false;
  if (h.frameType == kSquishMessageFrame) {
    if (h.msgLength < SquishMessageHeader::kSize || h.msgLength > h.frameLength ||
        h.clen > h.msgLength - SquishMessageHeader::kSize) {
      return false;
    }
  } else if (h.frameType != kSquishFreeFrame) {
    return false;
  }
  out.offset = static_cast<std::uint32_t>(offset);
  out.length = static_cast<std::uint32_t>(SquishFrameHeader::kSize + h.frameLength);
  out.message = h.frameType == kSquishMessageFrame;
  return true;
}

std::uint64_t NextFrameId(std::span<const std::byte> file, std::uint64_t from) {
  std::array<std::byte, 4> id{};
  EncodeU32(id.data(), kSquishFrameId);
  const auto at = std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(),
                              id.begin(), id.end());
  return static_cast<std::uint64_t>(at - file.begin());
}

std::vector<FoundFrame> FindFrames(FileMapping& map) {
  const std::span<const std::byte> file = map.bytes();
  std::vector<FoundFrame> found;
  std::uint64_t at = SquishBaseHeader::kSize;
  while (at < file.size()) {
    FoundFrame f;
    map.ReleaseBelow(at);
    if (FrameAt(file, at, f)) {
      found.push_back(f);
      at += f.length;
    } else {
      at = NextFrameId(file, at + 1);
    }
  }
  return found;
}

// Gives each message frame the umsgid of the first readable index entry
// that names it, else the one its message header holds, else a new one in
// file order; returns the next free umsgid. Umsgids that two frames got are
// not resolved here.
std::uint32_t AssignUids(std::vector<FoundFrame>& frames, std::span<const std::byte> file,
                         std::span<const std::byte> index, std::uint32_t nextUid) {
  std::uint32_t highest = 0;
  for (std::size_t at = 0; at + 12 <= index.size(); at += 12) {
    const std::uint32_t offset = DecodeU32(index.data() + at);
    const std::uint32_t uid = DecodeU32(index.data() + at + 4);
    const auto f =
        std::lower_bound(frames.begin(), frames.end(), offset,
                         [](const FoundFrame& a, std::uint32_t o) { return a.offset < o; });
    if (f == frames.end() || f->offset != offset || !f->message || f->umsgid != kNoUid ||
        uid == kNoUid) {
      continue;
    }
    f->umsgid = uid;
    f->fromIndex = true;
    highest = std::max(highest, uid);
  }
  for (FoundFrame& f : frames) {
    if (!f.message || f.umsgid != kNoUid) continue;
    f.umsgid = DecodeU32(file.data() + f.offset + SquishFrameHeader::kSize + kHeaderUidAt);
    highest = std::max(highest, f.umsgid);
  }
  std::uint32_t next = std::max(nextUid, highest + 1);
  for (FoundFrame& f : frames) {
    if (f.message && f.umsgid == kNoUid) f.umsgid = next++;
  }
  return next;
}

}  // namespace

PackResult RepairSquishBase(std::string_view stem) {
  PackResult result;
  const std::vector<std::string> paths = SquishPackFiles(stem);  // sqi, sqd
  const FileDescriptor sqd(open(paths[1].c_str(), O_RDWR | O_CLOEXEC));
  if (sqd.get() < 0) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "the data file cannot be opened";
    return result;
  }
  WriterLock lock;
  if (!lock.Acquire(sqd.get(), kWriterLockWaitMs)) {
    result.outcome = PackOutcome::kLocked;
    return result;
  }
  const FileDescriptor sqi(open(paths[0].c_str(), O_RDONLY | O_CLOEXEC));
  if (sqi.get() < 0 && errno != ENOENT) {
    result.detail = "the index file cannot be opened";
    return result;
  }
  const std::int64_t sqdSize = FileSizeOf(sqd.get());
  const std::int64_t sqiSize = sqi.get() >= 0 ? FileSizeOf(sqi.get()) : 0;
  if (sqdSize < static_cast<std::int64_t>(SquishBaseHeader::kSize) || sqdSize > 0xFFFFFFFFLL ||
      sqiSize < 0) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "base header: cut short, or the data file is too large";
    return result;
  }
  FileMapping data(sqd.get(), static_cast<std::size_t>(sqdSize));
  const FileMapping index(sqi.get(), static_cast<std::size_t>(sqiSize));
  if (!data.ok() || !index.ok()) {
    result.detail = "the files cannot be read";
    return result;
  }
  const std::span<const std::byte> file = data.bytes();
  SquishBaseHeader base;
  base.Decode(file.data());
  if (base.length != SquishBaseHeader::kSize || base.frameHeaderSize != SquishFrameHeader::kSize) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "base header: not a Squish base header";
    return result;
  }
  std::vector<FoundFrame> frames = FindFrames(data);
  data.ReleaseAll();
  std::uint32_t nextUid = AssignUids(frames, file, index.bytes(), base.nextUid);

  std::uint64_t at = SquishBaseHeader::kSize;
  std::vector<std::size_t> messages;
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].newOffset = static_cast<std::uint32_t>(at);
    at += frames[i].length;
    (frames[i].message ? messages : free).push_back(i);
  }
  // By umsgid; of frames that share one, one named by the old index keeps
  // it, else the first in the file.
  const auto byUid = [&](std::size_t a, std::size_t b) {
    if (frames[a].umsgid != frames[b].umsgid) return frames[a].umsgid < frames[b].umsgid;
    if (frames[a].fromIndex != frames[b].fromIndex) return frames[a].fromIndex;
    return a < b;
  };
  std::sort(messages.begin(), messages.end(), byUid);
  bool renamed = false;
  for (std::size_t k = 1; k < messages.size(); ++k) {
    if (frames[messages[k]].umsgid == frames[messages[k - 1]].umsgid) {
      frames[messages[k]].umsgid = nextUid++;
      renamed = true;
    }
  }
  if (renamed) std::sort(messages.begin(), messages.end(), byUid);
  result.messages = static_cast<std::int32_t>(messages.size());
  result.live = result.messages;
  result.bytesBefore = static_cast<std::uint64_t>(sqdSize + sqiSize);
  result.bytesAfter = at + messages.size() * 12;
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }

  // Each frame's chain neighbours, by the frame's index in frames.
  std::vector<std::uint32_t> next(frames.size(), 0);
  std::vector<std::uint32_t> prev(frames.size(), 0);
  for (const std::vector<std::size_t>* chain : {&messages, &free}) {
    for (std::size_t k = 0; k < chain->size(); ++k) {
      const std::size_t i = (*chain)[k];
      if (k > 0) prev[i] = frames[(*chain)[k - 1]].newOffset;
      if (k + 1 < chain->size()) next[i] = frames[(*chain)[k + 1]].newOffset;
    }
  }
  const auto count = static_cast<std::uint32_t>(messages.size());
  base.numMsg = count;
  base.highMsg = count;
  base.highWater = std::min(base.highWater, count);
  base.nextUid = nextUid;
  base.beginFrame = messages.empty() ? 0 : frames[messages.front()].newOffset;
  base.lastFrame = messages.empty() ? 0 : frames[messages.back()].newOffset;
  base.freeFrame = free.empty() ? 0 : frames[free.front()].newOffset;
  base.lastFreeFrame = free.empty() ? 0 : frames[free.back()].newOffset;
  base.endFrame = static_cast<std::uint32_t>(at);

  PackOutput newSqi(paths[0] + ".new",
                    sqi.get() >= 0 ? FileModeOf(sqi.get()) : FileModeOf(sqd.get()));
  PackOutput newSqd(paths[1] + ".new", FileModeOf(sqd.get()));
  std::array<std::byte, SquishBaseHeader::kSize> baseBytes{};
  base.Encode(baseBytes.data());
  newSqd.Write(baseBytes);
  std::array<std::byte, SquishFrameHeader::kSize> headerBytes{};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FoundFrame& f = frames[i];
    data.ReleaseBelow(f.offset);
    SquishFrameHeader h;
    h.Decode(file.data() + f.offset);
    h.nextFrame = next[i];
    h.prevFrame = prev[i];
    h.Encode(headerBytes.data());
    newSqd.Write(headerBytes);
    newSqd.Write(
        file.subspan(f.offset + SquishFrameHeader::kSize, f.length - SquishFrameHeader::kSize));
  }
  data.ReleaseAll();
  for (const std::size_t i : messages) {
    const FoundFrame& f = frames[i];
    data.ReleaseBelow(f.offset);
    SquishMessageHeader m;
    m.Decode(file.data() + f.offset + SquishFrameHeader::kSize);
    const std::string_view to(m.to.data(), strnlen(m.to.data(), m.to.size()));
    std::array<std::byte, 12> record{};
    EncodeU32(record.data(), f.newOffset);
    EncodeU32(record.data() + 4, f.umsgid);
    EncodeU32(record.data() + 8, SquishHash(to));
    newSqi.Write(record);
  }
  if (!(newSqi.Finish() && newSqd.Finish())) {
    unlink(newSqi.path().c_str());
    unlink(newSqd.path().c_str());
    result.detail = "writing the new files failed";
    return result;
  }
  // The new data file is locked before it takes the old one's name.
  WriterLock newLock;
  newLock.Acquire(newSqd.fd(), 0);
  if (!SwitchPackedFiles(stem, paths)) {
    result.detail = FindPackLeftover(stem, paths) == PackLeftover::kInterrupted
                        ? "the switch to the new files stopped half way: quib check --repair "
                          "finishes it"
                        : "switching to the new files failed; the base is as it was";
    return result;
  }
  result.outcome = PackOutcome::kDone;
  return result;
}

}  // namespace quib
