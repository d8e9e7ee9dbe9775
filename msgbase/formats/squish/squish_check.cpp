#include "msgbase/formats/squish/squish_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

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

// The findings of a check in the order they are made, at most limit of
// them kept; the rest are counted in unlisted.
class Findings {
 public:
  Findings(std::vector<SquishFinding>& out, std::size_t& unlisted, std::size_t limit)
      : out_(out), unlisted_(unlisted), limit_(limit) {}

  void InData(std::uint64_t at, std::string location, std::string text) {
    Add({SquishFile::kData, at, std::move(location), std::move(text)});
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
    Add({SquishFile::kIndex, n, "index entry " + N(n), std::move(text)});
  }
  // How many were made, kept or not.
  [[nodiscard]] std::size_t size() const { return out_.size() + unlisted_; }
  // Drops the findings from the n-th made on. Once the limit is reached
  // every further finding is only counted, so those are the last ones.
  void Truncate(std::size_t n) {
    if (n <= out_.size()) {
      out_.resize(n);
      unlisted_ = 0;
    } else {
      unlisted_ = std::min(unlisted_, n - out_.size());
    }
  }

 private:
  void Add(SquishFinding finding) {
    if (out_.size() < limit_) {
      out_.push_back(std::move(finding));
    } else {
      ++unlisted_;
    }
  }

  std::vector<SquishFinding>& out_;
  std::size_t& unlisted_;
  std::size_t limit_;
};

// One chain of frames of one type, from its first frame to its last.
struct ChainSpec {
  const char* name;  // "message chain", "free chain"
  std::uint32_t first;
  std::uint32_t last;
  std::uint16_t type;
};

// The first place of frames that repeats an earlier frame; frames.size()
// when none does. Costs a sorted copy of the frames and a bit per frame.
std::size_t FirstRepeat(const std::vector<std::uint32_t>& frames) {
  std::vector<std::uint32_t> sorted(frames);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
    return frames.size();
  }
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<bool> seen(sorted.size(), false);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto k = static_cast<std::size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), frames[i]) - sorted.begin());
    if (seen[k]) {
      return i;
    }
    seen[k] = true;
  }
  return frames.size();
}

