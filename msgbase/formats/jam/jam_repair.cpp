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
#include <tuple>
#include <utility>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_pack.h"
#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/platform/coding.h"
#include "msgbase/platform/pack_files.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {
namespace {

constexpr std::uint64_t kHeaderSize = JamMessageHeader::kSize;
constexpr std::uint32_t kTopBit = 0x80000000U;

// One message header that the new base may hold: found by the walk over
// the header file, or read through an index entry as ReadMsg reads it.
struct Candidate {
  std::uint32_t offset = 0;  // in the old file
  std::uint32_t msgNum = 0;
  std::uint32_t area = 0;      // subfield bytes kept behind the header
  std::uint32_t indexPos = 0;  // the first index position that reads it; 0: none
  std::uint32_t position = 0;  // in the new index; 0: none (yet)
  bool live = false;
  bool strict = false;  // a whole header that the walk finds
};

// The header at offset of file when one starts there: the signature,
// revision 1 and subfields whose heads fill the area exactly.
bool StrictHeaderAt(std::span<const std::byte> file, std::uint64_t offset, Candidate& out) {
  if (offset + kHeaderSize > file.size()) return false;
  const JamMessageHeader h = JamMessageHeader::Decode(file.data() + offset);
  if (h.signature != kJamSignature || h.revision != kJamRevision) return false;
  const std::uint64_t areaStart = offset + kHeaderSize;
  const std::uint64_t areaEnd = areaStart + h.subfieldLen;
  if (areaEnd > file.size()) return false;
  for (std::uint64_t at = areaStart; at < areaEnd;) {
    if (at + JamSubfieldHead::kSize > areaEnd) return false;
    const JamSubfieldHead head = JamSubfieldHead::Decode(file.data() + at);
    const std::uint64_t dataAt = at + JamSubfieldHead::kSize;
    if (head.dataLen > areaEnd - dataAt) return false;
    at = dataAt + head.dataLen;
  }
  out.offset = static_cast<std::uint32_t>(offset);
  out.msgNum = h.msgNum;
  out.area = h.subfieldLen;
  out.live = (h.attribute & kJamDeleted) == 0;
  out.strict = true;
  return true;
}

// The subfield bytes that ReadMsg reads behind the header at offset: as
// far as the area and the file go, up to a length with its top bit set or
// one that the end cuts short.
std::uint32_t ReadableArea(std::span<const std::byte> file, std::uint64_t offset,
                           std::uint32_t subfieldLen) {
  const std::uint64_t start = offset + kHeaderSize;
  const std::uint64_t end = std::min<std::uint64_t>(start + subfieldLen, file.size());
  std::uint64_t at = start;
  while (end - at >= JamSubfieldHead::kSize) {
    const std::uint32_t length = JamSubfieldHead::Decode(file.data() + at).dataLen;
    if ((length & kTopBit) != 0 || length > end - at - JamSubfieldHead::kSize) break;
    at += JamSubfieldHead::kSize + length;
  }
  return static_cast<std::uint32_t>(at - start);
}

// Whether ReadMsg reads a message through an index entry that names
// offset; when not, why, for the user. A readable header goes into out.
bool ReadableAt(std::span<const std::byte> file, std::uint32_t offset, Candidate& out,
                std::string& why) {
  if (offset < JamBaseHeader::kSize) {
    why = "its index entry points into the base header";
    return false;
  }
  if (std::uint64_t{offset} + kHeaderSize > file.size()) {
    why = "its index entry points past the end of the header file";
    return false;
  }
  const JamMessageHeader h = JamMessageHeader::Decode(file.data() + offset);
  if (!h.Recognised()) {
    why = "no message header at offset " + std::to_string(offset);
    return false;
  }
  if (h.txtLen > kJamMaxTextLen) {
    why = "its text length " + std::to_string(h.txtLen) + " cannot be read";
    return false;
  }
  out.offset = offset;
  out.msgNum = h.msgNum;
  out.area = ReadableArea(file, offset, h.subfieldLen);
  out.live = (h.attribute & kJamDeleted) == 0;
  out.strict = false;
  return true;
}

// The offset of the next signature at or after from; file.size() when none.
std::uint64_t NextSignature(std::span<const std::byte> file, std::uint64_t from) {
  const auto* begin = reinterpret_cast<const char*>(file.data());
  const char* end = begin + file.size();
  const char* at = std::search(begin + from, end, kJamSignature.begin(), kJamSignature.end());
  return static_cast<std::uint64_t>(at - begin);
}

// The walk over the header file: every whole header, in file order.
std::vector<Candidate> WalkHeaders(FileMapping& map) {
  const std::span<const std::byte> file = map.bytes();
  std::vector<Candidate> found;
  std::uint64_t at = JamBaseHeader::kSize;
  while (at < file.size()) {
    Candidate c;
    map.ReleaseBelow(at);
    if (StrictHeaderAt(file, at, c)) {
      found.push_back(c);
      at += kHeaderSize + c.area;
    } else {
      at = NextSignature(file, at + 1);
    }
  }
  map.ReleaseAll();
  return found;
}

// What the old index tells: per position the candidate its entry reads
// (kNone when none), and why the entries that read nothing do not.
struct IndexView {
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::vector<std::uint32_t> candidate;
  std::vector<std::pair<std::uint32_t, std::string>> unreadable;  // (position, why)
};

// Adds the headers that index entries read to the walk's, each once, and
// fills view; the candidates end up in file order.
bool ReadIndex(int jdx, std::uint64_t records, std::span<const std::byte> file,
               std::vector<Candidate>& candidates, IndexView& view) {
  view.candidate.assign(records, IndexView::kNone);
  std::vector<std::byte> raw(records * JamIndexRecord::kSize);
  if (records > 0 && !ReadExactly(jdx, 0, raw)) return false;
  std::vector<Candidate> extra;
  std::vector<std::uint32_t> offsets(records, kJamNoOffset);
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::uint32_t offset =
        JamIndexRecord::Decode(raw.data() + i * JamIndexRecord::kSize).hdrOffset;
    if (offset == kJamNoOffset) continue;
    const auto position = static_cast<std::uint32_t>(i + 1);
    Candidate c;
    std::string why;
    if (!ReadableAt(file, offset, c, why)) {
      view.unreadable.emplace_back(position, std::move(why));
      continue;
    }
    offsets[i] = offset;
    const auto walked =
        std::lower_bound(candidates.begin(), candidates.end(), offset,
                         [](const Candidate& a, std::uint32_t o) { return a.offset < o; });
    if (walked == candidates.end() || walked->offset != offset) {
      c.indexPos = position;
      extra.push_back(c);
    } else if (walked->indexPos == 0) {
      walked->indexPos = position;
    }
  }
  std::sort(extra.begin(), extra.end(), [](const Candidate& a, const Candidate& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.indexPos < b.indexPos;
  });
  extra.erase(
      std::unique(extra.begin(), extra.end(),
                  [](const Candidate& a, const Candidate& b) { return a.offset == b.offset; }),
      extra.end());
  const std::size_t walked = candidates.size();
  candidates.insert(candidates.end(), extra.begin(), extra.end());
  std::inplace_merge(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(walked),
                     candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.offset < b.offset; });
  for (std::uint64_t i = 0; i < records; ++i) {
    if (offsets[i] == kJamNoOffset) continue;
    const auto found =
        std::lower_bound(candidates.begin(), candidates.end(), offsets[i],
                         [](const Candidate& a, std::uint32_t o) { return a.offset < o; });
    view.candidate[i] = static_cast<std::uint32_t>(found - candidates.begin());
  }
  return true;
}

