#include "msgbase/formats/pkt/pkt_base.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/platform/strings.h"
#include "msgbase/platform/text_io.h"
#include "msgbase/platform/utils.h"
#include "msgbase/text/address.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"
#include "msgbase/text/text_parser.h"
#include "msgbase/text/text_writer.h"
#include "msgbase/version.h"

namespace quib {
namespace {

constexpr std::int32_t kHeaderBlockSize = static_cast<std::int32_t>(PktHeaderBlock::kSize);
// The first message's fixed part ends here; the boundary search starts here.
constexpr std::int32_t kFirstSearch =
    static_cast<std::int32_t>(PktHeader::kSize) + kPktMessageFixedSize;
// After a boundary at p the next message's to-name starts at p + 1 + 34.
constexpr std::int32_t kBoundarySkip = 1 + kPktMessageFixedSize;
constexpr std::int32_t kBoundarySize = 3;  // NUL 0x02 0x00
// Message 1's type word: the first byte the messages need.
constexpr std::int32_t kFirstMessage = kHeaderBlockSize - 2;
// The window buffer's usual size: one window and the scan's carry.
constexpr std::size_t kWindowBufferSize = kPktWindowSize + kBoundarySize;
// A packet up to this size gets a window buffer of its own size.
constexpr std::size_t kSmallWindowSize = 64 * 1024;
constexpr std::int32_t kHeaderSize = static_cast<std::int32_t>(PktMessageHeader::kSize);

// Makes buffer at least n bytes long. A packet that fits in a small buffer
// gets one of its own size; any other gets the usual size, the same for
// every packet, so that the memory freed with one base is taken again by
// the next instead of being returned to the system and faulted in anew. A
// buffer that a long message made larger goes back to the usual size when n
// fits in it. The bytes are not cleared: only what a read filled is ever
// looked at.
void SizeWindow(WindowBuffer& buffer, std::size_t n) {
  const std::size_t want = n <= kSmallWindowSize ? n : std::max(n, kWindowBufferSize);
  const bool oversized = buffer.size > kWindowBufferSize && want == kWindowBufferSize;
  if (buffer.size < want || oversized) {
    buffer.bytes = std::make_unique_for_overwrite<char[]>(want);
    buffer.size = want;
  }
}

// True when b completes the line break that a started: CR LF or LF CR.
bool IsBreakPair(char a, char b) {
  return (a == '\r' && b == '\n') || (a == '\n' && b == '\r');
}

// Position of the first NUL 0x02 0x00 in data[from, size), or -1.
std::int32_t FindBoundary(const char* data, std::int32_t from, std::int32_t size) {
  std::int32_t i = from;
  while (i + kBoundarySize <= size) {
    const void* nul =
        std::memchr(data + i, 0, static_cast<std::size_t>(size - kBoundarySize + 1 - i));
    if (nul == nullptr) {
      return -1;
    }
    const auto j = static_cast<std::int32_t>(static_cast<const char*>(nul) - data);
    if (data[j + 1] == 0x02 && data[j + 2] == 0x00) {
      return j;
    }
    i = j + 1;
  }
  return -1;
}

// The number that starts text at position at, which moves behind it; 0
// when no digit is there.
constexpr std::uint8_t VersionNumber(std::string_view text, std::size_t& at) {
  unsigned value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min(value * 10 + static_cast<unsigned>(text[at] - '0'), 255U);
  }
  return static_cast<std::uint8_t>(value);
}

struct Revision {
  std::uint8_t major;
  std::uint8_t minor;
};

// The major and minor number of kVersion ("0.2": 0 and 2).
constexpr Revision LibraryRevision() {
  const std::string_view text = kVersion;
  std::size_t at = 0;
  const std::uint8_t major = VersionNumber(text, at);
  if (at < text.size() && text[at] == '.') ++at;
  return {major, VersionNumber(text, at)};
}

// Marks header as made by this program (kPktProductCode, kPktCapability).
void StampMaker(PktHeader& header) {
  constexpr Revision kRevision = LibraryRevision();
  header.productCodeLow = static_cast<std::uint8_t>(kPktProductCode & 0xFFU);
  header.productCodeHigh = static_cast<std::uint8_t>(kPktProductCode >> 8U);
  header.majorRevision = kRevision.major;
  header.minorRevision = kRevision.minor;
  header.capability = kPktCapability;
  header.capabilitySwapped =
      static_cast<std::uint16_t>((kPktCapability & 0xFFU) << 8U | kPktCapability >> 8U);
}

void SetAddress(std::string_view text, std::uint16_t& zone, std::uint16_t& zoneCopy,
                std::uint16_t& net, std::uint16_t& node, std::uint16_t& point) {
  const auto word = [&](int n) {
    return static_cast<std::uint16_t>(StrToInt(ExtractWord(n, text, AddrDelims)));
  };
  zone = word(1);
  zoneCopy = zone;
  net = word(2);
  node = word(3);
  point = word(4);
}

}  // namespace

