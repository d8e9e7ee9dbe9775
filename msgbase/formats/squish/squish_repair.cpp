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
// Where a message header holds the receiver name, and its size.
constexpr std::size_t kHeaderToAt = 40;
constexpr std::size_t kHeaderToSize = 36;
// Index records read at a time.
constexpr std::size_t kIndexBlock = 4096;

// One frame as FrameAt finds it.
struct FoundFrame {
  std::uint32_t length = 0;  // header and body
  bool message = false;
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

// The frames of the data file, in file order, in a few bytes each: the old
// offset and the umsgid (later the place in the message chain) of frame i,
// two bits, and where bytes between frames were left out. A frame's new
// offset is its old one less the bytes left out before it.
struct Frames {
  std::vector<std::uint32_t> offset;
  std::vector<std::uint32_t> uid;  // kNoUid for a free frame
  std::vector<bool> message;
  std::vector<bool> fromIndex;  // umsgid taken from the old index
  // (first frame behind a gap, bytes left out before it), rising.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps;
  std::uint64_t end = SquishBaseHeader::kSize;  // of the new data file

  [[nodiscard]] std::size_t size() const { return offset.size(); }
  [[nodiscard]] std::uint32_t NewOffset(std::size_t i) const {
    const auto gap =
        std::upper_bound(gaps.begin(), gaps.end(), i,
                         [](std::size_t k, const std::pair<std::uint32_t, std::uint32_t>& g) {
                           return k < g.first;
                         });
    return gap == gaps.begin() ? offset[i] : offset[i] - std::prev(gap)->second;
  }
  // The frame at old offset at; size() for none.
  [[nodiscard]] std::size_t Find(std::uint32_t at) const {
    const auto found = std::lower_bound(offset.begin(), offset.end(), at);
    return found != offset.end() && *found == at ? static_cast<std::size_t>(found - offset.begin())
                                                 : size();
  }
};

Frames FindFrames(FileMapping& map) {
  const std::span<const std::byte> file = map.bytes();
  Frames found;
  std::uint64_t at = SquishBaseHeader::kSize;
  while (at < file.size()) {
    FoundFrame f;
    map.ReleaseBelow(at);
    if (FrameAt(file, at, f)) {
      const std::uint64_t skipped = at - found.end;
      if (skipped != (found.gaps.empty() ? 0 : found.gaps.back().second)) {
        found.gaps.emplace_back(static_cast<std::uint32_t>(found.size()),
                                static_cast<std::uint32_t>(skipped));
      }
      found.offset.push_back(static_cast<std::uint32_t>(at));
      found.message.push_back(f.message);
      found.end += f.length;
      at += f.length;
    } else {
      at = NextFrameId(file, at + 1);
    }
  }
  found.uid.assign(found.size(), kNoUid);
  found.fromIndex.assign(found.size(), false);
  return found;
}

// Gives each message frame the umsgid of the first readable index entry
// that names it, else the one its message header holds, else a new one in
// file order; nextUid becomes the next free umsgid. Umsgids that two frames
// got are not resolved here. The index is read a block at a time; false when
// it cannot be read.
bool AssignUids(Frames& frames, FileMapping& data, int sqi, std::uint64_t sqiSize,
                std::uint32_t& nextUid) {
  std::uint32_t highest = 0;
  std::vector<std::byte> block(kIndexBlock * SquishIndexRecord::kSize);
  const std::uint64_t whole = sqiSize - sqiSize % SquishIndexRecord::kSize;
  for (std::uint64_t from = 0; sqi >= 0 && from < whole; from += block.size()) {
    const std::span<std::byte> records(block.data(),
                                       std::min<std::uint64_t>(block.size(), whole - from));
    if (!ReadExactly(sqi, from, records)) return false;
    for (std::size_t at = 0; at < records.size(); at += SquishIndexRecord::kSize) {
      const std::uint32_t offset = DecodeU32(records.data() + at);
      const std::uint32_t uid = DecodeU32(records.data() + at + 4);
      const std::size_t f = frames.Find(offset);
      if (f == frames.size() || !frames.message[f] || frames.uid[f] != kNoUid || uid == kNoUid) {
        continue;
      }
      frames.uid[f] = uid;
      frames.fromIndex[f] = true;
      highest = std::max(highest, uid);
    }
  }
  const std::span<const std::byte> file = data.bytes();
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (!frames.message[f] || frames.uid[f] != kNoUid) continue;
    data.ReleaseBelow(frames.offset[f]);
    frames.uid[f] =
        DecodeU32(file.data() + frames.offset[f] + SquishFrameHeader::kSize + kHeaderUidAt);
    highest = std::max(highest, frames.uid[f]);
  }
  data.ReleaseAll();
  nextUid = std::max(nextUid, highest + 1);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (frames.message[f] && frames.uid[f] == kNoUid) frames.uid[f] = nextUid++;
  }
  return true;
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
  if (!data.ok()) {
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
  Frames frames = FindFrames(data);
  data.ReleaseAll();
  std::uint32_t nextUid = base.nextUid;
  if (!AssignUids(frames, data, sqi.get(), static_cast<std::uint64_t>(sqiSize), nextUid)) {
    result.detail = "the files cannot be read";
    return result;
  }

  // The message chain: the message frames by umsgid; of frames that share
  // one, one named by the old index keeps it, else the first in the file.
  std::vector<std::uint32_t> chain;
  std::size_t freeCount = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames.message[i]) {
      chain.push_back(static_cast<std::uint32_t>(i));
    } else {
      ++freeCount;
    }
  }
  const auto byUid = [&](std::uint32_t a, std::uint32_t b) {
    if (frames.uid[a] != frames.uid[b]) return frames.uid[a] < frames.uid[b];
    if (frames.fromIndex[a] != frames.fromIndex[b]) return static_cast<bool>(frames.fromIndex[a]);
    return a < b;
  };
  std::sort(chain.begin(), chain.end(), byUid);
  bool renamed = false;
  for (std::size_t k = 1; k < chain.size(); ++k) {
    if (frames.uid[chain[k]] == frames.uid[chain[k - 1]]) {
      frames.uid[chain[k]] = nextUid++;
      renamed = true;
    }
  }
  if (renamed) std::sort(chain.begin(), chain.end(), byUid);
  const std::uint64_t at = frames.end;
  result.messages = static_cast<std::int32_t>(chain.size());
  result.live = result.messages;
  result.bytesBefore = static_cast<std::uint64_t>(sqdSize + sqiSize);
  result.bytesAfter = at + chain.size() * 12;
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }

  const auto count = static_cast<std::uint32_t>(chain.size());
  std::uint32_t firstFree = 0;
  std::uint32_t lastFree = 0;
  for (std::size_t i = 0; i < frames.size() && freeCount > 0; ++i) {
    if (frames.message[i]) continue;
    if (firstFree == 0) firstFree = frames.NewOffset(i);
    lastFree = frames.NewOffset(i);
  }
  base.numMsg = count;
  base.highMsg = count;
  base.highWater = std::min(base.highWater, count);
  base.nextUid = nextUid;
  base.beginFrame = chain.empty() ? 0 : frames.NewOffset(chain.front());
  base.lastFrame = chain.empty() ? 0 : frames.NewOffset(chain.back());
  base.freeFrame = firstFree;
  base.lastFreeFrame = lastFree;
  base.endFrame = static_cast<std::uint32_t>(at);

  PackOutput newSqi(PackNewPath(paths[0]),
                    sqi.get() >= 0 ? FileModeOf(sqi.get()) : FileModeOf(sqd.get()));
  PackOutput newSqd(PackNewPath(paths[1]), FileModeOf(sqd.get()));
  // The index in chain order; the receiver names are read one by one, in
  // whatever order the chain visits the file.
  for (const std::uint32_t i : chain) {
    std::array<std::byte, kHeaderToSize> toBytes{};
    if (!ReadExactly(sqd.get(),
                     std::uint64_t{frames.offset[i]} + SquishFrameHeader::kSize + kHeaderToAt,
                     toBytes)) {
      result.detail = "the data file cannot be read";
      unlink(newSqi.path().c_str());
      unlink(newSqd.path().c_str());
      return result;
    }
    const auto* to = reinterpret_cast<const char*>(toBytes.data());
    std::array<std::byte, 12> record{};
    EncodeU32(record.data(), frames.NewOffset(i));
    EncodeU32(record.data() + 4, frames.uid[i]);
    EncodeU32(record.data() + 8, SquishHash(std::string_view(to, strnlen(to, kHeaderToSize))));
    newSqi.Write(record);
  }
  // From here on uid[i] is the place of message frame i in the chain.
  for (std::uint32_t k = 0; k < count; ++k) {
    frames.uid[chain[k]] = k;
  }
  std::array<std::byte, SquishBaseHeader::kSize> baseBytes{};
  base.Encode(baseBytes.data());
  newSqd.Write(baseBytes);
  std::array<std::byte, SquishFrameHeader::kSize> headerBytes{};
  std::uint32_t prevFree = 0;
  std::size_t nextFree = 0;  // the first free frame behind the one copied
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint32_t offset = frames.offset[i];
    data.ReleaseBelow(offset);
    SquishFrameHeader h;
    h.Decode(file.data() + offset);
    if (frames.message[i]) {
      const std::uint32_t k = frames.uid[i];
      h.prevFrame = k > 0 ? frames.NewOffset(chain[k - 1]) : 0;
      h.nextFrame = k + 1 < count ? frames.NewOffset(chain[k + 1]) : 0;
    } else {
      nextFree = std::max(nextFree, i + 1);
      while (nextFree < frames.size() && frames.message[nextFree])
        ++nextFree;
      h.prevFrame = prevFree;
      h.nextFrame = nextFree < frames.size() ? frames.NewOffset(nextFree) : 0;
      prevFree = frames.NewOffset(i);
    }
    h.Encode(headerBytes.data());
    newSqd.Write(headerBytes);
    newSqd.Write(file.subspan(offset + SquishFrameHeader::kSize, h.frameLength));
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
