// JamBase: messages in and out of a MsgRecord (TransferHeader, ReadMsg,
// ReadOrigin, WriteMsg).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_subfields.h"
#include "msgbase/platform/strings.h"
#include "msgbase/platform/writer_lock.h"
#include "msgbase/text/address.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"
#include "msgbase/text/text_parser.h"

namespace quib {
namespace {

constexpr std::int64_t kHeaderSize = static_cast<std::int64_t>(JamMessageHeader::kSize);
constexpr std::int64_t kSubfieldHeadSize = static_cast<std::int64_t>(JamSubfieldHead::kSize);
constexpr std::int64_t kIndexRecordSize = static_cast<std::int64_t>(JamIndexRecord::kSize);
constexpr std::int64_t kMaxFileSize = std::numeric_limits<std::int32_t>::max();
// The subfields are read through a window of this size: a damaged length
// never makes a larger read.
constexpr std::int64_t kSubfieldWindow = 64 * 1024;
// Data longer than this is skipped: a subfield is read as a short string.
constexpr std::uint32_t kMaxSubfieldData = String255::kCapacity;
constexpr std::uint32_t kTopBit = 0x80000000U;
// The line ends put in front of a text before it is parsed (ParseBody).
constexpr std::int32_t kTextLead = 2;

// A JAM attribute bit and the record attribute bit it stands for, in the
// order they are converted.
struct AttrPair {
  std::uint32_t jam;
  std::uint32_t record;
};
constexpr std::array<AttrPair, 14> kAttrPairs = {{
    {kJamFileAttach, kAttrFileAttached},
    {kJamCrash, kAttrCrash},
    {kJamFileRequest, kAttrFileRequest},
    {kJamHold, kAttrHold},
    {kJamKillSent, kAttrKillSent},
    {kJamLocal, kAttrLocal},
    {kJamOrphan, kAttrOrphan},
    {kJamPrivate, kAttrPrivate},
    {kJamConfirmReq, kAttrIsReturnReceipt},
    {kJamReceiptReq, kAttrReturnReceiptRequest},
    {kJamRead, kAttrReceived},
    {kJamSent, kAttrSent},
    {kJamInTransit, kAttrInTransit},
    {kJamDeleted, kAttrDeleted},
}};

// A JAM attribute bit that the record keeps as a FLAGS word and switch.
struct WordFlag {
  std::uint32_t jam;
  int flag;
  std::string_view word;
};
constexpr std::array<WordFlag, 6> kWordFlags = {{
    {kJamArchiveSent, kFlagArchiveSent, "A/s "},
    {kJamDirect, kFlagDirect, "Dir "},
    {kJamImmediate, kFlagImmediate, "Imm "},
    {kJamKillFile, kFlagKillFileSent, "Kfs "},
    {kJamLocked, kFlagLock, "Lok "},
    {kJamTruncFile, kFlagTruncFileSent, "Tfs "},
}};

// A JAM date (seconds since 1970) as a packed date-time; 0 means none in
// both.
std::uint32_t PackedFromSeconds(std::uint32_t seconds) {
  if (seconds == 0) {
    return 0;
  }
  return PackDateTime(SecondsToDateTime(std::int64_t{seconds}));
}

std::uint32_t SecondsFromPacked(std::uint32_t packed) {
  if (packed == 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(DateTimeToSeconds(UnpackDateTime(packed)));
}

void HeaderToRecord(const JamMessageHeader& h, MsgRecord& r) {
  const DateTime written = SecondsToDateTime(std::int64_t{h.dateWritten});
  r.dateText = FormatFtsDate(written);
  r.dateWritten = PackDateTime(written);
  r.dateArrived = PackedFromSeconds(h.dateProcessed);
  r.replyTo = h.replyTo;
  r.cost = static_cast<std::uint16_t>(h.cost & 0xFFFFU);
  r.replies[0] = h.reply1st;
  r.attr = 0;
  for (const AttrPair& pair : kAttrPairs) {
    SetAttr(r, pair.record, (h.attribute & pair.jam) != 0);
  }
  String255 flags = r.flagsText;
  flags.Append(" ");
  for (const WordFlag& w : kWordFlags) {
    if ((h.attribute & w.jam) != 0) {
      flags.Append(w.word);
    }
  }
  r.flagsText = TrimSet(flags, CharSet{' '});
  r.timesRead = static_cast<std::uint16_t>(h.timesRead & 0xFFFFU);
}

void RecordToHeader(const MsgRecord& r, JamMessageHeader& h) {
  // A record that carries its date as text alone is stored with that date.
  h.dateWritten = r.dateWritten != 0
                      ? SecondsFromPacked(r.dateWritten)
                      : static_cast<std::uint32_t>(DateTimeToSeconds(ParseDateText(r.dateText)));
  h.dateProcessed = SecondsFromPacked(r.dateArrived);
  h.replyTo = r.replyTo;
  h.signature = kJamSignature;
  h.revision = kJamRevision;
  h.reservedWord = 0;
  h.msgIdCrc = JamCrc(r.msgId);
  h.replyCrc = JamCrc(r.replyId);
  h.reply1st = r.replies[0];
  h.cost = r.cost;
  h.attribute = 0;
  for (const AttrPair& pair : kAttrPairs) {
    if (TestAttr(r, pair.record)) {
      h.attribute |= pair.jam;
    }
  }
  for (const WordFlag& w : kWordFlags) {
    if (r.flagSet[static_cast<std::size_t>(w.flag)]) {
      h.attribute |= w.jam;
    } else {
      h.attribute &= ~w.jam;
    }
  }
  h.attribute &= ~(kJamTypeNet | kJamTypeEcho);
  h.attribute |= IsEchomail(r) ? kJamTypeEcho : kJamTypeNet;
  h.timesRead = r.timesRead;
}

template <typename Record>
std::string_view Encoded(const Record& record, std::array<std::byte, Record::kSize>& raw) {
  record.Encode(raw.data());
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

}  // namespace

void JamBase::TransferHeader(MsgRecord* record, bool toRecord) {
  MsgBase::TransferHeader(record, toRecord);
  if (record == nullptr) {
    return;
  }
  if (toRecord) {
    HeaderToRecord(workingHeader, *record);
  } else {
    RecordToHeader(*record, workingHeader);
  }
}

bool JamBase::ReadTextBytes(std::string& buffer) {
  buffer.assign(kTextLead, '\r');
  const std::int64_t size = stream->GetSize();
  const std::int64_t from = workingHeader.txtOffset;
  const std::int64_t to = std::min<std::int64_t>(from + workingHeader.txtLen, size);
  if (from >= to) {
    return true;
  }
  buffer.resize(static_cast<std::size_t>(to - from) + kTextLead);
  stream->Seek(static_cast<std::int32_t>(from));
  stream->Read(buffer.data() + kTextLead, static_cast<std::int32_t>(to - from));
  if (!stream->ok()) {
    stream->Reset();
    buffer.assign(kTextLead, '\r');
    return false;
  }
  // Two line ends that pair with neither each other nor the text's first
  // byte: CR CR, or LF LF in front of an LF.
  if (buffer[kTextLead] == '\n') {
    buffer.replace(0, kTextLead, kTextLead, '\n');
  }
  return true;
}

// The shared parser leaves the body the first byte of the line end in front
// of the bottom control block, and where that line end is the text's first
// or second byte, the block's first character as well. A JAM text keeps its
// kludges in subfields, so its bottom block often starts right at its
// start: the text is parsed behind two empty lines of its own, which are
// taken off the body afterwards. Every other body comes out as the parser
// makes it.
void JamBase::ParseBody(MsgRecord& record, std::string_view textWithLead) const {
  ParseText(record, textWithLead, readFields);
  MemoryStream& body = *record.text;
  const std::int32_t size = body.GetSize();
  const std::int32_t lead = std::min<std::int32_t>(size, kTextLead);
  std::memmove(body.data(), body.data() + lead, static_cast<std::size_t>(size - lead));
  body.Seek(size - lead);
  body.Truncate();
}

bool JamBase::ReadSubfields(std::uint32_t hdrOffset, MsgRecord& record) {
  bool msgId = false;
  std::int64_t pos = static_cast<std::int64_t>(hdrOffset) + kHeaderSize;
  const std::int64_t end =
      std::min<std::int64_t>(pos + workingHeader.subfieldLen, headerFile->GetSize());
  std::int64_t windowStart = 0;
  std::int64_t windowEnd = 0;  // nothing held
  // Makes the window hold the file's bytes from at on, as far as the area
  // goes; false when they cannot be read.
  const auto load = [&](std::int64_t at) {
    const std::int64_t length = std::min(kSubfieldWindow, end - at);
    subfieldWindow_.resize(static_cast<std::size_t>(kSubfieldWindow));
    headerFile->Seek(static_cast<std::int32_t>(at));
    headerFile->Read(subfieldWindow_.data(), static_cast<std::int32_t>(length));
    if (!headerFile->ok()) {
      headerFile->Reset();
      return false;
    }
    windowStart = at;
    windowEnd = at + length;
    return true;
  };
  const auto bytesAt = [&](std::int64_t at) { return subfieldWindow_.data() + (at - windowStart); };
  while (end - pos >= kSubfieldHeadSize) {
    if ((pos < windowStart || pos + kSubfieldHeadSize > windowEnd) && !load(pos)) {
      return msgId;
    }
    subfieldHead = JamSubfieldHead::Decode(bytesAt(pos));
    const std::uint32_t length = subfieldHead.dataLen;
    // A length with its top bit set is no length at all; data that the end
    // of the area cuts short is no subfield.
    if ((length & kTopBit) != 0 || length > end - pos - kSubfieldHeadSize) {
      return msgId;
    }
    const std::int64_t data = pos + kSubfieldHeadSize;
    if (length <= kMaxSubfieldData) {
      if (data + length > windowEnd && !load(pos)) {
        return msgId;
      }
      const std::string_view text(reinterpret_cast<const char*>(bytesAt(data)), length);
      TakeJamSubfield(subfieldHead.loId, text, record, readFields);
      msgId = msgId || (subfieldHead.loId == kJamMsgId && length != 0);
    }
    pos = data + length;
  }
  return msgId;
}

void JamBase::FitReadBuffers() {
  const std::int32_t size = readRuns() ? kReadRunBlock : FileStream::kBufferSize;
  for (FileStream* file : {headerFile.get(), TextFile(), indexFile.get()}) {
    if (file != nullptr && file->bufferSize() != size) {
      file->SetBufferSize(size);
    }
  }
}

std::uint64_t JamBase::FileReads() const {
  return headerFile->fileReads() + TextFile()->fileReads() + indexFile->fileReads();
}

template <typename Read>
std::uint8_t JamBase::ReadSteady(const Read& read) {
  constexpr int kReadTries = 5;
  constexpr auto kPause = std::chrono::milliseconds(10);
  FitReadBuffers();
  // The base as the last steady read left it stands for the base before
  // this read: when it changed since, the observation after the read
  // differs and the read is made again at once with a fresh one.
  std::optional<Observed> carried = std::exchange(lastSteady_, std::nullopt);
  const bool fresh =
      readRuns() && carried.has_value() &&
      std::chrono::steady_clock::now() - steadyAt_ < std::chrono::milliseconds(kReadRunFreshMs);
  for (int attempt = 1;; ++attempt) {
    const bool fromCarried = carried.has_value();
    const Observed before = fromCarried ? *carried : Observe();
    carried.reset();
    if (before != seen_ && !Reload()) {
      ClearError();
    }
    const std::uint64_t reads = FileReads();
    const std::uint8_t status = read();
    if (fresh && fromCarried && before == seen_ && FileReads() == reads) {
      lastSteady_ = before;
      return status;
    }
    const Observed after = Observe();
    if (after == before) {
      lastSteady_ = after;
      steadyAt_ = std::chrono::steady_clock::now();
      return status;
    }
    if (fromCarried) {
      --attempt;
      continue;
    }
    if (attempt == kReadTries) {
      return status;
    }
    std::this_thread::sleep_for(kPause);
  }
}

std::uint8_t JamBase::ReadMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::ReadMsg(record, n);
  WriteBatch();
  if (state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  return ReadSteady([this, record, n] { return ReadOnce(record, n); });
}

std::uint8_t JamBase::ReadOnce(MsgRecord* record, std::int32_t n) {
  if (!IsValidIndex(n)) {
    return kStatusFailed;
  }
  const std::uint32_t at = indexRecord.hdrOffset;
  if (!ReadHeaderAt(at)) {
    return kStatusFailed;
  }
  if (!workingHeader.Recognised()) {
    record->lastOp = kLastOpNone;
    return kStatusFailed;
  }
  const bool withText = (readFields & kReadText) != 0;
  if (workingHeader.txtLen > kJamMaxTextLen || (withText && !ReadTextBytes(textBuffer_))) {
    return kStatusFailed;
  }
  record->Reset();
  TransferHeader(record, true);
  if (withText && textBuffer_.size() > kTextLead) {
    ParseBody(*record, textBuffer_);
  }
  const bool textMsgId = !record->msgId.empty();
  // The subfields come after the text: they replace what the text gave.
  const bool subfieldMsgId = ReadSubfields(at, *record);
  SyncFlags(*record, true);
  CompleteHeader(*record);
  // The MSGID that the origin address makes up is no part of the message,
  // and the address subfields stand for an INTL in netmail alone.
  record->hadMsgId = textMsgId || subfieldMsgId;
  record->hadIntl = record->hadIntl && (workingHeader.attribute & kJamTypeNet) != 0;
  // The type bits say what the message is; a header with neither leaves it
  // to what the message shows.
  const std::uint32_t type = workingHeader.attribute & (kJamTypeEcho | kJamTypeNet);
  record->echomail = type != 0 ? type == kJamTypeEcho : ShowsEchomail(*record);
  record->lastOp = kLastOpRead;
  return kStatusOk;
}

std::uint8_t JamBase::ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin) {
  MsgBase::ReadMsg(record, n);
  WriteBatch();
  origin.Clear();
  if (state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  return ReadSteady([this, n, &origin] { return ReadOriginOnce(n, origin); });
}

std::uint8_t JamBase::ReadOriginOnce(std::int32_t n, String255& origin) {
  origin.Clear();
  if (!IsValidIndex(n)) {
    return kStatusFailed;
  }
  if (!ReadHeaderAt(indexRecord.hdrOffset) || !workingHeader.Recognised() ||
      workingHeader.txtLen > kJamMaxTextLen || !ReadTextBytes(textBuffer_)) {
    return kStatusFailed;
  }
  origin = FindOriginText(std::string_view(textBuffer_).substr(kTextLead));
  CutOriginAddress(origin);
  return kStatusOk;
}

JamBase::Placement JamBase::PlaceMessage(std::int32_t n) {
  Placement p;
  p.newPosition = n < 1 || n > count;
  p.position = p.newPosition ? count + 1 : n;
  p.textSize = stream->GetSize();
  p.headerSize = headerFile->GetSize();
  p.indexSize = indexFile->GetSize();
  if (!p.newPosition) {
    p.replacesLive = IsValidIndex(p.position) && ReadHeaderAt(indexRecord.hdrOffset) &&
                     workingHeader.Recognised();
    p.oldIndex = indexRecord;
    p.replaced = workingHeader;
  }
  return p;
}

bool JamBase::AppendMessage(const Placement& p) {
  // The text, then the header with its subfields, then the index record:
  // whatever stops part way, the index never points at a header or text
  // that is not there.
  stream->Seek(static_cast<std::int32_t>(p.textSize));
  stream->Write(textBuffer_.data(), static_cast<std::int32_t>(textBuffer_.size()));
  stream->Flush();
  if (stream->ok()) {
    std::array<std::byte, JamMessageHeader::kSize> rawHeader{};
    subfieldBuffer_.insert(0, Encoded(workingHeader, rawHeader));
    headerFile->Seek(static_cast<std::int32_t>(p.headerSize));
    headerFile->Write(subfieldBuffer_.data(), static_cast<std::int32_t>(subfieldBuffer_.size()));
    headerFile->Flush();
    if (headerFile->ok() && WriteIndexAt(p.position, indexRecord)) {
      return true;
    }
  }
  // Take back what was appended; the index points where it did.
  ClearError();
  stream->Seek(static_cast<std::int32_t>(p.textSize));
  stream->Truncate();
  headerFile->Seek(static_cast<std::int32_t>(p.headerSize));
  headerFile->Truncate();
  if (p.newPosition) {
    indexFile->Seek(static_cast<std::int32_t>(p.indexSize));
    indexFile->Truncate();
  } else {
    WriteIndexAt(p.position, p.oldIndex);
  }
  ClearError();
  return false;
}

bool JamBase::FinishWrite(const Placement& p) {
  bool complete = true;
  if (p.replacesLive) {
    JamMessageHeader mark = p.replaced;
    mark.attribute |= kJamDeleted;
    mark.txtOffset = 0;
    mark.txtLen = 0;
    complete = WriteHeaderAt(p.oldIndex.hdrOffset, mark);
  }
  ++baseHeader.modCounter;
  if (!p.replacesLive) {
    ++baseHeader.activeMsgs;
  }
  WriteBaseHeader();
  headerFile->Flush();
  complete = complete && headerFile->ok();
  ClearError();
  return complete;
}

void JamBase::TakeRecord(MsgRecord& record, const JamMessageHeader& start, std::string& text,
                         std::string& subfields) {
  workingHeader = start;
  SyncFlags(record, false);
  TransferHeader(&record, false);
  // The deleted bit is set by deleting alone: a record that carries it is
  // still written as a live message, whose header other programs would
  // otherwise take for a deleted one behind a live index record.
  workingHeader.attribute &= ~kJamDeleted;
  record.text->Reset();
  AppendJamText(record, text);
  record.text->Seek(record.text->GetSize());
  AppendJamSubfields(record, subfields);
}

std::uint8_t JamBase::WriteMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::WriteMsg(record, n);
  WriteBatch();
  if (readOnly || state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  const Change change(*this);
  if (!change.ok()) {
    return kStatusFailed;
  }
  // Three empty files are a base whose creation has not finished: it is
  // finished here, under the lock.
  if (headerFile->GetSize() == 0 && !StartBase()) {
    return kStatusFailed;
  }
  const Placement p = PlaceMessage(n);

  // A message that replaces a live one keeps the fields of its header that
  // do not come from a record; any other starts from a fresh header.
  textBuffer_.clear();
  subfieldBuffer_.clear();
  TakeRecord(*record, p.replacesLive ? p.replaced : JamMessageHeader::Fresh(), textBuffer_,
             subfieldBuffer_);

  // A text that ReadMsg would take for damage is not written, and no file
  // grows past what a 32-bit offset reaches.
  const auto grown = [](std::int64_t size, std::size_t more) {
    return size + static_cast<std::int64_t>(more) > kMaxFileSize;
  };
  if (textBuffer_.size() > kJamMaxTextLen || grown(p.textSize, textBuffer_.size()) ||
      grown(p.headerSize + kHeaderSize, subfieldBuffer_.size()) ||
      grown(static_cast<std::int64_t>(p.position) * kIndexRecordSize, 0)) {
    return kStatusFailed;
  }
  workingHeader.subfieldLen = static_cast<std::uint32_t>(subfieldBuffer_.size());
  workingHeader.msgNum = static_cast<std::uint32_t>(p.position);
  workingHeader.txtOffset = static_cast<std::uint32_t>(p.textSize);
  workingHeader.txtLen = static_cast<std::uint32_t>(textBuffer_.size());
  indexRecord.hdrOffset = static_cast<std::uint32_t>(p.headerSize);
  indexRecord.toCrc = JamCrc(GetToName(*record));

  if (!AppendMessage(p)) {
    return kStatusFailed;
  }
  count = std::max(count, p.position);
  if (!FinishWrite(p)) {
    return kStatusFailed;
  }
  lastWritten = p.position;
  record->lastOp = kLastOpWritten;
  return kStatusOk;
}

}  // namespace quib