PktBase::PktBase()
    : offsets(std::make_unique<PtrList<OffsetItem>>(16, 16)),
      deletions(std::make_unique<SortedPtrList<RangeItem>>(16, 16)) {}

PktBase::~PktBase() {
  Pack();
  headerBlock = {};
  messageHeader = {};
}

String255 PktBase::GetOrigAddr() {
  const PktHeader& h = headerBlock.header;
  return AddressText(h.origZone, h.origNet, h.origNode, h.origPoint);
}

String255 PktBase::GetDestAddr() {
  const PktHeader& h = headerBlock.header;
  return AddressText(h.destZone, h.destNet, h.destNode, h.destPoint);
}

String255 PktBase::GetPassword() {
  const auto& field = headerBlock.header.password;
  const std::string_view all(field.data(), field.size());
  return all.substr(0, std::min(all.find('\0'), all.size()));
}

void PktBase::SetOrigAddr(std::string_view text) {
  PktHeader& h = headerBlock.header;
  SetAddress(text, h.origZone, h.origZoneCopy, h.origNet, h.origNode, h.origPoint);
}

void PktBase::SetDestAddr(std::string_view text) {
  PktHeader& h = headerBlock.header;
  SetAddress(text, h.destZone, h.destZoneCopy, h.destNet, h.destNode, h.destPoint);
}

