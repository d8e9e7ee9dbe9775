// JamBase::Describe and JamBase::Check (base_report.h).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/text/datetime.h"

namespace quib {
namespace {

constexpr std::int64_t kBaseHeaderSize = static_cast<std::int64_t>(JamBaseHeader::kSize);
constexpr std::int64_t kHeaderSize = static_cast<std::int64_t>(JamMessageHeader::kSize);
constexpr std::int64_t kSubfieldHeadSize = static_cast<std::int64_t>(JamSubfieldHead::kSize);
constexpr std::int64_t kIndexRecordSize = static_cast<std::int64_t>(JamIndexRecord::kSize);
constexpr std::string_view kSignature(kJamSignature.data(), kJamSignature.size());
// The block in which a lost header's signature is looked for.
constexpr std::int32_t kScanBlock = 64 * 1024;

std::string N(std::int64_t n) {
  return std::to_string(n);
}

std::string DateText(std::uint32_t seconds) {
  const DateTime t = SecondsToDateTime(std::int64_t{seconds});
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text.data();
}

// The four bytes of a signature in hex: "4A 41 58 00".
std::string SignatureBytes(const std::array<char, 4>& signature) {
  std::string text;
  for (const char c : signature) {
    std::array<char, 4> hex{};
    std::snprintf(hex.data(), hex.size(), "%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    text += text.empty() ? "" : " ";
    text += hex.data();
  }
  return "bad signature (bytes " + text + ")";
}

// Reads size bytes at offset of file into out; false when they are not all
// there or cannot be read (the file's status is cleared again).
bool ReadAt(FileStream& file, std::int64_t offset, void* out, std::int64_t size) {
  if (offset < 0 || offset + size > file.GetSize()) {
    return false;
  }
  file.Seek(static_cast<std::int32_t>(offset));
  file.Read(out, static_cast<std::int32_t>(size));
  if (!file.ok()) {
    file.Reset();
    return false;
  }
  return true;
}

template <typename Record>
bool DecodeAt(FileStream& file, std::int64_t offset, Record& record) {
  std::array<std::byte, Record::kSize> raw{};
  if (!ReadAt(file, offset, raw.data(), static_cast<std::int64_t>(raw.size()))) {
    return false;
  }
  record = Record::Decode(raw.data());
  return true;
}

// The offset of the first signature at or behind from in file; the file's
// size when there is none.
std::int64_t FindSignature(FileStream& file, std::int64_t from) {
  const std::int64_t size = file.GetSize();
  std::string block;
  for (std::int64_t at = from; at + static_cast<std::int64_t>(kSignature.size()) <= size;) {
    const std::int64_t length = std::min<std::int64_t>(kScanBlock, size - at);
    block.resize(static_cast<std::size_t>(length));
    if (!ReadAt(file, at, block.data(), length)) {
      break;
    }
    if (const std::size_t found = block.find(kSignature); found != std::string::npos) {
      return at + static_cast<std::int64_t>(found);
    }
    // The next block overlaps this one by the bytes a signature could
    // start in.
    at += length - static_cast<std::int64_t>(kSignature.size()) + 1;
  }
  return size;
}

// What Check knows of the index: the first position that names each header
// offset, and which of those offsets the walk over the header file found a
// header at. Eight bytes and a bit per named offset, the size of the index
// itself: the records are read again from the file when they are compared.
struct IndexMap {
  // (header offset, first index entry that names it), by offset: one pair
  // per named offset.
  std::vector<std::pair<std::uint32_t, std::int32_t>> firstNamer;
  // isStart[i]: a header starts at firstNamer[i].first.
  std::vector<bool> isStart;

  // The place of offset in firstNamer; firstNamer.size() for none.
  [[nodiscard]] std::size_t Find(std::uint32_t offset) const {
    const auto found = std::lower_bound(firstNamer.begin(), firstNamer.end(), offset,
                                        [](const std::pair<std::uint32_t, std::int32_t>& p,
                                           std::uint32_t o) { return p.first < o; });
    return found != firstNamer.end() && found->first == offset
               ? static_cast<std::size_t>(found - firstNamer.begin())
               : firstNamer.size();
  }

  // The first offset behind at that an index entry names; the largest
  // int64 when none.
  [[nodiscard]] std::int64_t NextNamed(std::int64_t at) const {
    const auto found =
        std::upper_bound(firstNamer.begin(), firstNamer.end(), at,
                         [](std::int64_t o, const std::pair<std::uint32_t, std::int32_t>& p) {
                           return o < p.first;
                         });
    return found != firstNamer.end() ? std::int64_t{found->first}
                                     : std::numeric_limits<std::int64_t>::max();
  }

  // The first index entry that names the header at offset; 0 for none.
  [[nodiscard]] std::int32_t FirstNamer(std::uint32_t offset) const {
    const std::size_t i = Find(offset);
    return i < firstNamer.size() ? firstNamer[i].second : 0;
  }

  [[nodiscard]] std::string HeaderLocation(std::int64_t offset) const {
    const std::int32_t n = FirstNamer(static_cast<std::uint32_t>(offset));
    return n != 0 ? MessageLocation(n, offset) : "header at offset " + N(offset);
  }
};

// The subfield heads of the area [from, end) of file: the first one that
// runs past end, reported at location.
void CheckSubfields(FileStream& file, std::int64_t from, std::int64_t end,
                    const std::string& location, BaseProblems& problems) {
  for (std::int64_t at = from; at < end;) {
    JamSubfieldHead head;
    if (at + kSubfieldHeadSize > end || !DecodeAt(file, at, head) ||
        head.dataLen > static_cast<std::uint64_t>(end - at - kSubfieldHeadSize)) {
      AddProblem(problems, location,
                 "subfield at offset " + N(at) + " runs past the end of the subfield area");
      return;
    }
    at += kSubfieldHeadSize + head.dataLen;
  }
}

}  // namespace

std::int32_t JamBase::CountLive() {
  std::int32_t live = 0;
  for (std::int32_t n = 1; n <= count; ++n) {
    if (IsValidIndex(n) && ReadHeaderAt(indexRecord.hdrOffset) && workingHeader.Recognised() &&
        (workingHeader.attribute & kJamDeleted) == 0) {
      ++live;
    }
  }
  ClearError();
  return live;
}

void JamBase::Describe(BaseFacts& facts) {
  WriteBatch();
  AddFact(facts, "format", "JAM");
  if (name != nullptr) {
    for (const std::string_view ext : {".jhr", ".jdt", ".jdx"}) {
      AddFileFact(facts, FilePath(*name, ext));
    }
  }
  const std::int32_t live = state == kBaseOpen ? CountLive() : 0;
  AddFact(facts, "messages", count);
  AddFact(facts, "live", live);
  AddFact(facts, "deleted", count - live);
  AddFact(facts, "created", DateText(baseHeader.dateCreated));
  AddFact(facts, "mod counter", baseHeader.modCounter);
  AddFact(facts, "active messages", baseHeader.activeMsgs);
  AddFact(facts, "base message number", baseHeader.baseMsgNum);
}

bool JamBase::Check(BaseProblems& problems) {
  WriteBatch();
  if (state != kBaseOpen) {
    return true;
  }
  FileStream& jhr = *headerFile;
  FileStream& jdx = *indexFile;
  const std::int64_t jhrSize = jhr.GetSize();
  const std::int64_t jdtSize = stream->GetSize();
  const std::int64_t jdxSize = jdx.GetSize();

  IndexMap index;
  index.firstNamer.reserve(static_cast<std::size_t>(count));
  for (std::int32_t n = 1; n <= count; ++n) {
    JamIndexRecord record{kJamNoOffset, kJamNoOffset};
    DecodeAt(jdx, (n - 1) * kIndexRecordSize, record);
    if (record.hdrOffset != kJamNoOffset) {
      index.firstNamer.emplace_back(record.hdrOffset, n);
    }
  }
  std::sort(index.firstNamer.begin(), index.firstNamer.end());
  index.firstNamer.erase(
      std::unique(index.firstNamer.begin(), index.firstNamer.end(),
                  [](const auto& a, const auto& b) { return a.first == b.first; }),
      index.firstNamer.end());
  index.firstNamer.shrink_to_fit();
  index.isStart.assign(index.firstNamer.size(), false);
  // Index entries whose header carries the number of another position:
  // (entry, the header's number).
  std::vector<std::pair<std::int32_t, std::uint32_t>> misnumbered;

  JamBaseHeader base;
  if (DecodeAt(jhr, 0, base) && base.signature != kJamSignature) {
    AddProblem(problems, "base header", SignatureBytes(base.signature));
  }
  if (const std::int32_t live = CountLive();
      static_cast<std::int64_t>(baseHeader.activeMsgs) != live) {
    AddProblem(problems, "base header",
               "active messages " + N(baseHeader.activeMsgs) + ", but " + N(live) +
                   (live == 1 ? " message is live" : " messages are live"));
  }

  // The headers, one behind the other. Bytes that neither an index entry
  // nor a signature leads to belong to no header (another program that
  // rewrites a header in place with fewer subfields leaves the rest of the
  // old one behind): the walk goes past them to the next header that the
  // index names or whose signature starts there.
  std::int64_t at = kBaseHeaderSize;
  while (at < jhrSize) {
    if (index.Find(static_cast<std::uint32_t>(at)) == index.firstNamer.size()) {
      std::array<char, 4> here{};
      if (!(ReadAt(jhr, at, here.data(), 4) && here == kJamSignature)) {
        at = std::min(index.NextNamed(at), FindSignature(jhr, at + 1));
        continue;
      }
    }
    const std::string location = index.HeaderLocation(at);
    JamMessageHeader h;
    if (at + kHeaderSize > jhrSize || !DecodeAt(jhr, at, h)) {
      AddProblem(problems, location,
                 "the header file ends inside it (" + N(jhrSize - at) + " of 76 bytes)");
      break;
    }
    const std::int64_t areaEnd = at + kHeaderSize + h.subfieldLen;
    const bool hasSignature = h.signature == kJamSignature;
    const std::size_t named = index.Find(static_cast<std::uint32_t>(at));
    if (named < index.firstNamer.size()) {
      index.isStart[named] = true;
      const std::int32_t n = index.firstNamer[named].second;
      // A number that belongs to another position of the index: the
      // entries are out of order (a number outside the index is no
      // position's, and no sign of which entry is wrong).
      const std::int64_t first = baseHeader.baseMsgNum;
      if (hasSignature && std::int64_t{h.msgNum} != first + n - 1 && h.msgNum >= first &&
          std::int64_t{h.msgNum} < first + count) {
        misnumbered.emplace_back(n, h.msgNum);
      }
    }
    if (!hasSignature) {
      AddProblem(problems, location, SignatureBytes(h.signature));
      std::array<char, 4> next{};
      if (areaEnd != jhrSize && !(ReadAt(jhr, areaEnd, next.data(), 4) && next == kJamSignature)) {
        at = std::min(index.NextNamed(at), FindSignature(jhr, at + 1));
        continue;
      }
    }
    if (areaEnd > jhrSize) {
      AddProblem(problems, location,
                 "its subfields (" + N(h.subfieldLen) +
                     " bytes) run past the end of the header file (" + N(jhrSize) + " bytes)");
    } else {
      CheckSubfields(jhr, at + kHeaderSize, areaEnd, location, problems);
    }
    const bool deleted = (h.attribute & kJamDeleted) != 0;
    if (!deleted && static_cast<std::int64_t>(h.txtOffset) + h.txtLen > jdtSize) {
      AddProblem(problems, location,
                 "its text (" + N(h.txtLen) + " bytes at offset " + N(h.txtOffset) +
                     ") runs past the end of the text file (" + N(jdtSize) + " bytes)");
    }
    if (!deleted && hasSignature && index.FirstNamer(static_cast<std::uint32_t>(at)) == 0) {
      AddProblem(problems, location, "a live message header that no index entry names");
    }
    if (areaEnd > jhrSize) {
      break;
    }
    at = areaEnd;
  }
  const std::int64_t walked = at;

  // The index records.
  std::sort(misnumbered.begin(), misnumbered.end());
  auto nextMisnumbered = misnumbered.begin();
  for (std::int32_t n = 1; n <= count; ++n) {
    JamIndexRecord record{kJamNoOffset, kJamNoOffset};
    DecodeAt(jdx, (n - 1) * kIndexRecordSize, record);
    const std::uint32_t offset = record.hdrOffset;
    const std::string location = "index entry " + N(n);
    if (offset == kJamNoOffset) {
      continue;  // a deleted position
    }
    if (offset < kBaseHeaderSize) {
      AddProblem(problems, location, "points into the base header (offset " + N(offset) + ")");
    } else if (offset + kHeaderSize > jhrSize) {
      AddProblem(problems, location,
                 "points past the end of the header file (offset " + N(offset) + " of " +
                     N(jhrSize) + " bytes)");
    } else if (offset < walked && !index.isStart[index.Find(offset)]) {
      AddProblem(problems, location,
                 "points at offset " + N(offset) + ", where no message header starts");
    } else if (const std::int32_t first = index.FirstNamer(offset); first != n) {
      AddProblem(problems, location, "names the header of message " + N(first) + " too");
    } else if (nextMisnumbered != misnumbered.end() && nextMisnumbered->first == n) {
      AddProblem(problems, location,
                 "names the header of message number " + N(nextMisnumbered->second) + ", not " +
                     N(std::int64_t{baseHeader.baseMsgNum} + n - 1));
    }
    while (nextMisnumbered != misnumbered.end() && nextMisnumbered->first <= n) {
      ++nextMisnumbered;
    }
  }
  if (const std::int64_t rest = jdxSize % kIndexRecordSize; rest != 0) {
    AddProblem(problems, "index entry " + N(count + 1), "cut short (" + N(rest) + " of 8 bytes)");
  }
  ClearError();
  return true;
}

}  // namespace quib