// Walks the chain into frames, reporting each step that is wrong. Returns
// true when the walk went from the first frame to a frame without a next
// one (whether or not that is the chain's last frame).
//
// A loop is found without a set of the frames passed: a walk that comes back
// to a frame goes round for ever, so the walk looks for a repeated frame
// only when it has gone twice as far as at the last look (never while every
// frame lay behind the one before it), cuts the chain and the findings back
// to the first repeat and reports the loop there. A chain that ends has no
// repeat.
bool WalkChain(const SquishFileView& data, const ChainSpec& spec,
               std::vector<std::uint32_t>& frames, Findings& findings, std::uint64_t& end) {
  const std::string name = spec.name;
  // The number of findings made before the walk reached each frame that
  // has findings: where to cut them back to.
  std::vector<std::pair<std::size_t, std::size_t>> findingsAt;  // (place, findings before)
  const auto note = [&](std::size_t place) {
    if (findingsAt.empty() || findingsAt.back().first != place) {
      findingsAt.emplace_back(place, findings.size());
    }
  };
  std::size_t nextLook = 64;
  bool rising = true;
  std::uint32_t prev = 0;
  for (std::uint32_t at = spec.first; at != 0;) {
    if (frames.size() >= nextLook) {
      nextLook *= 2;
      const std::size_t repeat = rising ? frames.size() : FirstRepeat(frames);
      if (repeat < frames.size()) {
        const auto cut = std::lower_bound(findingsAt.begin(), findingsAt.end(), repeat,
                                          [](const std::pair<std::size_t, std::size_t>& f,
                                             std::size_t p) { return f.first < p; });
        if (cut != findingsAt.end()) {
          findings.Truncate(cut->second);
        }
        const std::uint32_t again = frames[repeat];
        frames.resize(repeat);
        findings.AtLink(frames.back(),
                        "the " + name + " loops back to the frame at offset " + N(again));
        return false;
      }
    }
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
    if (frame.frameType != spec.type) {
      findings.AtFrame(at, TypeName(frame.frameType) + " in the " + name);
      return false;
    }
    const std::size_t place = frames.size();
    if (frame.prevFrame != prev) {
      note(place);
      findings.AtFrame(at, "its previous frame is " + N(frame.prevFrame) + ", not " + N(prev));
    }
    if (spec.type == kSquishMessageFrame &&
        (frame.msgLength < SquishMessageHeader::kSize || frame.msgLength > frame.frameLength ||
         frame.clen > frame.msgLength - SquishMessageHeader::kSize ||
         std::uint64_t{at} + SquishFrameHeader::kSize + frame.msgLength > data.size)) {
      note(place);
      findings.AtFrame(at, "lengths that do not fit the frame or the file (frame " +
                               N(frame.frameLength) + ", message " + N(frame.msgLength) +
                               ", control " + N(frame.clen) + " bytes)");
    }
    end = std::max(end, std::uint64_t{at} + SquishFrameHeader::kSize + frame.frameLength);
    rising = rising && at > prev;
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

// Offsets of a chain looked up by binary search: the places (from 0) of
// its frames ordered by offset. Built on the first look-up, so that an
// index that lists the chain in order costs nothing.
class ChainPlaces {
 public:
  explicit ChainPlaces(const std::vector<std::uint32_t>& chain) : chain_(chain) {}

  // The place (from 0) of the frame at offset at; chain.size() when the
  // chain does not pass it.
  std::size_t Find(std::uint32_t at) {
    if (!built_) {
      byOffset_.resize(chain_.size());
      for (std::size_t i = 0; i < chain_.size(); ++i) {
        byOffset_[i] = static_cast<std::uint32_t>(i);
      }
      std::sort(byOffset_.begin(), byOffset_.end(),
                [this](std::uint32_t a, std::uint32_t b) { return chain_[a] < chain_[b]; });
      built_ = true;
    }
    const auto found =
        std::lower_bound(byOffset_.begin(), byOffset_.end(), at,
                         [this](std::uint32_t i, std::uint32_t o) { return chain_[i] < o; });
    return found != byOffset_.end() && chain_[*found] == at ? *found : chain_.size();
  }

 private:
  const std::vector<std::uint32_t>& chain_;
  std::vector<std::uint32_t> byOffset_;
  bool built_ = false;
};

// Index records read a block at a time.
class IndexReader {
 public:
  explicit IndexReader(const SquishFileView& index) : index_(index) {}

  // Record n (from 1); false when it cannot be read.
  bool Read(std::uint64_t n, SquishIndexRecord& record) {
    const std::uint64_t offset = (n - 1) * SquishIndexRecord::kSize;
    if (offset < from_ || offset + SquishIndexRecord::kSize > from_ + filled_) {
      from_ = offset;
      filled_ = std::min<std::uint64_t>(block_.size(), index_.size - offset);
      filled_ -= filled_ % SquishIndexRecord::kSize;
      if (filled_ == 0 || !index_.read(offset, std::span(block_.data(), filled_))) {
        filled_ = 0;
        return DecodeAt(index_, offset, record);
      }
    }
    record.Decode(block_.data() + (offset - from_));
    return true;
  }

 private:
  const SquishFileView& index_;
  std::array<std::byte, 4096 * SquishIndexRecord::kSize> block_{};
  std::uint64_t from_ = 0;
  std::uint64_t filled_ = 0;
};

// Compares the index records with the chains.
void CheckIndex(const SquishFileView& index, std::uint32_t numMsg, bool wholeChain,
                SquishCheckReport& report, Findings& findings) {
  const std::vector<std::uint32_t>& chain = report.messageChain;
  ChainPlaces places(chain);
  std::vector<std::uint32_t> free(report.freeChain);
  std::sort(free.begin(), free.end());
  // named[i]: an index record names the frame at place i of the chain.
  std::vector<bool> named(chain.size(), false);
  auto reader = std::make_unique<IndexReader>(index);
  const std::uint64_t records = index.size / SquishIndexRecord::kSize;
  for (std::uint64_t n = 1; n <= records; ++n) {
    SquishIndexRecord record;
    if (!reader->Read(n, record)) {
      findings.InIndex(n, "cannot be read");
      continue;
    }
    if (n > numMsg) {
      // Behind the counted records only spares belong.
      if (!record.IsSpare()) {
        findings.InIndex(n, "behind the " + N(numMsg) +
                                " that num msg counts, but not a spare entry (offset " +
                                N(record.frameOffset) + ")");
      }
      continue;
    }
    const std::uint32_t at = record.frameOffset;
    // A frame of the message chain is a message frame, never in the free
    // chain: the chain in index order needs no look-up.
    const std::size_t place = n <= chain.size() && chain[n - 1] == at ? n - 1 : places.Find(at);
    if (place < chain.size()) {
      named[place] = true;
    }
    if (place == chain.size() && std::binary_search(free.begin(), free.end(), at)) {
      findings.InIndex(n, "points at the free frame at offset " + N(at));
    } else if (place == chain.size()) {
      if (wholeChain) {
        findings.InIndex(n, "points at offset " + N(at) + ", which is not in the message chain");
      }
    } else if (place + 1 != n) {
      findings.InIndex(n, "points at the frame at place " + N(place + 1) +
                              " of the message chain (offset " + N(at) + ")");
    }
  }
  if (wholeChain) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (!named[i]) {
        findings.AtFrame(chain[i], "a message frame that no index entry names");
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

SquishCheckReport CheckSquishBase(const SquishFileView& data, const SquishFileView& index,
                                  std::size_t findingLimit) {
  SquishCheckReport report;
  Findings findings(report.findings, report.unlisted, findingLimit);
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
    if (records < header.numMsg) {
      findings.AtHeader("num msg " + N(header.numMsg) + ", but the index holds " + N(records) +
                        " entries");
    }
    // Room for the messages the index lists, as far as the data file can
    // hold them: a sound chain is walked without growing the vector.
    report.messageChain.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        records,
        (data.size - kBaseHeaderSize) / (SquishFrameHeader::kSize + SquishMessageHeader::kSize))));
    std::uint64_t end = kBaseHeaderSize;  // of the frame that ends last
    const bool wholeChain =
        WalkChain(data, MessageChain(header), report.messageChain, findings, end);
    const bool wholeFree = WalkChain(data, FreeChain(header), report.freeChain, findings, end);
    if (wholeChain && wholeFree && end < data.size) {
      findings.InData(end, "data file",
                      N(data.size - end) + " bytes behind the end of the last frame (offset " +
                          N(end) + ") in no chain");
    }
    CheckIndex(index, header.numMsg, wholeChain, report, findings);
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

SquishCheckReport CheckSquishBase(std::string_view data, std::string_view index,
                                  std::size_t findingLimit) {
  return CheckSquishBase(SquishFileView::Of(data), SquishFileView::Of(index), findingLimit);
}

std::vector<std::uint32_t> SquishFreeChain(const SquishFileView& data) {
  std::vector<std::uint32_t> frames;
  SquishBaseHeader header;
  if (DecodeAt(data, 0, header)) {
    std::vector<SquishFinding> ignored;
    std::size_t unlisted = 0;
    Findings findings(ignored, unlisted, 0);
    std::uint64_t end = 0;
    WalkChain(data, FreeChain(header), frames, findings, end);
  }
  return frames;
}

}  // namespace quib