void PktBase::SetPassword(std::string_view text) {
  auto& field = headerBlock.header.password;
  field.fill('\0');
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

std::uint8_t PktBase::WriteHeaderData() {
  // A file shorter than the header block is no packet to write over.
  if (readOnly || state != kBaseOpen || stream == nullptr || stream->GetSize() < kHeaderBlockSize) {
    return kStatusFailed;
  }
  DropWindow();
  std::array<std::byte, PktHeader::kSize> raw{};
  headerBlock.header.Encode(raw.data());
  Stream& s = *stream;
  s.Seek(0);
  s.Write(raw.data(), static_cast<std::int32_t>(raw.size()));
  s.Flush();
  const bool written = s.ok();
  s.Reset();
  return written ? kStatusOk : kStatusFailed;
}

void PktBase::TransferHeader(MsgRecord* record, bool toRecord) {
  if (record == nullptr) {
    return;
  }
  PktMessageHeader& h = messageHeader;
  if (toRecord) {
    record->origNode = h.origNode;
    record->destNode = h.destNode;
    record->origNet = h.origNet;
    record->destNet = h.destNet;
    record->cost = h.cost;
    record->attr = h.attr;
    const std::string_view date(h.dateText.data(), h.dateText.size());
    record->dateText = date.substr(0, std::min(date.find('\0'), date.size()));
  } else {
    h.origNode = StoredAddressWord(record->origNode);
    h.destNode = StoredAddressWord(record->destNode);
    h.origNet = StoredAddressWord(record->origNet);
    h.destNet = StoredAddressWord(record->destNet);
    h.cost = record->cost;
    h.attr = static_cast<std::uint16_t>(record->attr & 0xFFFFU);
    h.dateText.fill('\0');
    const std::string_view date = record->dateText.view();
    std::copy_n(date.begin(), std::min<std::size_t>(date.size(), h.dateText.size() - 1),
                h.dateText.begin());
  }
}

bool PktBase::Prepared(std::string_view path) const {
  return name != nullptr && *name == path;
}

std::int32_t PktBase::OffsetAt(std::int32_t i) const {
  return offsets->At(i)->offset;
}

void PktBase::AppendOffset(std::int32_t offset) {
  offsets->Insert(std::make_unique<OffsetItem>(offset));
}

void PktBase::IndexEmpty() {
  offsets->FreeAll();
  deletions->FreeAll();
  AppendOffset(kPktFirstOffset);
  state = kBaseOpen;
  count = 0;
}

void PktBase::IndexMessages() {
  IndexEmpty();
  const std::int32_t size = stream->GetSize();
  ScanBoundaries(kFirstSearch, size);
  stream->Reset();
  if (size > kHeaderBlockSize) {
    AppendOffset(size - kBoundarySize);
  }
  state = kBaseOpen;
  count = offsets->count() - 1;
}

// One pass over the file: each chunk is read once and searched with memchr;
// the last two bytes of a chunk are carried over so that a boundary across
// two chunks is found, and the fixed part behind a boundary is skipped
// without being searched.
//
// The chunks are windows: the window holds the last chunk read. A packet of
// up to wholeReadSize bytes is one chunk from message 1's type word to
// its end, so that its messages are then read from memory: each of its
// bytes is read from the file once.
void PktBase::ScanBoundaries(std::int32_t first, std::int32_t size) {
  Stream& s = *stream;
  DropWindow();
  const std::int32_t readStart = std::min(first, kFirstMessage);
  const std::int32_t whole = std::max(0, size - readStart);
  const std::int32_t chunk = whole <= wholeReadSize ? whole : kPktWindowSize;
  // Room for one chunk and the carry.
  SizeWindow(window_, static_cast<std::size_t>(chunk) + kBoundarySize);
  char* const buffer = window_.data();
  std::int32_t from = first;  // the next match starts here or later
  std::int32_t bufStart = 0;  // file offset of buffer[0]
  std::int32_t bufLen = 0;    // bytes held in buffer
  while (true) {
    if (from >= bufStart + bufLen) {
      if (size - from < kBoundarySize) {
        return;
      }
      // The first chunk starts at message 1's type word, so that the
      // window holds message 1 too.
      const std::int32_t at = bufLen == 0 ? std::min(from, readStart) : from;
      const std::int32_t n = std::min(chunk, size - at);
      DropWindow();
      s.Seek(at);
      s.Read(buffer, n);
      if (!s.ok()) {
        return;
      }
      bufStart = at;
      bufLen = n;
      windowStart_ = bufStart;
      windowLength_ = bufLen;
    }
    const std::int32_t hit = FindBoundary(buffer, from - bufStart, bufLen);
    if (hit >= 0) {
      const std::int32_t boundary = bufStart + hit;
      AppendOffset(boundary);
      if (boundary >= size - kBoundarySkip) {
        return;  // nothing can follow
      }
      from = boundary + kBoundarySkip;
      continue;
    }
    const std::int32_t end = bufStart + bufLen;
    if (end >= size) {
      return;
    }
    const std::int32_t keepFrom = std::max(from, end - (kBoundarySize - 1));
    const std::int32_t keep = end - keepFrom;
    std::memmove(buffer, buffer + (keepFrom - bufStart), static_cast<std::size_t>(keep));
    const std::int32_t n = std::min(chunk, size - end);
    DropWindow();
    if (s.GetPos() != end) {
      s.Seek(end);
    }
    s.Read(buffer + keep, n);
    if (!s.ok()) {
      return;
    }
    bufStart = keepFrom;
    bufLen = keep + n;
    from = keepFrom;
    windowStart_ = bufStart;
    windowLength_ = bufLen;
  }
}

bool PktBase::LoadWindow(std::int32_t first, std::int64_t last) {
  if (first < 0 || last < first) {
    return false;
  }
  if (windowLength_ > 0 && first >= windowStart_ &&
      last < static_cast<std::int64_t>(windowStart_) + windowLength_) {
    return true;
  }
  Stream& s = *stream;
  const std::int32_t size = s.GetSize();
  if (last >= size) {
    return false;
  }
  const std::int64_t need = last - first + 1;
  const auto length = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::max<std::int64_t>(need, kPktWindowSize), size - first));
  DropWindow();
  SizeWindow(window_, static_cast<std::size_t>(length));
  s.Seek(first);
  s.Read(window_.data(), length);
  if (!s.ok()) {
    s.Reset();
    return false;
  }
  windowStart_ = first;
  windowLength_ = length;
  return true;
}

