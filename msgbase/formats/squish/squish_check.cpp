#include "msgbase/formats/squish/squish_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "msgbase/formats/squish/squish_records.h"

namespace quib {
namespace {

constexpr std::uint64_t kBaseHeaderSize = SquishBaseHeader::kSize;

// Decodes a record of type R from the bytes of file at offset; false when
// they are not all there.
template <typename R>
bool DecodeAt(const SquishFileView& file, std::uint64_t offset, R& record) {
  if (offset + R::kSize > file.size) {
    return false;
  }
  std::array<std::byte, R::kSize> raw{};
  if (!file.read(offset, raw)) {
    return false;
  }
  record.Decode(raw.data());
  return true;
}

std::string FrameLocation(std::uint64_t offset) {
  return "frame at offset " + std::to_string(offset);
}

std::string N(std::uint64_t n) {
  return std::to_string(n);
}

std::string TypeName(std::uint16_t frameType) {
  switch (frameType) {
    case kSquishMessageFrame:
      return "a message frame";
    case kSquishFreeFrame:
      return "a free frame";
    default:
      return "a frame of type " + N(frameType);
  }
}

class Findings {
 public:
  explicit Findings(std::vector<SquishFinding>& out) : out_(out) {}

  void InData(std::uint64_t at, std::string location, std::string text) {
    out_.push_back({SquishFile::kData, at, std::move(location), std::move(text)});
  }
  void AtHeader(std::string text) { InData(0, "base header", std::move(text)); }
  void AtFrame(std::uint64_t at, std::string text) {
    InData(at, FrameLocation(at), std::move(text));
  }
  // The frame whose link is at fault: the base header for a chain's first
  // link.
  void AtLink(std::uint32_t owner, std::string text) {
    if (owner == 0) {
      AtHeader(std::move(text));
    } else {
      AtFrame(owner, std::move(text));
    }
  }
  void InIndex(std::uint64_t n, std::string text) {
    out_.push_back({SquishFile::kIndex, n, "index entry " + N(n), std::move(text)});
  }