// Gives the candidates their positions (jam_repair.h); the positions of the
// new index, and the old positions whose messages go, with why.
std::uint32_t Place(std::vector<Candidate>& candidates, std::uint32_t baseMsgNum,
                    std::uint64_t records, std::vector<DroppedMessage>& dropped) {
  const std::uint64_t limit =
      std::max<std::uint64_t>(records, candidates.size()) + std::uint64_t{kJamRepairGap};
  const auto wanted = [&](const Candidate& c) -> std::uint64_t {
    if (c.msgNum < baseMsgNum) return c.indexPos;
    const std::uint64_t d = std::uint64_t{c.msgNum} - baseMsgNum + 1;
    if (c.indexPos != 0) return d <= records ? d : c.indexPos;
    return d <= limit ? d : 0;
  };
  // Who takes a position that several want: a live header, a whole one,
  // the one the index names there, the first in the file.
  const auto rank = [&](std::uint32_t i) {
    const Candidate& c = candidates[i];
    return std::make_tuple(wanted(c), !c.live, !c.strict, c.indexPos != wanted(c), c.offset);
  };
  std::vector<std::uint32_t> order(candidates.size());
  for (std::uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return rank(a) < rank(b); });
  std::vector<bool> taken(limit + 1, false);
  std::vector<std::uint32_t> losers;
  std::uint64_t last = 0;
  for (const std::uint32_t i : order) {
    const std::uint64_t d = wanted(candidates[i]);
    if (d != 0 && !taken[d]) {
      taken[d] = true;
      candidates[i].position = static_cast<std::uint32_t>(d);
      last = std::max(last, d);
    } else {
      losers.push_back(i);
    }
  }
  // The others: the position their index entry gave them when it is free,
  // else a whole live header goes behind the last position; what is left
  // goes (named when the index read it).
  std::sort(losers.begin(), losers.end(), [&](std::uint32_t a, std::uint32_t b) {
    return candidates[a].offset < candidates[b].offset;
  });
  std::vector<std::uint32_t> behind;
  for (const std::uint32_t i : losers) {
    Candidate& c = candidates[i];
    if (c.indexPos != 0 && !taken[c.indexPos]) {
      taken[c.indexPos] = true;
      c.position = c.indexPos;
      last = std::max<std::uint64_t>(last, c.indexPos);
    } else if (c.live && c.strict) {
      behind.push_back(i);
    } else if (c.indexPos != 0 && c.live) {
      dropped.push_back({static_cast<std::int32_t>(c.indexPos),
                         "its header at offset " + std::to_string(c.offset) +
                             " is no whole header, and another message holds its number"});
    }
  }
  for (const std::uint32_t i : behind)
    candidates[i].position = static_cast<std::uint32_t>(++last);
  return static_cast<std::uint32_t>(last);
}