void PktBase::DropWindow() {
  windowStart_ = 0;
  windowLength_ = 0;
}

std::uint8_t PktBase::Open(std::string_view path, std::uint16_t shareMode) {
  DropWindow();
  MsgBase::Open(path, shareMode);
  if (!Prepared(path)) {
    return kStatusFailed;
  }
  stream.reset();
  // A reader opens the packet read-only and waits a moment for a writer's
  // lock, so that a packet being written elsewhere is read whole; it keeps
  // its lock while the base is open. A writer waits longer, for another
  // writer or for the readers of the packet.
  auto file = OpenFileStream(*name, readOnly ? kOpenRead : kOpenReadWrite, this->shareMode,
                             readOnly ? kReadLockWaitMs : kWriteOpenWaitMs);
  if (!file->ok()) {
    openErrno = file->errorInfo();
    return kStatusFailed;
  }
  stream = std::move(file);

  std::array<std::byte, PktHeaderBlock::kSize> raw{};
  stream->Seek(0);
  stream->Read(raw.data(), kHeaderBlockSize);
  const bool complete = stream->ok();
  stream->Reset();
  headerBlock = PktHeaderBlock::Decode(raw.data());
  if (!complete || stream->GetSize() == kHeaderBlockSize) {
    IndexEmpty();
    return kStatusOk;
  }
  if (headerBlock.header.packetType != kPktType) {
    state = kBaseFailed;
    stream.reset();
    return kStatusFailed;
  }
  IndexMessages();
  return kStatusOk;
}

std::uint8_t PktBase::Create(std::string_view path, std::uint16_t shareMode) {
  DropWindow();
  if (readOnly) {
    return kStatusFailed;
  }
  MsgBase::Create(path, shareMode);
  if (!Prepared(path)) {
    return kStatusFailed;
  }
  stream.reset();
  // An existing packet is waited for as Open waits. A new file is not: an
  // empty file made here must not be emptied again after another program
  // made and filled it meanwhile.
  const bool existed = FileExists(*name);
  auto file = OpenFileStream(*name, existed ? kOpenReadWrite : kCreate, this->shareMode,
                             existed ? kWriteOpenWaitMs : 0);
  if (!file->ok()) {
    openErrno = file->errorInfo();
    return kStatusFailed;
  }
  stream = std::move(file);

  const std::int32_t size = stream->GetSize();
  if (existed && size > kHeaderBlockSize) {
    std::array<std::byte, 2> type{};
    stream->Seek(kPktTypeOffset);
    stream->Read(type.data(), 2);
    stream->Reset();
    if (std::to_integer<unsigned>(type[0]) != kPktType || type[1] != std::byte{0}) {
      state = kBaseFailed;
      stream.reset();
      return kStatusFailed;
    }
  }

  PktHeader& h = headerBlock.header;
  if (!existed) {
    StampMaker(h);
  }
  const DateTime now = GetNow();
  h.packetType = kPktType;
  h.year = static_cast<std::uint16_t>(now.year);
  h.month = static_cast<std::uint16_t>(now.month - 1);
  h.day = static_cast<std::uint16_t>(now.day);
  h.hour = static_cast<std::uint16_t>(now.hour);
  h.minute = static_cast<std::uint16_t>(now.minute);
  h.second = static_cast<std::uint16_t>(now.second);
  headerBlock.nextWord = size <= kHeaderBlockSize ? 0 : kPktType;

  std::array<std::byte, PktHeaderBlock::kSize> raw{};
  headerBlock.Encode(raw.data());
  stream->Seek(0);
  stream->Write(raw.data(), kHeaderBlockSize);
  stream->Flush();
  if (!stream->ok()) {
    openErrno = stream->errorInfo();
    stream.reset();
    if (!existed) {
      // No packet without its header block is left behind (a full disk).
      ::unlink(name->c_str());
    }
    return kStatusFailed;
  }

  if (stream->GetSize() == kHeaderBlockSize) {
    IndexEmpty();
  } else {
    IndexMessages();
  }
  return kStatusOk;
}

