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
#include <utility>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_pack.h"
#include "msgbase/formats/squish/squish_records.h"
#include "msgbase/platform/coding.h"
#include "msgbase/platform/pack_files.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {
namespace {

constexpr std::uint32_t kNoUid = 0;
constexpr std::uint64_t kFrameHeaderSize = SquishFrameHeader::kSize;
constexpr std::uint64_t kMessageHeaderSize = SquishMessageHeader::kSize;
// Where a message header holds its umsgid.
constexpr std::size_t kHeaderUidAt = 214;
// Where a message header holds the receiver name, and its size.
constexpr std::size_t kHeaderToAt = 40;
constexpr std::size_t kHeaderToSize = 36;

// One frame of the new data file.
struct Frame {
  std::uint32_t offset = 0;  // in the old file
  std::uint32_t frameLength = 0;
  std::uint32_t msgLength = 0;
  std::uint32_t length = 0;  // bytes copied: frame header and body
  std::uint32_t uid = kNoUid;
  std::uint32_t newOffset = 0;
  bool message = false;
  bool fromIndex = false;  // umsgid taken from the old index
};

// The frame at offset when one starts there: the frame id, wholly inside
// the file, the type of a message or a free frame and, for a message,
// lengths that fit.
bool StrictFrameAt(std::span<const std::byte> file, std::uint64_t offset, Frame& out) {
  if (offset + kFrameHeaderSize > file.size()) return false;
  SquishFrameHeader h;
  h.Decode(file.data() + offset);
  if (h.id != kSquishFrameId) return false;
  if (offset + kFrameHeaderSize + h.frameLength > file.size()) return false;
  if (h.frameType == kSquishMessageFrame) {
    if (h.msgLength < kMessageHeaderSize || h.msgLength > h.frameLength ||
        h.clen > h.msgLength - kMessageHeaderSize) {
      return false;
    }
  } else if (h.frameType != kSquishFreeFrame) {
    return false;
  }
  out.offset = static_cast<std::uint32_t>(offset);
  out.frameLength = h.frameLength;
  out.msgLength = h.msgLength;
  out.message = h.frameType == kSquishMessageFrame;
  return true;
}

// Whether ReadMsg reads a message frame at offset (its type is not looked
// at); when not, why, for the user.
bool ReadableAt(std::span<const std::byte> file, std::uint32_t offset, Frame& out,
                std::string& why) {
  const std::string at = std::to_string(offset);
  if (offset < SquishBaseHeader::kSize) {
    why = "its index entry points into the base header";
    return false;
  }
  if (std::uint64_t{offset} + kFrameHeaderSize + kMessageHeaderSize > file.size()) {
    why = "its index entry points past the end of the data file (offset " + at + ")";
    return false;
  }
  SquishFrameHeader h;
  h.Decode(file.data() + offset);
  if (h.id != kSquishFrameId) {
    why = "no frame at offset " + at;
    return false;
  }
  if (h.msgLength < kMessageHeaderSize || h.msgLength > h.frameLength ||
      h.clen > h.msgLength - kMessageHeaderSize) {
    why = "the lengths of its frame at offset " + at + " do not fit";
    return false;
  }
  if (std::uint64_t{offset} + kFrameHeaderSize + h.msgLength > file.size()) {
    why = "its frame at offset " + at + " runs past the end of the data file";
    return false;
  }
  out.offset = offset;
  out.frameLength = h.frameLength;
  out.msgLength = h.msgLength;
  out.message = true;
  return true;
}

std::uint64_t NextFrameId(std::span<const std::byte> file, std::uint64_t from) {
  std::array<std::byte, 4> id{};
  EncodeU32(id.data(), kSquishFrameId);
  const auto at = std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(),
                              id.begin(), id.end());
  return static_cast<std::uint64_t>(at - file.begin());
}

std::vector<Frame> WalkFrames(FileMapping& map) {
  const std::span<const std::byte> file = map.bytes();
  std::vector<Frame> found;
  std::uint64_t at = SquishBaseHeader::kSize;
  while (at < file.size()) {
    Frame f;
    map.ReleaseBelow(at);
    if (StrictFrameAt(file, at, f)) {
      found.push_back(f);
      at += kFrameHeaderSize + f.frameLength;
    } else {
      at = NextFrameId(file, at + 1);
    }
  }
  map.ReleaseAll();
  return found;
}