// The header of candidate c as the new file holds it: numbered for its
// position, its subfield area the bytes ReadMsg reads, its text range as
// far as the text file goes (an empty text at offset 0 when none is left).
JamMessageHeader Repaired(std::span<const std::byte> file, const Candidate& c,
                          std::uint32_t baseMsgNum, std::uint64_t jdtSize) {
  JamMessageHeader h = JamMessageHeader::Decode(file.data() + c.offset);
  h.signature = kJamSignature;
  h.revision = kJamRevision;
  h.msgNum = baseMsgNum + c.position - 1;
  h.subfieldLen = c.area;
  if (h.txtLen == 0 || h.txtOffset >= jdtSize) {
    h.txtLen = 0;
    if (h.txtOffset > jdtSize) h.txtOffset = 0;
  } else {
    h.txtLen = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.txtLen, jdtSize - h.txtOffset));
  }
  return h;
}

// JamCrc of the receiver name among the subfields kept of c.
std::uint32_t ReceiverCrc(std::span<const std::byte> file, const Candidate& c) {
  std::uint32_t crc = JamCrc("");
  const std::uint64_t end = std::uint64_t{c.offset} + kHeaderSize + c.area;
  for (std::uint64_t at = c.offset + kHeaderSize; at + JamSubfieldHead::kSize <= end;) {
    const JamSubfieldHead head = JamSubfieldHead::Decode(file.data() + at);
    const std::uint64_t data = at + JamSubfieldHead::kSize;
    if (head.loId == kJamReceiverName) {
      crc = JamCrc(std::string_view(reinterpret_cast<const char*>(file.data() + data),
                                    static_cast<std::size_t>(head.dataLen)));
    }
    at = data + head.dataLen;
  }
  return crc;
}

// The messages of unreadable index entries whose position nothing took.
void NameUnreadable(const IndexView& view, const std::vector<bool>& filled,
                    std::vector<DroppedMessage>& dropped) {
  for (const auto& [position, why] : view.unreadable) {
    if (position < filled.size() && filled[position]) continue;
    dropped.push_back({static_cast<std::int32_t>(position), why});
  }
  std::sort(dropped.begin(), dropped.end(),
            [](const DroppedMessage& a, const DroppedMessage& b) { return a.number < b.number; });
}