// The message's bytes, from its type word through its NUL, are taken from
// the window; the names, the AREA line and the text are found in them with
// the rules of ReadCString and ReadLine. A name that runs past the message's
// NUL goes on in the file, and is read from the stream as ReadCString does.
std::int32_t PktBase::ReadHeadInWindow(MsgRecord* record, std::int32_t start, std::int32_t end) {
  // Bytes of the window by file offset; the caller keeps pos inside it.
  const auto at = [this](std::int64_t pos) {
    return window_.data() + static_cast<std::ptrdiff_t>(pos - windowStart_);
  };
  messageHeader = PktMessageHeader::Decode(reinterpret_cast<const std::byte*>(at(start + 2)));

  Stream& s = *stream;
  std::int32_t pos = start + 2 + kHeaderSize;
  const auto readName = [&]() {
    String255 text;
    if (pos <= end) {
      const char* from = at(pos);
      const auto length = static_cast<std::size_t>(end - pos) + 1;
      const void* nul = std::memchr(from, 0, length);
      std::size_t k =
          nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - from);
      if (const void* cr = std::memchr(from, '\r', k); cr != nullptr) {
        k = static_cast<std::size_t>(static_cast<const char*>(cr) - from);
      }
      if (k < length) {
        text = std::string_view(from, std::min<std::size_t>(k, String255::kCapacity));
        pos += static_cast<std::int32_t>(k) + 1;
        return text;
      }
    }
    s.Seek(pos);
    ReadCString(&s, text);
    pos = s.GetPos();
    return text;
  };
  record->toName = readName();
  record->fromName = readName();
  record->subject = readName();

  // An "AREA:" first line names the echo area; the text starts behind it.
  // The line ends at the message's NUL when it has no line end of its own.
  const std::int32_t textStart = pos;
  std::int32_t textFrom = textStart;
  if (textStart < end) {
    const std::string_view rest(at(textStart), static_cast<std::size_t>(end - textStart));
    std::string_view lineBytes = rest;
    std::int32_t next = end;
    if (const std::size_t k = rest.find_first_of("\r\n"); k != std::string_view::npos) {
      lineBytes = rest.substr(0, k);
      next = textStart + static_cast<std::int32_t>(k) + 1;  // at most end
      if (IsBreakPair(rest[k], *at(next))) {
        ++next;
      }
      next = std::min(next, end);
    }
    // The line as a line reader gives it: its first 255 bytes.
    const std::string_view line = lineBytes.substr(0, String255::kCapacity);
    if (line.size() >= 5 && SameBytes(line.data(), "AREA:", 5, false)) {
      record->area = line.substr(5);
      textFrom = next;
    }
  }
  TransferHeader(record, true);
  return textFrom;
}

std::string_view PktBase::WindowBytes(std::int32_t from, std::int32_t to) const {
  return {window_.data() + (from - windowStart_), static_cast<std::size_t>(to - from)};
}