// The frame at old offset at; frames.size() for none.
std::size_t FindFrame(const std::vector<Frame>& frames, std::uint32_t at) {
  const auto found = std::lower_bound(frames.begin(), frames.end(), at,
                                      [](const Frame& f, std::uint32_t o) { return f.offset < o; });
  return found != frames.end() && found->offset == at
             ? static_cast<std::size_t>(found - frames.begin())
             : frames.size();
}

// An index entry of the messages ReadMsg could reach that reads nothing.
struct Unreadable {
  std::uint32_t number = 0;
  std::uint32_t uid = kNoUid;
  std::string why;
};

// Adds the frames that the first count index entries read to the walk's
// (a free frame one of them reads becomes a message), each once, in file
// order; then gives each message frame the umsgid of the first index entry
// that names it (any whole one), else the one its header holds, else a new
// one, in file order; nextUid becomes the next free umsgid. False when the
// index cannot be read.
bool ReadIndex(int sqi, std::uint64_t records, std::uint64_t count, std::span<const std::byte> file,
               std::vector<Frame>& frames, std::vector<Unreadable>& unreadable,
               std::uint32_t& nextUid) {
  std::vector<std::byte> raw(records * SquishIndexRecord::kSize);
  if (records > 0 && !ReadExactly(sqi, 0, raw)) return false;
  const auto offsetOf = [&](std::uint64_t i) {
    return DecodeU32(raw.data() + i * SquishIndexRecord::kSize);
  };
  const auto uidOf = [&](std::uint64_t i) {
    return DecodeU32(raw.data() + i * SquishIndexRecord::kSize + 4);
  };
  std::vector<Frame> extra;
  for (std::uint64_t i = 0; i < count; ++i) {
    Frame f;
    std::string why;
    if (!ReadableAt(file, offsetOf(i), f, why)) {
      unreadable.push_back({static_cast<std::uint32_t>(i + 1), uidOf(i), std::move(why)});
      continue;
    }
    const std::size_t k = FindFrame(frames, f.offset);
    if (k == frames.size()) {
      extra.push_back(f);
    } else {
      frames[k].message = true;
      frames[k].msgLength = f.msgLength;
    }
  }
  std::sort(extra.begin(), extra.end(),
            [](const Frame& a, const Frame& b) { return a.offset < b.offset; });
  extra.erase(std::unique(extra.begin(), extra.end(),
                          [](const Frame& a, const Frame& b) { return a.offset == b.offset; }),
              extra.end());
  const std::size_t walked = frames.size();
  frames.insert(frames.end(), extra.begin(), extra.end());
  std::inplace_merge(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(walked),
                     frames.end(),
                     [](const Frame& a, const Frame& b) { return a.offset < b.offset; });

  std::uint32_t highest = 0;
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::size_t k = FindFrame(frames, offsetOf(i));
    if (k == frames.size() || !frames[k].message || frames[k].uid != kNoUid || uidOf(i) == kNoUid) {
      continue;
    }
    frames[k].uid = uidOf(i);
    frames[k].fromIndex = true;
    highest = std::max(highest, frames[k].uid);
  }
  for (Frame& f : frames) {
    if (!f.message || f.uid != kNoUid) continue;
    f.uid = DecodeU32(file.data() + f.offset + kFrameHeaderSize + kHeaderUidAt);
    highest = std::max(highest, f.uid);
  }
  nextUid = std::max(nextUid, highest + 1);
  for (Frame& f : frames) {
    if (f.message && f.uid == kNoUid) f.uid = nextUid++;
  }
  return true;
}

// The bytes each frame keeps: its whole frame as far as the next frame and
// the file allow, a message frame at least its message (bytes it shares
// with the frame behind it are copied twice). A free frame that starts
// inside a message, or has no room for its header, is left out.
void CutFrames(std::vector<Frame>& frames, std::uint64_t fileSize) {
  std::vector<Frame> kept;
  kept.reserve(frames.size());
  std::uint64_t messageEnd = 0;  // of the message frames so far
  for (std::size_t k = 0; k < frames.size(); ++k) {
    Frame f = frames[k];
    const std::uint64_t next = k + 1 < frames.size() ? frames[k + 1].offset : fileSize;
    const std::uint64_t room = std::min(next, fileSize) - f.offset;
    std::uint64_t length = std::min<std::uint64_t>(kFrameHeaderSize + f.frameLength, room);
    if (f.message) {
      length = std::max<std::uint64_t>(length, kFrameHeaderSize + f.msgLength);
      messageEnd = std::max<std::uint64_t>(messageEnd, f.offset + kFrameHeaderSize + f.msgLength);
    } else if (f.offset < messageEnd || length < kFrameHeaderSize) {
      continue;
    }
    f.length = static_cast<std::uint32_t>(length);
    kept.push_back(f);
  }
  frames = std::move(kept);
}