PackResult Fail(PackOutcome outcome, std::string detail) {
  PackResult result;
  result.outcome = outcome;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

PackResult RepairJamBase(std::string_view stem) {
  PackResult result;
  const std::string jhrPath = JamBase::FilePath(stem, ".jhr");
  const std::string jdxPath = JamBase::FilePath(stem, ".jdx");
  const std::string jdtPath = JamBase::FilePath(stem, ".jdt");
  const FileDescriptor jhr(open(jhrPath.c_str(), O_RDWR | O_CLOEXEC));
  if (jhr.get() < 0) return Fail(PackOutcome::kDamaged, "the header file cannot be opened");
  WriterLock lock;
  if (!lock.Acquire(jhr.get(), kWriterLockWaitMs)) return Fail(PackOutcome::kLocked, {});
  const FileDescriptor jdx(open(jdxPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (jdx.get() < 0 && errno != ENOENT) {
    return Fail(PackOutcome::kFailed, "the index file cannot be opened");
  }
  const FileDescriptor jdt(open(jdtPath.c_str(), O_RDONLY | O_CLOEXEC));
  const std::int64_t jdtSize = jdt.get() >= 0 ? FileSizeOf(jdt.get()) : -1;
  if (jdtSize < 0) return Fail(PackOutcome::kFailed, "the text file cannot be opened");
  const std::int64_t jhrSize = FileSizeOf(jhr.get());
  const std::int64_t jdxSize = jdx.get() >= 0 ? FileSizeOf(jdx.get()) : 0;
  if (jhrSize < static_cast<std::int64_t>(JamBaseHeader::kSize) || jdxSize < 0) {
    return Fail(PackOutcome::kDamaged, "base header: cut short");
  }
  if (jhrSize > static_cast<std::int64_t>(kJamNoOffset)) {
    return Fail(PackOutcome::kDamaged, "the header file is too large");
  }
  FileMapping map(jhr.get(), static_cast<std::size_t>(jhrSize));
  if (!map.ok()) return Fail(PackOutcome::kFailed, "the header file cannot be read");
  const std::span<const std::byte> file = map.bytes();
  JamBaseHeader base = JamBaseHeader::Decode(file.data());
  if (base.signature != kJamSignature) {
    return Fail(PackOutcome::kDamaged, "base header: no JAM signature");
  }
  std::vector<Candidate> candidates = WalkHeaders(map);
  IndexView view;
  const auto records = static_cast<std::uint64_t>(jdxSize) / JamIndexRecord::kSize;
  if (!ReadIndex(jdx.get(), records, file, candidates, view)) {
    return Fail(PackOutcome::kFailed, "the index file cannot be read");
  }
  const std::uint32_t positions = Place(candidates, base.baseMsgNum, records, result.dropped);
  // The new file holds the placed headers in file order.
  std::vector<bool> filled(std::max<std::uint64_t>(positions, records) + 1, false);
  std::uint64_t headerBytes = JamBaseHeader::kSize;
  std::uint32_t live = 0;
  for (const Candidate& c : candidates) {
    if (c.position == 0) continue;
    filled[c.position] = true;
    headerBytes += kHeaderSize + c.area;
    if (c.live) ++live;
  }
  NameUnreadable(view, filled, result.dropped);
  result.messages = static_cast<std::int32_t>(positions);
  result.live = static_cast<std::int32_t>(live);
  result.bytesBefore = static_cast<std::uint64_t>(jhrSize + jdxSize);
  result.bytesAfter = headerBytes + std::uint64_t{positions} * JamIndexRecord::kSize;
  if (headerBytes > kJamNoOffset) {
    return Fail(PackOutcome::kDamaged, "the repaired header file would be too large");
  }
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }
  base.activeMsgs = live;
  base.modCounter += 1;
  PackOutput newJhr(PackNewPath(jhrPath), FileModeOf(jhr.get()));
  PackOutput newJdx(PackNewPath(jdxPath),
                    jdx.get() >= 0 ? FileModeOf(jdx.get()) : FileModeOf(jhr.get()));
  std::array<std::byte, JamBaseHeader::kSize> baseBytes{};
  base.Encode(baseBytes.data());
  newJhr.Write(baseBytes);
  std::vector<JamIndexRecord> index(positions, JamIndexRecord{kJamNoOffset, kJamNoOffset});
  for (const Candidate& c : candidates) {
    if (c.position == 0) continue;
    map.ReleaseBelow(c.offset);
    index[c.position - 1] = {ReceiverCrc(file, c), static_cast<std::uint32_t>(newJhr.size())};
    std::array<std::byte, JamMessageHeader::kSize> headerBytes{};
    Repaired(file, c, base.baseMsgNum, static_cast<std::uint64_t>(jdtSize))
        .Encode(headerBytes.data());
    newJhr.Write(headerBytes);
    newJhr.Write(file.subspan(c.offset + kHeaderSize, c.area));
  }
  map.ReleaseAll();
  for (const JamIndexRecord& record : index) {
    std::array<std::byte, JamIndexRecord::kSize> bytes{};
    record.Encode(bytes.data());
    newJdx.Write(bytes);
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
