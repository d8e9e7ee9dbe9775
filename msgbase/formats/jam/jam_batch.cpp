// JamBase: appends written in batches (BeginBatch, AppendMsg, EndBatch).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/text/address.h"

namespace quib {
namespace {

constexpr std::int64_t kHeaderSize = static_cast<std::int64_t>(JamMessageHeader::kSize);
constexpr std::int64_t kIndexRecordSize = static_cast<std::int64_t>(JamIndexRecord::kSize);
constexpr std::int64_t kMaxFileSize = std::numeric_limits<std::int32_t>::max();

// Writes bytes at offset at of file and flushes it; false when the file
// reports an error.
bool WriteAt(FileStream& file, std::int64_t at, const std::string& bytes) {
  file.Seek(static_cast<std::int32_t>(at));
  file.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  file.Flush();
  return file.ok();
}

// Cuts file back to size; errors are ignored.
void CutBack(FileStream& file, std::int64_t size) {
  file.Reset();
  file.Seek(static_cast<std::int32_t>(size));
  file.Truncate();
  file.Reset();
}

}  // namespace

void JamBase::BeginBatch() {
  batch_.open = true;
}

std::uint8_t JamBase::EndBatch() {
  batchLost = 0;
  batch_.open = false;
  return WriteBatch();
}

bool JamBase::HoldBatch() {
  batch_.hold.emplace(*this);
  if (!batch_.hold->ok()) {
    batch_.hold.reset();
    return false;
  }
  // Three empty files are a base whose creation has not finished: it is
  // finished here, under the lock.
  if (headerFile->GetSize() == 0 && !StartBase()) {
    batch_.hold.reset();
    return false;
  }
  batch_.textSize = stream->GetSize();
  batch_.headerSize = headerFile->GetSize();
  batch_.indexSize = indexFile->GetSize();
  batch_.firstPosition = count + 1;
  batch_.baseHeader = baseHeader;
  batch_.count = count;
  batch_.since = std::chrono::steady_clock::now();
  batch_.text.clear();
  batch_.headers.clear();
  batch_.index.clear();
  batch_.messages = 0;
  return true;
}

std::uint8_t JamBase::AppendMsg(MsgRecord* record) {
  if (!batch_.open) {
    return MsgBase::AppendMsg(record);
  }
  MsgBase::WriteMsg(record, 0);
  batchLost = 0;
  if (readOnly || state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  if (!batch_.hold && !HoldBatch()) {
    return kStatusFailed;
  }
  const std::size_t textFrom = batch_.text.size();
  const std::size_t headerFrom = batch_.headers.size();
  const std::int64_t textAt = batch_.textSize + static_cast<std::int64_t>(textFrom);
  const std::int64_t headerAt = batch_.headerSize + static_cast<std::int64_t>(headerFrom);
  const std::int32_t position = count + 1;
  // Room for the header, filled in once the subfields' length is known.
  batch_.headers.append(static_cast<std::size_t>(kHeaderSize), '\0');
  TakeRecord(*record, JamMessageHeader::Fresh(), batch_.text, batch_.headers);
  const std::size_t textLen = batch_.text.size() - textFrom;
  const std::size_t subfieldLen = batch_.headers.size() - headerFrom - kHeaderSize;
  // As WriteMsg: a text that ReadMsg would take for damage is not written,
  // and no file grows past what a 32-bit offset reaches.
  if (textLen > kJamMaxTextLen || textAt + static_cast<std::int64_t>(textLen) > kMaxFileSize ||
      headerAt + kHeaderSize + static_cast<std::int64_t>(subfieldLen) > kMaxFileSize ||
      static_cast<std::int64_t>(position) * kIndexRecordSize > kMaxFileSize) {
    batch_.text.resize(textFrom);
    batch_.headers.resize(headerFrom);
    return kStatusFailed;
  }
  workingHeader.subfieldLen = static_cast<std::uint32_t>(subfieldLen);
  workingHeader.msgNum = static_cast<std::uint32_t>(position);
  workingHeader.txtOffset = static_cast<std::uint32_t>(textAt);
  workingHeader.txtLen = static_cast<std::uint32_t>(textLen);
  std::array<std::byte, JamMessageHeader::kSize> rawHeader{};
  workingHeader.Encode(rawHeader.data());
  std::memcpy(batch_.headers.data() + headerFrom, rawHeader.data(), rawHeader.size());
  indexRecord.hdrOffset = static_cast<std::uint32_t>(headerAt);
  indexRecord.toCrc = JamCrc(GetToName(*record));
  std::array<std::byte, JamIndexRecord::kSize> rawIndex{};
  indexRecord.Encode(rawIndex.data());
  batch_.index.append(reinterpret_cast<const char*>(rawIndex.data()), rawIndex.size());

  ++batch_.messages;
  ++baseHeader.modCounter;
  ++baseHeader.activeMsgs;
  count = position;
  lastWritten = position;
  record->lastOp = kLastOpWritten;

  const auto held =
      static_cast<std::int64_t>(batch_.text.size() + batch_.headers.size() + batch_.index.size());
  if (batch_.messages >= kBatchMessages || held >= kBatchBytes ||
      std::chrono::steady_clock::now() - batch_.since >= std::chrono::milliseconds(kBatchHoldMs)) {
    return WriteBatch(1);
  }
  return kStatusOk;
}

std::uint8_t JamBase::WriteBatch(std::int32_t pending) {
  if (!batch_.hold) {
    return kStatusOk;
  }
  std::uint8_t status = kStatusOk;
  if (batch_.messages > 0) {
    // The texts, then the headers with their subfields, then the index
    // records: whatever stops part way, the index never points at a header
    // or text that is not there.
    if (WriteAt(*TextFile(), batch_.textSize, batch_.text) &&
        WriteAt(*headerFile, batch_.headerSize, batch_.headers) &&
        WriteAt(*indexFile, static_cast<std::int64_t>(batch_.firstPosition - 1) * kIndexRecordSize,
                batch_.index)) {
      WriteBaseHeader();
      headerFile->Flush();
      if (!headerFile->ok()) {
        ClearError();
        status = kStatusFailed;
      }
    } else {
      UndoBatch();
      batchLost = batch_.messages - pending;
      status = kStatusFailed;
    }
  }
  batch_.text.clear();
  batch_.headers.clear();
  batch_.index.clear();
  batch_.messages = 0;
  batch_.hold.reset();
  return status;
}

void JamBase::UndoBatch() {
  ClearError();
  CutBack(*TextFile(), batch_.textSize);
  CutBack(*headerFile, batch_.headerSize);
  CutBack(*indexFile, batch_.indexSize);
  baseHeader = batch_.baseHeader;
  count = batch_.count;
  lastWritten = 0;
}

}  // namespace quib