bool PktBase::LoadMessage(std::int32_t n, std::int32_t& start, std::int32_t& end) {
  start = OffsetAt(n - 1) + 1;  // the type word
  end = OffsetAt(n);            // the message's NUL
  const std::int64_t namesStart = static_cast<std::int64_t>(start) + 2 + kHeaderSize;
  return LoadWindow(start, std::max<std::int64_t>(end, namesStart - 1));
}

std::uint8_t PktBase::ReadMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::ReadMsg(record, n);
  if (state != kBaseOpen || record == nullptr || !IsValidIndex(n)) {
    return kStatusFailed;
  }
  record->Reset();
  std::int32_t start = 0;
  std::int32_t end = 0;
  if (!LoadMessage(n, start, end)) {
    ReadFromStream(record, n);
  } else {
    const std::int32_t textFrom = ReadHeadInWindow(record, start, end);
    if (textFrom < end && (readFields & kReadText) != 0) {
      ClearError();
      ParseText(*record, WindowBytes(textFrom, end), readFields);
    }
  }
  SyncFlags(*record, true);
  CompleteHeader(*record);
  record->lastOp = kLastOpRead;
  return kStatusOk;
}

// The origin is found in the window by the parser's own walk over the
// bottom of the text, and cut as header completion cuts it; the rest of the
// text is not parsed. A message the window cannot hold is read whole.
std::uint8_t PktBase::ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin) {
  MsgBase::ReadMsg(record, n);
  origin.Clear();
  if (state != kBaseOpen || record == nullptr || !IsValidIndex(n)) {
    return kStatusFailed;
  }
  std::int32_t start = 0;
  std::int32_t end = 0;
  if (!LoadMessage(n, start, end)) {
    return MsgBase::ReadOrigin(record, n, origin);
  }
  record->Reset();
  const std::int32_t textFrom = ReadHeadInWindow(record, start, end);
  if (textFrom < end) {
    ClearError();
    origin = FindOriginText(WindowBytes(textFrom, end));
  }
  CutOriginAddress(origin);
  return kStatusOk;
}

void PktBase::ReadFromStream(MsgRecord* record, std::int32_t n) {
  Stream& s = *stream;
  const std::int32_t end = OffsetAt(n);  // the message's NUL

  std::array<std::byte, PktMessageHeader::kSize> raw{};
  s.Seek(OffsetAt(n - 1) + 3);
  s.Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  s.Reset();
  messageHeader = PktMessageHeader::Decode(raw.data());

  String255 text;
  ReadCString(&s, text);
  record->toName = text;
  ReadCString(&s, text);
  record->fromName = text;
  ReadCString(&s, text);
  record->subject = text;

  const std::int32_t textStart = s.GetPos();
  bool isArea = false;
  if (textStart < end) {
    String255 line;
    ReadLine(&s, line);
    s.Reset();
    if (s.GetPos() > end) {
      line.Truncate(static_cast<std::size_t>(end - textStart));
      s.Seek(end);
    }
    if (line.size() >= 5 && SameBytes(line.data(), "AREA:", 5, false)) {
      record->area = line.view().substr(5);
      isArea = true;
    }
  }
  if (!isArea) {
    s.Seek(textStart);
  }

  TransferHeader(record, true);
  if ((readFields & kReadText) != 0) ReadText(record, s.GetPos(), end);
}

