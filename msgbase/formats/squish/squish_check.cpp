#include "msgbase/formats/squish/squish_check.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <unordered_set>

#include "msgbase/formats/squish/squish_records.h"

namespace quib {
namespace {

// Decodes a record of type R from the bytes of data at offset; false when
// they are not all there.
template <typename R>
bool DecodeAt(std::string_view data, std::uint64_t offset, R& record) {
  if (offset + R::kSize > data.size()) {
    return false;
  }
  std::array<std::byte, R::kSize> raw{};
  std::memcpy(raw.data(), data.data() + offset, R::kSize);
  record.Decode(raw.data());
  return true;
}

std::string At(const char* what, std::uint32_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset);
}

// Walks the chain of frames of type type from first, checking each step,
// into chain; the empty text when it ends at last.
std::string WalkChain(std::string_view data, const char* what, std::uint32_t first,
                      std::uint32_t last, std::uint16_t type, std::vector<std::uint32_t>& chain) {
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t prev = 0;
  for (std::uint32_t at = first; at != 0;) {
    SquishFrameHeader frame;
    if (at < SquishBaseHeader::kSize || !DecodeAt(data, at, frame)) {
      return At(what, at) + ": no frame there";
    }
    if (frame.id != kSquishFrameId) {
      return At(what, at) + ": no frame id";
    }
    if (frame.frameType != type) {
      return At(what, at) + ": frame type " + std::to_string(frame.frameType);
    }
    if (frame.prevFrame != prev) {
      return At(what, at) + ": its previous frame is " + std::to_string(frame.prevFrame) +
             ", not " + std::to_string(prev);
    }
    if (type == kSquishMessageFrame &&
        (frame.msgLength < SquishMessageHeader::kSize || frame.msgLength > frame.frameLength ||
         frame.clen > frame.msgLength - SquishMessageHeader::kSize ||
         std::uint64_t{at} + SquishFrameHeader::kSize + frame.msgLength > data.size())) {
      return At(what, at) + ": lengths that do not fit the frame or the file";
    }
    if (!visited.insert(at).second) {
      return At(what, at) + ": the chain loops";
    }
    chain.push_back(at);
    prev = at;
    at = frame.nextFrame;
  }
  if (prev != last) {
    return std::string(what) + " ends at " + std::to_string(prev) + ", the header says " +
           std::to_string(last);
  }
  return {};
}

}  // namespace

SquishCheckReport CheckSquishBase(std::string_view data, std::string_view index) {
  SquishCheckReport report;
  SquishBaseHeader header;
  if (!DecodeAt(data, 0, header)) {
    report.problem = "the data file is shorter than the base header";
    return report;
  }
  if (header.length != SquishBaseHeader::kSize ||
      header.frameHeaderSize != SquishFrameHeader::kSize) {
    report.problem = "the base header gives lengths other than 256 and 28";
    return report;
  }
  if (index.size() % SquishIndexRecord::kSize != 0 ||
      index.size() / SquishIndexRecord::kSize != header.numMsg) {
    report.problem = "the index holds " + std::to_string(index.size()) + " bytes for " +
                     std::to_string(header.numMsg) + " messages";
    return report;
  }
  const std::uint32_t first = header.numMsg == 0 ? 0 : header.beginFrame;
  report.problem = WalkChain(data, "message chain", first, header.lastFrame, kSquishMessageFrame,
                             report.messageChain);
  if (!report.sound()) {
    return report;
  }
  for (std::size_t n = 0; n < header.numMsg; ++n) {
    SquishIndexRecord record;
    DecodeAt(index, n * SquishIndexRecord::kSize, record);
    if (n >= report.messageChain.size() || record.frameOffset != report.messageChain[n]) {
      report.problem = "index record " + std::to_string(n + 1) + " is not the frame at place " +
                       std::to_string(n + 1) + " of the message chain";
      return report;
    }
  }
  if (report.messageChain.size() != header.numMsg) {
    report.problem = "the message chain is longer than the index";
    return report;
  }
  report.problem = WalkChain(data, "free chain", header.freeFrame, header.lastFreeFrame,
                             kSquishFreeFrame, report.freeChain);
  return report;
}

}  // namespace quib