// The messages of unreadable index entries whose umsgid no message kept
// carries.
std::vector<DroppedMessage> NameUnreadable(const std::vector<Unreadable>& unreadable,
                                           const std::vector<Frame>& frames) {
  std::vector<std::uint32_t> uids;
  for (const Frame& f : frames) {
    if (f.message) uids.push_back(f.uid);
  }
  std::sort(uids.begin(), uids.end());
  std::vector<DroppedMessage> dropped;
  for (const Unreadable& u : unreadable) {
    if (u.uid != kNoUid && std::binary_search(uids.begin(), uids.end(), u.uid)) continue;
    dropped.push_back({static_cast<std::int32_t>(u.number), u.why});
  }
  return dropped;
}

PackResult Fail(PackOutcome outcome, std::string detail) {
  PackResult result;
  result.outcome = outcome;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

PackResult RepairSquishBase(std::string_view stem) {
  PackResult result;
  const std::vector<std::string> paths = SquishPackFiles(stem);  // sqi, sqd
  const FileDescriptor sqd(open(paths[1].c_str(), O_RDWR | O_CLOEXEC));
  if (sqd.get() < 0) return Fail(PackOutcome::kDamaged, "the data file cannot be opened");
  WriterLock lock;
  if (!lock.Acquire(sqd.get(), kWriterLockWaitMs)) return Fail(PackOutcome::kLocked, {});
  const FileDescriptor sqi(open(paths[0].c_str(), O_RDONLY | O_CLOEXEC));
  if (sqi.get() < 0 && errno != ENOENT) {
    return Fail(PackOutcome::kFailed, "the index file cannot be opened");
  }
  const std::int64_t sqdSize = FileSizeOf(sqd.get());
  const std::int64_t sqiSize = sqi.get() >= 0 ? FileSizeOf(sqi.get()) : 0;
  if (sqdSize < static_cast<std::int64_t>(SquishBaseHeader::kSize) || sqdSize > 0xFFFFFFFFLL ||
      sqiSize < 0) {
    return Fail(PackOutcome::kDamaged, "base header: cut short, or the data file is too large");
  }
  FileMapping data(sqd.get(), static_cast<std::size_t>(sqdSize));
  if (!data.ok()) return Fail(PackOutcome::kFailed, "the files cannot be read");
  const std::span<const std::byte> file = data.bytes();
  SquishBaseHeader base;
  base.Decode(file.data());
  if (base.length != SquishBaseHeader::kSize || base.frameHeaderSize != SquishFrameHeader::kSize) {
    return Fail(PackOutcome::kDamaged, "base header: not a Squish base header");
  }
  std::vector<Frame> frames = WalkFrames(data);
  std::vector<Unreadable> unreadable;
  std::uint32_t nextUid = base.nextUid;
  const auto records = static_cast<std::uint64_t>(sqiSize) / SquishIndexRecord::kSize;
  // The messages ReadMsg reaches: as many as numMsg, or the index holds.
  const std::uint64_t count = std::min<std::uint64_t>(base.numMsg, records);
  if (!ReadIndex(sqi.get(), records, count, file, frames, unreadable, nextUid)) {
    return Fail(PackOutcome::kFailed, "the index file cannot be read");
  }
  CutFrames(frames, static_cast<std::uint64_t>(sqdSize));
  result.dropped = NameUnreadable(unreadable, frames);

  // The message chain: the message frames by umsgid; of frames that share
  // one, one named by the old index keeps it, else the first in the file.
  std::vector<std::uint32_t> chain;
  std::uint64_t end = SquishBaseHeader::kSize;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].message) chain.push_back(static_cast<std::uint32_t>(i));
    frames[i].newOffset = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFF));
    end += frames[i].length;
  }
  if (end > 0xFFFFFFFFULL) {
    return Fail(PackOutcome::kDamaged, "the repaired data file would be too large");
  }
  const auto byUid = [&](std::uint32_t a, std::uint32_t b) {
    if (frames[a].uid != frames[b].uid) return frames[a].uid < frames[b].uid;
    if (frames[a].fromIndex != frames[b].fromIndex) return frames[a].fromIndex;
    return a < b;
  };
  std::sort(chain.begin(), chain.end(), byUid);
  bool renamed = false;
  for (std::size_t k = 1; k < chain.size(); ++k) {
    if (frames[chain[k]].uid == frames[chain[k - 1]].uid) {
      frames[chain[k]].uid = nextUid++;
      renamed = true;
    }
  }
  if (renamed) std::sort(chain.begin(), chain.end(), byUid);
  result.messages = static_cast<std::int32_t>(chain.size());
  result.live = result.messages;
  result.bytesBefore = static_cast<std::uint64_t>(sqdSize + sqiSize);
  result.bytesAfter = end + chain.size() * SquishIndexRecord::kSize;
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }

  const auto count32 = static_cast<std::uint32_t>(chain.size());
  std::uint32_t firstFree = 0;
  std::uint32_t lastFree = 0;
  for (const Frame& f : frames) {
    if (f.message) continue;
    if (firstFree == 0) firstFree = f.newOffset;
    lastFree = f.newOffset;
  }
  base.numMsg = count32;
  base.highMsg = count32;
  base.highWater = std::min(base.highWater, count32);
  base.nextUid = nextUid;
  base.beginFrame = chain.empty() ? 0 : frames[chain.front()].newOffset;
  base.lastFrame = chain.empty() ? 0 : frames[chain.back()].newOffset;
  base.freeFrame = firstFree;
  base.lastFreeFrame = lastFree;
  base.endFrame = static_cast<std::uint32_t>(end);

  PackOutput newSqi(PackNewPath(paths[0]),
                    sqi.get() >= 0 ? FileModeOf(sqi.get()) : FileModeOf(sqd.get()));
  PackOutput newSqd(PackNewPath(paths[1]), FileModeOf(sqd.get()));
  // The index in chain order.
  for (const std::uint32_t i : chain) {
    const auto* to = reinterpret_cast<const char*>(file.data() + frames[i].offset +
                                                   kFrameHeaderSize + kHeaderToAt);
    std::array<std::byte, SquishIndexRecord::kSize> record{};
    EncodeU32(record.data(), frames[i].newOffset);
    EncodeU32(record.data() + 4, frames[i].uid);
    EncodeU32(record.data() + 8, SquishHash(std::string_view(to, strnlen(to, kHeaderToSize))));
    newSqi.Write(record);
  }
  data.ReleaseAll();
  // From here on uid is the place of a message frame in the chain.
  for (std::uint32_t k = 0; k < count32; ++k)
    frames[chain[k]].uid = k;
  std::array<std::byte, SquishBaseHeader::kSize> baseBytes{};
  base.Encode(baseBytes.data());
  newSqd.Write(baseBytes);
  std::array<std::byte, SquishFrameHeader::kSize> headerBytes{};
  std::uint32_t prevFree = 0;
  std::size_t nextFree = 0;  // the first free frame behind the one copied
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    data.ReleaseBelow(f.offset);
    SquishFrameHeader h;
    h.Decode(file.data() + f.offset);
    h.frameLength = static_cast<std::uint32_t>(f.length - kFrameHeaderSize);
    if (f.message) {
      const std::uint32_t k = f.uid;
      h.frameType = kSquishMessageFrame;
      h.prevFrame = k > 0 ? frames[chain[k - 1]].newOffset : 0;
      h.nextFrame = k + 1 < count32 ? frames[chain[k + 1]].newOffset : 0;
    } else {
      nextFree = std::max(nextFree, i + 1);
      while (nextFree < frames.size() && frames[nextFree].message)
        ++nextFree;
      h.prevFrame = prevFree;
      h.nextFrame = nextFree < frames.size() ? frames[nextFree].newOffset : 0;
      prevFree = f.newOffset;
    }
    h.Encode(headerBytes.data());
    newSqd.Write(headerBytes);
    newSqd.Write(file.subspan(f.offset + kFrameHeaderSize, f.length - kFrameHeaderSize));
  }
  data.ReleaseAll();
  if (!(newSqi.Finish() && newSqd.Finish())) {
    unlink(newSqi.path().c_str());
    unlink(newSqd.path().c_str());
    result.detail = "writing the new files failed";
    return result;
  }
  result.detail = SwitchToNewFiles(stem, paths, paths, newSqd.fd());
  if (result.detail.empty()) result.outcome = PackOutcome::kDone;
  return result;
}

}  // namespace quib