std::uint8_t PktBase::WriteMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::WriteMsg(record, n);
  if (readOnly || state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  if (IsValidIndex(n)) {
    DeleteMsg(n);
    Pack();
    if (state != kBaseOpen) {
      return kStatusFailed;
    }
  }
  Stream& s = *stream;
  DropWindow();  // the end of the file changes
  const std::int32_t size = s.GetSize();
  // A file shorter than the header block is no packet to append to.
  if (size < kHeaderBlockSize) {
    return kStatusFailed;
  }
  MemoryStream message;
  const bool dropped = BuildMessage(*record, message);

  // The end mark (or the type word of an empty last message) becomes this
  // message's type word; a file without an end mark gets the NUL that ends
  // its last text first.
  std::array<char, 2> tail{};
  s.Seek(size - 2);
  s.Read(tail.data(), 2);
  s.Reset();
  // In a packet without messages the word behind the header is the end mark
  // whatever it holds.
  const bool endMark =
      size == kHeaderBlockSize || (tail[1] == 0 && (tail[0] == 0 || tail[0] == 0x02));
  if (endMark) {
    s.Seek(size - 2);
    s.Write("\x02\x00", 2);
  } else {
    s.Seek(size);
    s.Write("\x00\x02\x00", 3);
  }
  s.Write(message.data(), message.size());
  s.Write("\x00\x00\x00", 3);
  s.Flush();
  if (!s.ok()) {
    RollBack(size, tail);
    return kStatusFailed;
  }
  if (size == kHeaderBlockSize) {
    headerBlock.nextWord = kPktType;
  }
  if (!endMark) {
    // The last message now ends at the NUL written in front of this one.
    offsets->At(count)->offset = size;
  }
  AppendOffset(s.GetSize() - kBoundarySize);
  ++count;
  lastWritten = count;
  if (dropped) {
    ++nulDroppedCount;
  }
  record->lastOp = kLastOpWritten;
  return kStatusOk;
}

bool PktBase::BuildMessage(MsgRecord& record, MemoryStream& out) {
  SyncFlags(record, false);
  TransferHeader(&record, false);
  std::array<std::byte, PktMessageHeader::kSize> raw{};
  messageHeader.Encode(raw.data());
  out.Write(raw.data(), static_cast<std::int32_t>(raw.size()));
  bool dropped = false;
  // A name, or the area tag, without its NUL bytes.
  const auto writeCleaned = [&](std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t nul = std::min(bytes.find('\0', at), bytes.size());
      out.Write(bytes.data() + at, static_cast<std::int32_t>(nul - at));
      if (nul < bytes.size()) {
        dropped = true;
      }
      at = nul + 1;
    }
  };
  for (const std::string_view field :
       {record.toName.view(), record.fromName.view(), record.subject.view()}) {
    writeCleaned(field);
    out.Write("\0", 1);
  }
  if (!record.area.empty()) {
    out.Write("AREA:", 5);
    writeCleaned(record.area.view());
    out.Write("\r", 1);
  }
  const std::int32_t textStart = out.GetPos();
  WriteMessageText(record, out);
  char* const text = out.data() + textStart;
  char* const textEnd = out.data() + out.size();
  if (char* const kept = std::remove(text, textEnd, '\0'); kept != textEnd) {
    dropped = true;
    out.Seek(static_cast<std::int32_t>(kept - out.data()));
    out.Truncate();
  }
  return dropped;
}

void PktBase::RollBack(std::int32_t size, const std::array<char, 2>& tail) {
  Stream& s = *stream;
  s.Reset();
  s.Seek(size - 2);
  s.Write(tail.data(), 2);
  s.Truncate();
  s.Flush();
  const bool restored = s.ok();
  s.Reset();
  if (!restored) {
    // The file could not be put back: index what is there.
    IndexMessages();
  }
}

std::uint8_t PktBase::DeleteMsg(std::int32_t n) {
  MsgBase::DeleteMsg(n);
  if (readOnly || state != kBaseOpen || !IsValidIndex(n) || stream->GetSize() <= kHeaderBlockSize) {
    return kStatusFailed;
  }
  // A second deletion of the same message is refused by the list and dropped.
  deletions->Insert(std::make_unique<RangeItem>(OffsetAt(n - 1) + 2, OffsetAt(n) + 1));
  return kStatusOk;
}

void PktBase::Pack() {
  if (deletions->empty()) {
    return;
  }
  DropWindow();
  if (stream != nullptr) {
    CutRanges(stream.get(), *deletions);
  }
  deletions->FreeAll();
  if (name == nullptr) {
    return;
  }
  const std::string path = *name;
  Open(path, shareMode);
}

}  // namespace quib
