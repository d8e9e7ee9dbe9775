#include "msgbase/formats/jam/jam_repair.h"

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
#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_pack.h"
#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/pack_files.h"
#include "msgbase/writer_lock.h"

namespace quib {
namespace {

// One message header found in the header file.
struct FoundHeader {
  std::uint64_t offset = 0;  // in the old file
  std::uint32_t length = 0;  // fixed part and subfields
  std::uint32_t msgNum = 0;
  std::uint32_t toCrc = kJamNoPassword;
  bool live = false;
};

// The header at offset of file when one starts there (see jam_repair.h).
bool HeaderAt(std::span<const std::byte> file, std::uint64_t offset, FoundHeader& out) {
  if (offset + JamMessageHeader::kSize > file.size()) return false;
  const JamMessageHeader h = JamMessageHeader::Decode(file.data() + offset);
  if (h.signature != kJamSignature || h.revision != kJamRevision) return false;
  const std::uint64_t areaStart = offset + JamMessageHeader::kSize;
  const std::uint64_t areaEnd = areaStart + h.subfieldLen;
  if (areaEnd > file.size()) return false;
  std::uint32_t toCrc = JamCrc("");
  for (std::uint64_t at = areaStart; at < areaEnd;) {
    if (at + JamSubfieldHead::kSize > areaEnd) return false;
    const JamSubfieldHead head = JamSubfieldHead::Decode(file.data() + at);
    const std::uint64_t dataAt = at + JamSubfieldHead::kSize;
    if (head.dataLen > areaEnd - dataAt) return false;
    if (head.loId == kJamReceiverName) {
      toCrc = JamCrc(
          std::string_view(reinterpret_cast<const char*>(file.data() + dataAt), head.dataLen));
    }
    at = dataAt + head.dataLen;
  }
  out.offset = offset;
  out.length = static_cast<std::uint32_t>(JamMessageHeader::kSize + h.subfieldLen);
  out.msgNum = h.msgNum;
  out.toCrc = toCrc;
  out.live = (h.attribute & kJamDeleted) == 0;
  return true;
}

// The offset of the next signature at or after from; file.size() when none.
std::uint64_t NextSignature(std::span<const std::byte> file, std::uint64_t from) {
  const auto* begin = reinterpret_cast<const char*>(file.data());
  const char* end = begin + file.size();
  const char* at = std::search(begin + from, end, kJamSignature.begin(), kJamSignature.end());
  return static_cast<std::uint64_t>(at - begin);
}

// Every header of the file, in file order.
std::vector<FoundHeader> FindHeaders(FileMapping& map) {
  const std::span<const std::byte> file = map.bytes();
  std::vector<FoundHeader> found;
  std::uint64_t at = JamBaseHeader::kSize;
  while (at < file.size()) {
    FoundHeader h;
    map.ReleaseBelow(at);
    if (HeaderAt(file, at, h)) {
      found.push_back(h);
      at += h.length;
    } else {
      at = NextSignature(file, at + 1);
    }
  }
  return found;
}

// For each position 1..n of the new index, the header it names (an index
// into found) or -1; false when the numbers do not allow it.
bool Place(const std::vector<FoundHeader>& found, std::uint32_t baseMsgNum,
           std::vector<std::int64_t>& slots, std::string& detail) {
  std::uint64_t positions = 0;
  for (const FoundHeader& h : found) {
    if (h.msgNum < baseMsgNum) {
      detail = "header at offset " + std::to_string(h.offset) + ": message number " +
               std::to_string(h.msgNum) + " below the base message number";
      return false;
    }
    positions = std::max<std::uint64_t>(positions, std::uint64_t{h.msgNum} - baseMsgNum + 1);
  }
  if (positions > found.size() + std::uint64_t{kJamRepairGap}) {
    detail = "the message numbers leave too many gaps";
    return false;
  }
  slots.assign(positions, -1);
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::int64_t& slot = slots[found[i].msgNum - baseMsgNum];
    if (slot >= 0) {
      const FoundHeader& other = found[static_cast<std::size_t>(slot)];
      if (other.live && found[i].live) {
        detail = "two live headers carry message number " + std::to_string(found[i].msgNum);
        return false;
      }
      if (other.live) continue;  // the live one keeps the position
    }
    slot = static_cast<std::int64_t>(i);
  }
  return true;
}

}  // namespace

