// SquishBase::Describe and SquishBase::Check (base_report.h).
#include <array>
#include <span>
#include <string>
#include <utility>

#include "msgbase/base_report.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_check.h"

namespace quib {
namespace {

// A view of an open file for the check (borrowed: it must stay open while
// the view is used). A failed read leaves the file's status cleared.
SquishFileView ViewOf(Stream& file) {
  return {static_cast<std::uint64_t>(file.GetSize()),
          [&file](std::uint64_t offset, std::span<std::byte> out) {
            file.Seek(static_cast<std::int32_t>(offset));
            file.Read(out.data(), static_cast<std::int32_t>(out.size()));
            if (!file.ok()) {
              file.Reset();
              return false;
            }
            return true;
          }};
}

}  // namespace

bool SquishBase::NamesMessageFrame(std::int32_t n) {
  SquishIndexRecord record;
  if (!ReadIndexRecord(n, record)) {
    return false;
  }
  const std::int64_t at = record.frameOffset;
  if (at < static_cast<std::int64_t>(SquishBaseHeader::kSize) ||
      at + static_cast<std::int64_t>(SquishFrameHeader::kSize) > stream->GetSize()) {
    return false;
  }
  std::array<std::byte, SquishFrameHeader::kSize> raw{};
  stream->Seek(static_cast<std::int32_t>(at));
  stream->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  if (!stream->ok()) {
    stream->Reset();
    return false;
  }
  SquishFrameHeader frame;
  frame.Decode(raw.data());
  return frame.id == kSquishFrameId && frame.frameType == kSquishMessageFrame;
}

void SquishBase::Describe(BaseFacts& facts) {
  WriteBatch();
  AddFact(facts, "format", "Squish");
  if (name != nullptr) {
    AddFileFact(facts, DataPath(*name));
    AddFileFact(facts, IndexPath(*name));
  }
  const bool open = state == kBaseOpen && stream != nullptr && indexStream != nullptr;
  std::int32_t live = 0;
  for (std::int32_t n = 1; open && n <= count; ++n) {
    live += NamesMessageFrame(n) ? 1 : 0;
  }
  AddFact(facts, "messages", count);
  AddFact(facts, "live", live);
  AddFact(facts, "deleted", count - live);
  AddFact(facts, "num msg", baseHeader.numMsg);
  AddFact(facts, "high msg", baseHeader.highMsg);
  AddFact(facts, "high water", baseHeader.highWater);
  AddFact(facts, "next uid", baseHeader.nextUid);
  const std::size_t free = open ? SquishFreeChain(ViewOf(*stream)).size() : 0;
  AddFact(facts, "free frames", static_cast<std::int64_t>(free));
  ClearError();
}

bool SquishBase::Check(BaseProblems& problems) {
  WriteBatch();
  if (state != kBaseOpen || stream == nullptr) {
    return true;
  }
  // Empty files that a creation left hold no messages, and the next writer
  // finishes them (squish_base.h): nothing to report.
  if (stream->GetSize() == 0 && (indexStream == nullptr || indexStream->GetSize() == 0)) {
    return true;
  }
  if (indexStream == nullptr) {
    return true;
  }
  SquishCheckReport report =
      CheckSquishBase(ViewOf(*stream), ViewOf(*indexStream), problems.room());
  // Moved, not copied: a base with a finding for each of a million frames
  // would otherwise hold them twice.
  report.messageChain = {};
  report.freeChain = {};
  for (SquishFinding& finding : report.findings) {
    problems.push_back({std::move(finding.location), std::move(finding.text)});
  }
  problems.CountUnlisted(report.unlisted);
  ClearError();
  return true;
}

}  // namespace quib
