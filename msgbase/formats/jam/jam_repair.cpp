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
bool HeaderAt(std::span<const std::byte> file, std::uint64_t offset, FoundHeader& out,
              bool withCrc) {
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
    if (withCrc && head.loId == kJamReceiverName) {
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

// Calls visit with every header of the file, in file order (with toCrc
// when withCrc); the pages passed are given back.
template <typename Visit>
void ForEachHeader(FileMapping& map, bool withCrc, Visit visit) {
  const std::span<const std::byte> file = map.bytes();
  std::uint64_t at = JamBaseHeader::kSize;
  while (at < file.size()) {
    FoundHeader h;
    map.ReleaseBelow(at);
    if (HeaderAt(file, at, h, withCrc)) {
      visit(h);
      at += h.length;
    } else {
      at = NextSignature(file, at + 1);
    }
  }
  map.ReleaseAll();
}

// What the first walk over the headers finds.
struct HeaderTotals {
  std::uint64_t headers = 0;
  std::uint64_t positions = 0;                 // of the new index
  std::uint64_t bytes = JamBaseHeader::kSize;  // of the new header file
  std::uint32_t live = 0;
};

// The first walk: the number of positions; false when the numbers do not
// allow them.
bool CountHeaders(FileMapping& map, std::uint32_t baseMsgNum, HeaderTotals& totals,
                  std::string& detail) {
  bool ok = true;
  ForEachHeader(map, false, [&](const FoundHeader& h) {
    if (!ok) return;
    if (h.msgNum < baseMsgNum) {
      detail = "header at offset " + std::to_string(h.offset) + ": message number " +
               std::to_string(h.msgNum) + " below the base message number";
      ok = false;
      return;
    }
    ++totals.headers;
    totals.positions =
        std::max<std::uint64_t>(totals.positions, std::uint64_t{h.msgNum} - baseMsgNum + 1);
    totals.bytes += h.length;
    if (h.live) ++totals.live;
  });
  if (ok && totals.positions > totals.headers + std::uint64_t{kJamRepairGap}) {
    detail = "the message numbers leave too many gaps";
    ok = false;
  }
  return ok;
}

// The new index, eight bytes a position: first the header (by its place in
// file order) that takes each position, then its receiver CRC and new
// offset.
struct Slots {
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  std::vector<std::uint32_t> header;  // place of the header, then its new offset
  std::vector<std::uint32_t> toCrc;
  std::vector<bool> liveHeader;  // the header that takes the position is live
  std::vector<bool> done;        // header[p] is the new offset
};

// The second walk: which header takes each position. When two headers
// carry one number the live one takes it, else the later; false for two
// live ones.
bool Place(FileMapping& map, std::uint32_t baseMsgNum, const HeaderTotals& totals, Slots& slots,
           std::string& detail) {
  slots.header.assign(totals.positions, Slots::kFree);
  slots.liveHeader.assign(totals.positions, false);
  bool ok = true;
  std::uint32_t place = 0;
  ForEachHeader(map, false, [&](const FoundHeader& h) {
    const std::uint32_t i = place++;
    if (!ok) return;
    const std::size_t p = h.msgNum - baseMsgNum;
    if (slots.header[p] != Slots::kFree) {
      if (slots.liveHeader[p] && h.live) {
        detail = "two live headers carry message number " + std::to_string(h.msgNum);
        ok = false;
        return;
      }
      if (slots.liveHeader[p]) return;  // the live one keeps the position
    }
    slots.header[p] = i;
    slots.liveHeader[p] = h.live;
  });
  slots.liveHeader = {};
  return ok;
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
  HeaderTotals totals;
  Slots slots;
  if (!CountHeaders(map, base.baseMsgNum, totals, result.detail) ||
      !Place(map, base.baseMsgNum, totals, slots, result.detail)) {
    result.outcome = PackOutcome::kDamaged;
    return result;
  }
  result.messages = static_cast<std::int32_t>(totals.positions);
  result.live = static_cast<std::int32_t>(totals.live);
  result.bytesBefore = static_cast<std::uint64_t>(jhrSize);
  result.bytesAfter = totals.bytes + totals.positions * JamIndexRecord::kSize;
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }
  // New offsets: the headers one behind the other, in file order.
  if (totals.bytes > kJamNoOffset) {
    result.outcome = PackOutcome::kDamaged;
    result.detail = "the header file is too large";
    return result;
  }
  base.activeMsgs = totals.live;
  base.modCounter += 1;
  PackOutput newJhr(PackNewPath(jhrPath), FileModeOf(jhr.get()));
  PackOutput newJdx(PackNewPath(jdxPath),
                    jdx.get() >= 0 ? FileModeOf(jdx.get()) : FileModeOf(jhr.get()));
  std::array<std::byte, JamBaseHeader::kSize> baseBytes{};
  base.Encode(baseBytes.data());
  newJhr.Write(baseBytes);
  // The third walk copies the headers and fills in the positions they take.
  slots.toCrc.assign(totals.positions, 0);
  slots.done.assign(totals.positions, false);
  std::uint32_t place = 0;
  ForEachHeader(map, true, [&](const FoundHeader& h) {
    const std::uint32_t i = place++;
    const std::size_t p = h.msgNum - base.baseMsgNum;
    if (!slots.done[p] && slots.header[p] == i) {
      slots.header[p] = static_cast<std::uint32_t>(newJhr.size());
      slots.toCrc[p] = h.toCrc;
      slots.done[p] = true;
    }
    newJhr.Write(file.subspan(h.offset, h.length));
  });
  for (std::size_t p = 0; p < totals.positions; ++p) {
    std::array<std::byte, JamIndexRecord::kSize> record{};
    if (!slots.done[p]) {
      EncodeU32(record.data(), kJamNoOffset);
      EncodeU32(record.data() + 4, kJamNoOffset);
    } else {
      EncodeU32(record.data(), slots.toCrc[p]);
      EncodeU32(record.data() + 4, slots.header[p]);
    }
    newJdx.Write(record);
  }
  if (!(newJdx.Finish() && newJhr.Finish())) {
    unlink(newJdx.path().c_str());
    unlink(newJhr.path().c_str());
    result.detail = "writing the new files failed";
    return result;
  }
  const std::vector<std::string> files = {jdxPath, jhrPath};
  result.detail = SwitchToNewFiles(stem, files, JamPackFiles(stem), newJhr.fd());
  if (result.detail.empty()) result.outcome = PackOutcome::kDone;
  return result;
}

}  // namespace quib