PackResult RepairJamBase(std::string_view stem) {
  PackResult result;
  const std::string jhrPath = JamBase::FilePath(stem, ".jhr");
  const std::string jdxPath = JamBase::FilePath(stem, ".jdx");
  const FileDescriptor jhr(open(jhrPath.c_str(), O_RDWR | O_CLOEXEC));
  if (jhr.get() < 0) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "the header file cannot be opened";
    return result;
  }
  WriterLock lock;
  if (!lock.Acquire(jhr.get(), kWriterLockWaitMs)) {
    result.outcome = PackOutcome::kLocked;
    return result;
  }
  const FileDescriptor jdx(open(jdxPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (jdx.get() < 0 && errno != ENOENT) {
    result.detail = "the index file cannot be opened";
    return result;
  }
  const std::int64_t jhrSize = FileSizeOf(jhr.get());
  if (jhrSize < static_cast<std::int64_t>(JamBaseHeader::kSize)) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "base header: cut short";
    return result;
  }
  FileMapping map(jhr.get(), static_cast<std::size_t>(jhrSize));
  if (!map.ok()) {
    result.detail = "the header file cannot be read";
    return result;
  }
  const std::span<const std::byte> file = map.bytes();
  JamBaseHeader base = JamBaseHeader::Decode(file.data());
  if (base.signature != kJamSignature) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "base header: no JAM signature";
    return result;
  }
  const std::vector<FoundHeader> found = FindHeaders(map);
  map.ReleaseAll();
  std::vector<std::int64_t> slots;
  if (!Place(found, base.baseMsgNum, slots, result.detail)) {
    result.outcome = PackOutcome::kDamaged;
    return result;
  }
  std::uint64_t headerBytes = JamBaseHeader::kSize;
  std::uint32_t live = 0;
  for (const FoundHeader& h : found) {
    headerBytes += h.length;
    if (h.live) ++live;
  }
  result.messages = static_cast<std::int32_t>(slots.size());
  result.live = static_cast<std::int32_t>(live);
  result.bytesBefore = static_cast<std::uint64_t>(jhrSize);
  result.bytesAfter = headerBytes + slots.size() * JamIndexRecord::kSize;
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }

  // New offsets: the headers one behind the other, in file order.
  std::vector<std::uint32_t> newOffset(found.size());
  std::uint64_t at = JamBaseHeader::kSize;
  for (std::size_t i = 0; i < found.size(); ++i) {
    newOffset[i] = static_cast<std::uint32_t>(at);
    at += found[i].length;
  }
  if (at > kJamNoOffset) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "the header file is too large";
    return result;
  }
  base.activeMsgs = live;
  base.modCounter += 1;
  PackOutput newJhr(jhrPath + ".new", FileModeOf(jhr.get()));
  PackOutput newJdx(jdxPath + ".new",
                    jdx.get() >= 0 ? FileModeOf(jdx.get()) : FileModeOf(jhr.get()));
  std::array<std::byte, JamBaseHeader::kSize> baseBytes{};
  base.Encode(baseBytes.data());
  newJhr.Write(baseBytes);
  for (const FoundHeader& h : found) {
    map.ReleaseBelow(h.offset);
    newJhr.Write(file.subspan(h.offset, h.length));
  }
  for (const std::int64_t slot : slots) {
    std::array<std::byte, JamIndexRecord::kSize> record{};
    if (slot < 0) {
      EncodeU32(record.data(), kJamNoOffset);
      EncodeU32(record.data() + 4, kJamNoOffset);
    } else {
      const auto i = static_cast<std::size_t>(slot);
      EncodeU32(record.data(), found[i].toCrc);
      EncodeU32(record.data() + 4, newOffset[i]);
    }
    newJdx.Write(record);
  }
  if (!(newJdx.Finish() && newJhr.Finish())) {
    unlink(newJdx.path().c_str());
    unlink(newJhr.path().c_str());
    result.detail = "writing the new files failed";
    return result;
  }
  // The new header file is locked before it takes the old one's name.
  WriterLock newLock;
  newLock.Acquire(newJhr.fd(), 0);
  const std::vector<std::string> files = {jdxPath, jhrPath};
  if (!SwitchPackedFiles(stem, files)) {
    result.detail = FindPackLeftover(stem, JamPackFiles(stem)) == PackLeftover::kInterrupted
                        ? "the switch to the new files stopped half way: quib check --repair "
                          "finishes it"
                        : "switching to the new files failed; the base is as it was";
    return result;
  }
  result.outcome = PackOutcome::kDone;
  return result;
}

}  // namespace quib