 private:
  std::vector<SquishFinding>& out_;
};

// One chain of frames of one type, from its first frame to its last.
struct ChainSpec {
  const char* name;  // "message chain", "free chain"
  std::uint32_t first;
  std::uint32_t last;
  std::uint16_t type;
};

// Walks the chain into frames, reporting each step that is wrong. Returns
// true when the walk went from the first frame to a frame without a next
// one (whether or not that is the chain's last frame).
bool WalkChain(const SquishFileView& data, const ChainSpec& spec,
               std::vector<std::uint32_t>& frames, Findings& findings) {
  const std::string name = spec.name;
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t prev = 0;
  for (std::uint32_t at = spec.first; at != 0;) {
    SquishFrameHeader frame;
    if (at < kBaseHeaderSize) {
      findings.AtLink(prev,
                      "the " + name + " goes on to offset " + N(at) + ", inside the base header");
      return false;
    }
    if (!DecodeAt(data, at, frame)) {
      findings.AtLink(
          prev, "the " + name + " goes on to offset " + N(at) + ", past the end of the data file");
      return false;
    }
    if (frame.id != kSquishFrameId) {
      findings.AtLink(prev,
                      "the " + name + " goes on to offset " + N(at) + ", where no frame starts");
      return false;
    }
    if (visited.contains(at)) {
      findings.AtLink(prev, "the " + name + " loops back to the frame at offset " + N(at));
      return false;
    }
    if (frame.frameType != spec.type) {
      findings.AtFrame(at, TypeName(frame.frameType) + " in the " + name);
      return false;
    }
    if (frame.prevFrame != prev) {
      findings.AtFrame(at, "its previous frame is " + N(frame.prevFrame) + ", not " + N(prev));
    }
    if (spec.type == kSquishMessageFrame &&
        (frame.msgLength < SquishMessageHeader::kSize || frame.msgLength > frame.frameLength ||
         frame.clen > frame.msgLength - SquishMessageHeader::kSize ||
         std::uint64_t{at} + SquishFrameHeader::kSize + frame.msgLength > data.size)) {
      findings.AtFrame(at, "lengths that do not fit the frame or the file (frame " +
                               N(frame.frameLength) + ", message " + N(frame.msgLength) +
                               ", control " + N(frame.clen) + " bytes)");
    }
    visited.insert(at);
    frames.push_back(at);
    prev = at;
    at = frame.nextFrame;
  }
  if (prev != spec.last) {
    findings.AtHeader("the " + name + " ends at offset " + N(prev) + ", the header says " +
                      N(spec.last));
  }
  return true;
}

ChainSpec MessageChain(const SquishBaseHeader& header) {
  // An empty base names no frame: its beginFrame is where the first frame
  // will go.
  const bool empty = header.numMsg == 0 && header.lastFrame == 0;
  return {"message chain", empty ? 0 : header.beginFrame, header.lastFrame, kSquishMessageFrame};
}

ChainSpec FreeChain(const SquishBaseHeader& header) {
  return {"free chain", header.freeFrame, header.lastFreeFrame, kSquishFreeFrame};
}

// Compares the index records with the chains.
void CheckIndex(const SquishFileView& index, bool wholeChain, SquishCheckReport& report,
                Findings& findings) {
  std::unordered_map<std::uint32_t, std::uint64_t> place;  // frame -> place in the chain
  for (std::size_t i = 0; i < report.messageChain.size(); ++i) {
    place.emplace(report.messageChain[i], i + 1);
  }
  const std::unordered_set<std::uint32_t> free(report.freeChain.begin(), report.freeChain.end());
  std::unordered_set<std::uint32_t> indexed;
  const std::uint64_t records = index.size / SquishIndexRecord::kSize;
  for (std::uint64_t n = 1; n <= records; ++n) {
    SquishIndexRecord record;
    if (!DecodeAt(index, (n - 1) * SquishIndexRecord::kSize, record)) {
      findings.InIndex(n, "cannot be read");
      continue;
    }
    const std::uint32_t at = record.frameOffset;
    indexed.insert(at);
    const auto found = place.find(at);
    if (free.contains(at)) {
      findings.InIndex(n, "points at the free frame at offset " + N(at));
    } else if (found == place.end()) {
      if (wholeChain) {
        findings.InIndex(n, "points at offset " + N(at) + ", which is not in the message chain");
      }
    } else if (found->second != n) {
      findings.InIndex(n, "points at the frame at place " + N(found->second) +
                              " of the message chain (offset " + N(at) + ")");
    }
  }
  if (wholeChain) {
    for (const std::uint32_t at : report.messageChain) {
      if (!indexed.contains(at)) {
        findings.AtFrame(at, "a message frame that no index entry names");
      }
    }
  }
}

}  // namespace

SquishFileView SquishFileView::Of(std::string_view bytes) {
  return {bytes.size(), [bytes](std::uint64_t offset, std::span<std::byte> out) {
            if (offset > bytes.size() || out.size() > bytes.size() - offset) {
              return false;
            }
            std::memcpy(out.data(), bytes.data() + offset, out.size());
            return true;
          }};
}

SquishCheckReport CheckSquishBase(const SquishFileView& data, const SquishFileView& index) {
  SquishCheckReport report;
  Findings findings(report.findings);
  SquishBaseHeader header;
  if (!DecodeAt(data, 0, header)) {
    findings.InData(0, "data file",
                    "shorter than the base header (" + N(data.size) + " of 256 bytes)");
  } else {
    if (header.length != SquishBaseHeader::kSize ||
        header.frameHeaderSize != SquishFrameHeader::kSize) {
      findings.AtHeader("lengths " + N(header.length) + " and " + N(header.frameHeaderSize) +
                        ", not 256 and 28");
    }
    const std::uint64_t records = index.size / SquishIndexRecord::kSize;
    if (index.size % SquishIndexRecord::kSize != 0) {
      findings.InIndex(records + 1,
                       "cut short (" + N(index.size % SquishIndexRecord::kSize) + " of 12 bytes)");
    }
    if (records != header.numMsg) {
      findings.AtHeader("num msg " + N(header.numMsg) + ", but the index holds " + N(records) +
                        " entries");
    }
    const bool wholeChain = WalkChain(data, MessageChain(header), report.messageChain, findings);
    WalkChain(data, FreeChain(header), report.freeChain, findings);
    CheckIndex(index, wholeChain, report, findings);
  }
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const SquishFinding& a, const SquishFinding& b) {
                     return a.file != b.file ? a.file < b.file : a.at < b.at;
                   });
  if (!report.findings.empty()) {
    report.problem = report.findings.front().location + ": " + report.findings.front().text;
  }
  return report;
}

SquishCheckReport CheckSquishBase(std::string_view data, std::string_view index) {
  return CheckSquishBase(SquishFileView::Of(data), SquishFileView::Of(index));
}

std::vector<std::uint32_t> SquishFreeChain(const SquishFileView& data) {
  std::vector<std::uint32_t> frames;
  SquishBaseHeader header;
  if (DecodeAt(data, 0, header)) {
    std::vector<SquishFinding> ignored;
    Findings findings(ignored);
    WalkChain(data, FreeChain(header), frames, findings);
  }
  return frames;
}

}  // namespace quib
