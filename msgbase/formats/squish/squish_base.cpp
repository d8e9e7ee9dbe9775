#include "msgbase/formats/squish/squish_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "msgbase/formats/squish/squish_delete.h"
#include "msgbase/formats/squish/squish_text.h"
#include "msgbase/platform/utils.h"
#include "msgbase/text/address.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"
#include "msgbase/text/text_parser.h"

namespace quib {
namespace {

constexpr std::int64_t kFirstFrame = SquishBaseHeader::kSize;
constexpr std::int64_t kFrameHeaderSize = SquishFrameHeader::kSize;
// The frame header and message header that start every message frame.
constexpr std::int64_t kFrameHead = SquishFrameHeader::kSize + SquishMessageHeader::kSize;
constexpr std::int64_t kMessageHeaderSize = SquishMessageHeader::kSize;
constexpr std::int32_t kIndexRecordSize = SquishIndexRecord::kSize;
constexpr std::int64_t kMaxFileSize = std::numeric_limits<std::int32_t>::max();
// Bytes in front of a frame's control information in the read buffer.
constexpr std::size_t kSpare = 2;

// A stream over a second descriptor of file's open file, starting with an
// empty buffer and the file's present size, so that it reads what is on
// disk now; null when none can be made. Locks held through the open file
// stay.
std::unique_ptr<FileStream> Reattached(FileStream& file) {
  file.Flush();
  if (!file.ok()) {
    return nullptr;
  }
  const int fd = fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return nullptr;
  }
  auto fresh = std::make_unique<FileStream>(fd);
  if (!fresh->ok()) {
    return nullptr;
  }
  return fresh;
}

// The frame headers one change reads, changes in memory and writes back
// together. A frame is read once, however often the change names it.
class FrameEdits {
 public:
  // data (borrowed) holds size bytes.
  FrameEdits(Stream& data, std::int64_t size) : data_(data), size_(size) {}

  // The header of the frame at offset, changed in place by the caller; null
  // when no whole frame header with the frame id lies there.
  SquishFrameHeader* At(std::uint32_t offset) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (entries_[i].offset == offset) {
        return &entries_[i].header;
      }
    }
    if (used_ == entries_.size() || offset < kFirstFrame || offset + kFrameHeaderSize > size_) {
      return nullptr;
    }
    std::array<std::byte, SquishFrameHeader::kSize> raw{};
    data_.Seek(static_cast<std::int32_t>(offset));
    data_.Read(raw.data(), static_cast<std::int32_t>(raw.size()));
    if (!data_.ok()) {
      data_.Reset();
      return nullptr;
    }
    Entry& entry = entries_[used_];
    entry.header.Decode(raw.data());
    if (entry.header.id != kSquishFrameId) {
      return nullptr;
    }
    entry.offset = offset;
    ++used_;
    return &entry.header;
  }

  // The header of the message frame at offset, as At gives it; null when
  // it is no message frame.
  SquishFrameHeader* MessageAt(std::uint32_t offset) {
    SquishFrameHeader* frame = At(offset);
    return frame != nullptr && frame->frameType == kSquishMessageFrame ? frame : nullptr;
  }

  // Writes every header back where it was read; errors stay in the stream.
  void WriteBack() {
    for (std::size_t i = 0; i < used_; ++i) {
      std::array<std::byte, SquishFrameHeader::kSize> raw{};
      entries_[i].header.Encode(raw.data());
      data_.Seek(static_cast<std::int32_t>(entries_[i].offset));
      data_.Write(raw.data(), static_cast<std::int32_t>(raw.size()));
    }
  }

 private:
  struct Entry {
    std::uint32_t offset = 0;
    SquishFrameHeader header;
  };
  Stream& data_;
  std::int64_t size_;
  // Enough for the most one change touches: the replaced frame, its two
  // chain neighbours, the two frames it is linked between and the two ends
  // of the free chain.
  std::array<Entry, 8> entries_{};
  std::size_t used_ = 0;
};

// Takes the message frame at f out of the message chain: its neighbours
// (message frames) are linked to each other, or the chain's ends in header
// move. False when the frame or a neighbour is damaged.
bool UnlinkMessage(FrameEdits& edits, std::uint32_t f, SquishBaseHeader& header) {
  SquishFrameHeader* frame = edits.MessageAt(f);
  if (frame == nullptr) {
    return false;
  }
  const std::uint32_t prev = frame->prevFrame;
  const std::uint32_t next = frame->nextFrame;
  if (prev == f || next == f || (prev != 0 && prev == next)) {
    return false;
  }
  if (prev != 0) {
    SquishFrameHeader* before = edits.MessageAt(prev);
    if (before == nullptr) {
      return false;
    }
    before->nextFrame = next;
  } else {
    header.beginFrame = next;
  }
  if (next != 0) {
    SquishFrameHeader* after = edits.MessageAt(next);
    if (after == nullptr) {
      return false;
    }
    after->prevFrame = prev;
  } else {
    header.lastFrame = prev;
  }
  return true;
}

// Marks the frame at f free and links it into the free chain: at its head
// when the chain is empty or f lies before its first frame, otherwise at its
// tail. False when the frame or a chain end is damaged, or f is already an
// end of the chain.
bool LinkFree(FrameEdits& edits, std::uint32_t f, SquishBaseHeader& header) {
  SquishFrameHeader* frame = edits.At(f);
  if (frame == nullptr || f == header.freeFrame || f == header.lastFreeFrame) {
    return false;
  }
  if (header.freeFrame == 0) {
    frame->prevFrame = 0;
    frame->nextFrame = 0;
    header.freeFrame = f;
    header.lastFreeFrame = f;
  } else if (f < header.freeFrame) {
    SquishFrameHeader* head = edits.At(header.freeFrame);
    if (head == nullptr) {
      return false;
    }
    head->prevFrame = f;
    frame->prevFrame = 0;
    frame->nextFrame = header.freeFrame;
    header.freeFrame = f;
  } else {
    SquishFrameHeader* tail = edits.At(header.lastFreeFrame);
    if (tail == nullptr) {
      return false;
    }
    tail->nextFrame = f;
    frame->prevFrame = header.lastFreeFrame;
    frame->nextFrame = 0;
    header.lastFreeFrame = f;
  }
  frame->frameType = kSquishFreeFrame;
  return true;
}

// How often a read starts again when the files changed while it read, and
// how long it lets the writer go on before the next try.
constexpr int kReadTries = 5;
constexpr auto kRereadPause = std::chrono::milliseconds(10);

// How long a writer that found another program's write in progress waits
// before it looks again.
constexpr auto kInProgressRetry = std::chrono::milliseconds(20);

// Cuts stream back to size after a failed append; errors are ignored.
void CutBack(Stream& stream, std::int64_t size) {
  stream.Reset();
  stream.Seek(static_cast<std::int32_t>(size));
  stream.Truncate();
  stream.Reset();
}

}  // namespace

// One change of the base's files. It reattaches both files, so that they
// show what is on disk, takes the base lock, and reads the base header and
// count as they are under it; ok() is true when all of that worked and the
// base is sound enough to change. While the files show another program's
// write in progress (WriteInProgress), it lets the lock go and asks again,
// within the same lockWaitMs. The lock is released, after both files are
// flushed, when the object goes away.
class SquishBase::Change {
 public:
  explicit Change(SquishBase& base) : base_(base) { ok_ = Begin(); }
  ~Change() {
    base_.stream->Flush();
    base_.indexStream->Flush();
    base_.lock_.Release();
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  // True when it failed because the lock could not be had, or another
  // program's write was still in progress when the wait ended.
  [[nodiscard]] bool lockRefused() const { return lockRefused_; }

 private:
  bool Begin() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(base_.lockWaitMs);
    base_.writeInProgress_ = false;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (!Attach(static_cast<std::int32_t>(std::max<std::int64_t>(left, 0)))) {
        return false;
      }
      if (!Sound()) {
        return false;
      }
      if (!base_.WriteInProgress()) {
        return true;
      }
      base_.lock_.Release();
      if (Clock::now() >= deadline) {
        base_.writeInProgress_ = true;
        lockRefused_ = true;
        return false;
      }
      std::this_thread::sleep_for(kInProgressRetry);
    }
  }

  // Reattaches both files (the lock stays with the process only while no
  // descriptor of the file is closed, so the old ones go first) and takes
  // the lock, waiting up to waitMs.
  bool Attach(std::int32_t waitMs) {
    std::unique_ptr<FileStream> data = Reattached(*base_.DataFile());
    std::unique_ptr<FileStream> index = Reattached(*base_.indexStream);
    if (data == nullptr || index == nullptr) {
      return false;
    }
    base_.stream = std::move(data);
    base_.indexStream = std::move(index);
    if (!base_.lock_.Acquire(base_.DataFile()->fd(), waitMs)) {
      lockRefused_ = true;
      return false;
    }
    // The sizes as they are under the lock: another program may have
    // grown the files since they were reattached.
    return base_.DataFile()->Reload() && base_.indexStream->Reload();
  }

  // Reads the base header under the lock; true when it agrees with the
  // index: num msg counted records, and spare records behind them only.
  bool Sound() {
    std::array<std::byte, SquishBaseHeader::kSize> raw{};
    base_.stream->Seek(0);
    base_.stream->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
    if (!base_.stream->ok()) {
      return false;
    }
    base_.baseHeader.Decode(raw.data());
    base_.Recount();
    const SquishBaseHeader& h = base_.baseHeader;
    const std::int64_t indexSize = base_.indexStream->GetSize();
    const std::int64_t records = indexSize / kIndexRecordSize;
    return h.length == SquishBaseHeader::kSize && h.frameHeaderSize == SquishFrameHeader::kSize &&
           indexSize % kIndexRecordSize == 0 && h.numMsg <= records && OnlySparesBehind(records) &&
           (h.freeFrame == 0) == (h.lastFreeFrame == 0);
  }

  // True when the index records behind the num msg counted ones, up to
  // records, are all spares.
  bool OnlySparesBehind(std::int64_t records) {
    SquishIndexRecord record;
    for (std::int64_t n = std::int64_t{base_.baseHeader.numMsg} + 1; n <= records; ++n) {
      if (!base_.ReadIndexRecord(static_cast<std::int32_t>(n), record) || !record.IsSpare()) {
        return false;
      }
    }
    return true;
  }

  SquishBase& base_;
  bool ok_ = false;
  bool lockRefused_ = false;
};

SquishBase::SquishBase() {
  ApplyHeaderDefaults();
}

SquishBase::~SquishBase() {
  EndBatch();
  lock_.Release();
  indexStream.reset();
}

std::string SquishBase::ChangeMark() {
  if (!name) return {};
  std::string mark;
  for (const std::string& path : {DataPath(*name), IndexPath(*name)}) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    mark += std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
            std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ino) + ' ';
  }
  return mark;
}

std::string SquishBase::DataPath(std::string_view stem) {
  return std::string(stem) + ".sqd";
}

std::string SquishBase::IndexPath(std::string_view stem) {
  return std::string(stem) + ".sqi";
}

void SquishBase::ApplyHeaderDefaults() {
  baseHeader.length = SquishBaseHeader::kSize;
  if (baseHeader.nextUid == 0) {
    baseHeader.nextUid = 2;
  }
  baseHeader.frameHeaderSize = SquishFrameHeader::kSize;
  if (baseHeader.endFrame == 0) {
    baseHeader.endFrame = SquishBaseHeader::kSize;
  }
  frameHeader.id = kSquishFrameId;
}

FileStream* SquishBase::DataFile() const {
  return dynamic_cast<FileStream*>(stream.get());
}

void SquishBase::CloseFiles() {
  lock_.Release();
  stream.reset();
  indexStream.reset();
}

std::uint8_t SquishBase::Fail() {
  CloseFiles();
  state = kBaseFailed;
  count = 0;
  return kStatusFailed;
}

void SquishBase::Recount() {
  const std::int64_t records =
      indexStream != nullptr ? indexStream->GetSize() / kIndexRecordSize : 0;
  count =
      static_cast<std::int32_t>(std::min<std::int64_t>({baseHeader.numMsg, records, kMaxFileSize}));
}

void SquishBase::ClearError() {
  MsgBase::ClearError();
  if (indexStream != nullptr) {
    indexStream->Reset();
  }
}

bool SquishBase::WriteInProgress() {
  SquishIndexRecord last;
  return count > 0 && ReadIndexRecord(count, last) && last.frameOffset == 0;
}

bool SquishBase::Writable() const {
  return !readOnly && state == kBaseOpen && DataFile() != nullptr && indexStream != nullptr;
}

bool SquishBase::Exists(std::string_view path) const {
  return PathPresent(DataPath(path)) || PathPresent(IndexPath(path));
}

void SquishBase::WriteBaseHeader(const SquishBaseHeader& header) {
  std::array<std::byte, SquishBaseHeader::kSize> raw{};
  header.Encode(raw.data());
  stream->Seek(0);
  stream->Write(raw.data(), static_cast<std::int32_t>(raw.size()));
}

void SquishBase::TransferHeader(MsgRecord* record, bool toRecord) {
  MsgBase::TransferHeader(record, toRecord);
  if (record == nullptr) {
    return;
  }
  MsgRecord& r = *record;
  SquishMessageHeader& h = messageHeader;
  if (toRecord) {
    r.fromName = SquishMessageHeader::FieldText(h.from);
    r.toName = SquishMessageHeader::FieldText(h.to);
    r.subject = SquishMessageHeader::FieldText(h.subject);
    r.dateText = SquishMessageHeader::FieldText(h.dateText);
    r.origZone = h.origin.zone;
    r.origNet = h.origin.net;
    r.origNode = h.origin.node;
    r.origPoint = h.origin.point;
    r.destZone = h.dest.zone;
    r.destNet = h.dest.net;
    r.destNode = h.dest.node;
    r.destPoint = h.dest.point;
    r.attr = h.attributes;
    r.dateWritten = SwapDateHalves(h.dateWritten);
    r.dateArrived = SwapDateHalves(h.dateArrived);
    r.utcOffset = h.utcOffset;
    r.replyTo = h.replyTo;
    r.replies = h.replies;
    r.uniqueId = indexRecord.umsgid;
    r.timesRead = (h.attributes & kSquishAttrRead) != 0 ? 1 : 0;
  } else {
    SquishMessageHeader::SetFieldText(h.from, r.fromName.view());
    SquishMessageHeader::SetFieldText(h.to, r.toName.view());
    SquishMessageHeader::SetFieldText(h.subject, r.subject.view());
    SquishMessageHeader::SetFieldText(h.dateText, r.dateText.view());
    h.origin = {StoredAddressWord(r.origZone), StoredAddressWord(r.origNet),
                StoredAddressWord(r.origNode), StoredAddressWord(r.origPoint)};
    h.dest = {StoredAddressWord(r.destZone), StoredAddressWord(r.destNet),
              StoredAddressWord(r.destNode), StoredAddressWord(r.destPoint)};
    h.attributes = r.timesRead != 0 ? r.attr | kSquishAttrRead : r.attr & ~kSquishAttrRead;
    h.dateWritten = SwapDateHalves(r.dateWritten);
    h.dateArrived = SwapDateHalves(r.dateArrived);
    h.utcOffset = r.utcOffset;
    h.replyTo = r.replyTo;
    h.replies = r.replies;
    h.umsgid = r.uniqueId;
  }
}

bool SquishBase::ReadIndexRecord(std::int32_t n, SquishIndexRecord& record) {
  if (indexStream == nullptr || n < 1 ||
      std::int64_t{n} * kIndexRecordSize > indexStream->GetSize()) {
    return false;
  }
  std::array<std::byte, SquishIndexRecord::kSize> raw{};
  indexStream->Seek((n - 1) * kIndexRecordSize);
  indexStream->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  if (!indexStream->ok()) {
    indexStream->Reset();
    return false;
  }
  record.Decode(raw.data());
  return true;
}

SquishBase::FrameRead SquishBase::LoadFrame(std::int32_t n) {
  if (stream == nullptr || !ReadIndexRecord(n, indexRecord)) {
    return FrameRead::kNoFrame;
  }
  Stream& data = *stream;
  const std::int64_t size = data.GetSize();
  const std::int64_t at = indexRecord.frameOffset;
  if (at < kFirstFrame || at > size) {
    return FrameRead::kNoFrame;
  }
  if (at + kFrameHead > size) {
    return FrameRead::kRefused;
  }
  std::array<std::byte, kFrameHead> raw{};
  data.Seek(static_cast<std::int32_t>(at));
  data.Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  if (!data.ok()) {
    data.Reset();
    return FrameRead::kRefused;
  }
  frameHeader.Decode(raw.data());
  if (frameHeader.id != kSquishFrameId) {
    return FrameRead::kRefused;
  }
  const std::int64_t msgLength = frameHeader.msgLength;
  if (msgLength < kMessageHeaderSize || msgLength > frameHeader.frameLength ||
      frameHeader.clen > msgLength - kMessageHeaderSize ||
      at + kFrameHeaderSize + msgLength > size) {
    return FrameRead::kRefused;
  }
  messageHeader.Decode(raw.data() + SquishFrameHeader::kSize);
  // Two bytes in front of the control information for TextBehindKludge.
  const std::int64_t length = msgLength - kMessageHeaderSize;
  body_.resize(static_cast<std::size_t>(length) + kSpare);
  data.Read(body_.data() + kSpare, static_cast<std::int32_t>(length));
  if (!data.ok()) {
    data.Reset();
    return FrameRead::kRefused;
  }
  return FrameRead::kOk;
}

std::string_view SquishBase::ControlBytes() const {
  // The control information ends at its first NUL; some writers close it
  // with one, others count none in clen.
  const std::string_view control(body_.data() + kSpare, frameHeader.clen);
  return control.substr(0, control.find('\0'));
}

std::string_view SquishBase::TextBehindKludge() {
  const std::size_t at = frameHeader.clen;  // the two bytes in front of the text
  const std::size_t size = body_.size() - kSpare - at;
  const char first = size > 0 ? body_[at + kSpare] : '\0';
  body_[at] = '\x01';
  // A line end that pairs with no first byte of the text.
  body_[at + 1] = first == '\n' ? '\n' : '\r';
  return {body_.data() + at, size + kSpare};
}

void SquishBase::ParseFrameText(MsgRecord& record) {
  if ((readFields & kReadText) == 0) return;
  const std::int32_t kludges = record.kludges->count();
  ParseText(record, TextBehindKludge(), readFields);
  if (record.kludges->count() > kludges) {
    const std::unique_ptr<KludgePair> stand = record.kludges->Extract(kludges);
  }
}

bool SquishBase::Observe(Observed& now) const {
  const FileStream* data = DataFile();
  if (data == nullptr || data->fd() < 0) {
    return false;
  }
  struct stat st {};
  if (fstat(data->fd(), &st) != 0) {
    return false;
  }
  now.dataSize = st.st_size;
  std::size_t done = 0;
  while (done < now.header.size()) {
    const ssize_t got = pread(data->fd(), now.header.data() + done, now.header.size() - done,
                              static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  now.indexSize = -1;
  if (indexStream != nullptr) {
    if (fstat(indexStream->fd(), &st) != 0) {
      return false;
    }
    now.indexSize = st.st_size;
  }
  return true;
}

void SquishBase::FitReadBuffers() {
  const std::int32_t size = readRuns() ? kReadRunBlock : FileStream::kBufferSize;
  for (FileStream* file : {DataFile(), indexStream.get()}) {
    if (file != nullptr && file->bufferSize() != size) {
      file->SetBufferSize(size);
    }
  }
}

std::uint64_t SquishBase::FileReads() const {
  const FileStream* data = DataFile();
  return (data != nullptr ? data->fileReads() : 0) +
         (indexStream != nullptr ? indexStream->fileReads() : 0);
}

bool SquishBase::LoadForReading(MsgRecord* record, std::int32_t n) {
  if (state != kBaseOpen || record == nullptr || !IsValidIndex(n)) {
    return false;
  }
  FitReadBuffers();
  // The files as the last steady read left them stand for the files before
  // this read: when they changed since, the observation after the read
  // differs and the read is made again at once with a fresh one. With
  // readRuns, a read that took every byte from the buffers, filled while
  // the files last showed the same within kReadRunFreshMs, needs no look.
  std::optional<Observed> carried = std::exchange(lastSteady_, std::nullopt);
  const bool fresh =
      readRuns() && carried.has_value() &&
      std::chrono::steady_clock::now() - steadyAt_ < std::chrono::milliseconds(kReadRunFreshMs);
  const auto outcome = [record](FrameRead read) {
    if (read == FrameRead::kRefused) {
      record->lastOp = kLastOpNone;
    }
    return read == FrameRead::kOk;
  };
  for (int tries = 0; tries < kReadTries; ++tries) {
    const bool fromCarried = carried.has_value();
    Observed before;
    if (fromCarried) {
      before = *carried;
      carried.reset();
    } else if (!Observe(before)) {
      return false;
    }
    if (before != seen_) {
      // The files changed since the last read: what the streams hold of
      // them is dropped.
      const bool reloaded =
          DataFile()->Reload() && (indexStream == nullptr || indexStream->Reload());
      ClearError();
      if (!reloaded) {
        return false;
      }
      seen_ = before;
    }
    const std::uint64_t reads = FileReads();
    const FrameRead read = LoadFrame(n);
    if (fresh && fromCarried && FileReads() == reads) {
      lastSteady_ = before;
      return outcome(read);
    }
    Observed after;
    if (!Observe(after)) {
      return false;
    }
    if (after == before) {
      lastSteady_ = after;
      steadyAt_ = std::chrono::steady_clock::now();
      return outcome(read);
    }
    // Another program wrote meanwhile: what was read may be half of it.
    seen_ = {};
    if (fromCarried) {
      --tries;
      continue;
    }
    std::this_thread::sleep_for(kRereadPause);
  }
  return false;
}

std::uint8_t SquishBase::ReadMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::ReadMsg(record, n);
  WriteBatch();
  if (!LoadForReading(record, n)) {
    return kStatusFailed;
  }
  record->Reset();
  TransferHeader(record, true);
  TakeControlLines(ControlBytes(), *record);
  ParseFrameText(*record);
  record->text->Reset();
  SyncFlags(*record, true);
  CompleteHeader(*record);
  record->echomail = ShowsEchomail(*record);
  record->lastOp = kLastOpRead;
  return kStatusOk;
}

std::uint8_t SquishBase::ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin) {
  MsgBase::ReadMsg(record, n);
  WriteBatch();
  origin.Clear();
  if (!LoadForReading(record, n)) {
    return kStatusFailed;
  }
  origin = FindOriginText(TextBehindKludge());
  CutOriginAddress(origin);
  return kStatusOk;
}

void SquishBase::NumberAppended(SquishBaseHeader& header, SquishIndexRecord& entry) {
  entry.umsgid = header.nextUid;
  header.highWater = messageHeader.umsgid;
  ++header.nextUid;
  ++header.numMsg;
  ++header.highMsg;
  // The message header carries the umsgid too, so that a repair that finds
  // the frame without its index entry gives it back the same number.
  messageHeader.umsgid = entry.umsgid;
}

std::uint8_t SquishBase::WriteMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::WriteMsg(record, n);
  WriteBatch();
  if (!Writable() || record == nullptr) {
    return kStatusFailed;
  }
  SyncFlags(*record, false);
  TransferHeader(record, false);
  // The frame's bytes: the two headers are filled in once the links are
  // known.
  frameOut_.assign(static_cast<std::size_t>(kFrameHead), '\0');
  AppendControlInfo(*record, frameOut_);
  const std::size_t clen = frameOut_.size() - static_cast<std::size_t>(kFrameHead);
  AppendMessageText(*record, frameOut_);
  const auto frameSize = static_cast<std::int64_t>(frameOut_.size());

  const Change change(*this);
  if (!change.ok()) {
    return kStatusFailed;
  }
  const std::int64_t dataSize = stream->GetSize();
  // A new frame goes behind everything the data file holds.
  const std::int64_t at = dataSize;
  if (at + frameSize > kMaxFileSize) {
    return kStatusFailed;
  }
  const auto newFrame = static_cast<std::uint32_t>(at);
  const bool replaced = IsValidIndex(n);
  if (!replaced) {
    n = count + 1;
  }
  SquishBaseHeader header = baseHeader;
  FrameEdits edits(*stream, dataSize);
  SquishIndexRecord old;
  SquishIndexRecord prev;
  SquishIndexRecord next;
  if (replaced && (!ReadIndexRecord(n, old) || !UnlinkMessage(edits, old.frameOffset, header) ||
                   !LinkFree(edits, old.frameOffset, header))) {
    return kStatusFailed;
  }
  if (n > 1) {
    SquishFrameHeader* before =
        ReadIndexRecord(n - 1, prev) ? edits.MessageAt(prev.frameOffset) : nullptr;
    if (before == nullptr) {
      return kStatusFailed;
    }
    before->nextFrame = newFrame;
  }
  const bool hasNext = replaced && n < count;
  if (hasNext) {
    SquishFrameHeader* after =
        ReadIndexRecord(n + 1, next) ? edits.MessageAt(next.frameOffset) : nullptr;
    if (after == nullptr) {
      return kStatusFailed;
    }
    after->prevFrame = newFrame;
  }

  SquishFrameHeader frame;
  frame.id = kSquishFrameId;
  frame.nextFrame = hasNext ? next.frameOffset : 0;
  frame.prevFrame = n > 1 ? prev.frameOffset : 0;
  frame.msgLength = static_cast<std::uint32_t>(frameSize - kFrameHeaderSize);
  frame.frameLength = frame.msgLength;
  frame.clen = static_cast<std::uint32_t>(clen);
  frame.frameType = kSquishMessageFrame;
  frame.reserved = 0;

  SquishIndexRecord entry;
  entry.frameOffset = newFrame;
  entry.hash = SquishHash(GetToName(*record));
  if (replaced) {
    entry.umsgid = n == count ? old.umsgid : prev.umsgid + 1;
    messageHeader.umsgid = entry.umsgid;
  } else {
    NumberAppended(header, entry);
  }
  if (!replaced || n == count) {
    header.lastFrame = newFrame;
  }
  if (n == 1) {
    header.beginFrame = newFrame;
  }
  header.endFrame = static_cast<std::uint32_t>(at + frameSize);

  // 1. The new frame, whole, behind everything else.
  std::array<std::byte, kFrameHead> head{};
  frame.Encode(head.data());
  messageHeader.Encode(head.data() + SquishFrameHeader::kSize);
  std::memcpy(frameOut_.data(), head.data(), head.size());
  stream->Seek(static_cast<std::int32_t>(at));
  stream->Write(frameOut_.data(), static_cast<std::int32_t>(frameSize));
  stream->Flush();
  if (!stream->ok()) {
    CutBack(*stream, dataSize);
    return kStatusFailed;
  }
  // 2. Its index record: in place of the replaced one, or appended.
  std::array<std::byte, SquishIndexRecord::kSize> raw{};
  entry.Encode(raw.data());
  const std::int32_t indexAt = (n - 1) * kIndexRecordSize;
  indexStream->Seek(indexAt);
  indexStream->Write(raw.data(), kIndexRecordSize);
  indexStream->Flush();
  if (!indexStream->ok()) {
    if (replaced) {
      old.Encode(raw.data());
      indexStream->Reset();
      indexStream->Seek(indexAt);
      indexStream->Write(raw.data(), kIndexRecordSize);
      indexStream->Flush();
    } else {
      CutBack(*indexStream, indexAt);
    }
    CutBack(*stream, dataSize);
    return kStatusFailed;
  }
  // 3. The links to it and the base header.
  edits.WriteBack();
  WriteBaseHeader(header);
  stream->Flush();
  if (!stream->ok()) {
    return kStatusFailed;
  }
  baseHeader = header;
  frameHeader = frame;
  indexRecord = entry;
  if (!replaced) {
    ++count;
  }
  lastWritten = n;
  record->lastOp = kLastOpWritten;
  return kStatusOk;
}

void SquishBase::BeginBatch() {
  batch_.open = true;
}

std::uint8_t SquishBase::EndBatch() {
  batchLost = 0;
  batch_.open = false;
  return WriteBatch();
}

bool SquishBase::HoldBatch() {
  batch_.hold = std::make_unique<Change>(*this);
  if (!batch_.hold->ok()) {
    batch_.hold.reset();
    return false;
  }
  batch_.dataSize = stream->GetSize();
  batch_.baseHeader = baseHeader;
  batch_.count = count;
  batch_.before = 0;
  if (count > 0) {
    // The new frames are chained behind the frame of the last message.
    SquishIndexRecord last;
    FrameEdits edits(*stream, batch_.dataSize);
    const SquishFrameHeader* frame =
        ReadIndexRecord(count, last) ? edits.MessageAt(last.frameOffset) : nullptr;
    if (frame == nullptr) {
      batch_.hold.reset();
      return false;
    }
    batch_.before = last.frameOffset;
    batch_.beforeFrame = *frame;
  }
  batch_.since = std::chrono::steady_clock::now();
  batch_.frames.clear();
  batch_.index.clear();
  batch_.messages = 0;
  return true;
}

std::uint8_t SquishBase::AppendMsg(MsgRecord* record) {
  if (!batch_.open) {
    return MsgBase::AppendMsg(record);
  }
  MsgBase::WriteMsg(record, 0);
  batchLost = 0;
  if (!Writable() || record == nullptr) {
    return kStatusFailed;
  }
  if (!batch_.hold && !HoldBatch()) {
    return kStatusFailed;
  }
  SyncFlags(*record, false);
  TransferHeader(record, false);
  std::string& frames = batch_.frames;
  const std::size_t from = frames.size();
  frames.append(static_cast<std::size_t>(kFrameHead), '\0');
  AppendControlInfo(*record, frames);
  const std::size_t clen = frames.size() - from - static_cast<std::size_t>(kFrameHead);
  AppendMessageText(*record, frames);
  const auto frameSize = static_cast<std::int64_t>(frames.size() - from);
  const std::int64_t at = batch_.dataSize + static_cast<std::int64_t>(from);
  if (at + frameSize > kMaxFileSize) {
    frames.resize(from);
    return kStatusFailed;
  }
  const auto newFrame = static_cast<std::uint32_t>(at);
  const std::int32_t n = count + 1;

  SquishFrameHeader frame;
  frame.id = kSquishFrameId;
  frame.nextFrame = 0;
  frame.msgLength = static_cast<std::uint32_t>(frameSize - kFrameHeaderSize);
  frame.frameLength = frame.msgLength;
  frame.clen = static_cast<std::uint32_t>(clen);
  frame.frameType = kSquishMessageFrame;
  frame.reserved = 0;
  std::array<std::byte, kFrameHead> head{};
  if (batch_.messages > 0) {
    frame.prevFrame =
        static_cast<std::uint32_t>(batch_.dataSize + static_cast<std::int64_t>(batch_.lastAt));
    batch_.lastFrame.nextFrame = newFrame;
    batch_.lastFrame.Encode(head.data());
    std::memcpy(frames.data() + batch_.lastAt, head.data(), SquishFrameHeader::kSize);
  } else {
    frame.prevFrame = batch_.before;
    batch_.beforeFrame.nextFrame = newFrame;
  }

  // Unique numbers and the base header's fields as WriteMsg sets them for
  // an appended message.
  SquishBaseHeader& header = baseHeader;
  SquishIndexRecord entry;
  entry.frameOffset = newFrame;
  entry.hash = SquishHash(GetToName(*record));
  NumberAppended(header, entry);
  header.lastFrame = newFrame;
  if (n == 1) {
    header.beginFrame = newFrame;
  }
  header.endFrame = static_cast<std::uint32_t>(at + frameSize);

  frame.Encode(head.data());
  messageHeader.Encode(head.data() + SquishFrameHeader::kSize);
  std::memcpy(frames.data() + from, head.data(), head.size());
  std::array<std::byte, SquishIndexRecord::kSize> raw{};
  entry.Encode(raw.data());
  batch_.index.append(reinterpret_cast<const char*>(raw.data()), raw.size());
  batch_.lastAt = from;
  batch_.lastFrame = frame;
  ++batch_.messages;

  frameHeader = frame;
  indexRecord = entry;
  count = n;
  lastWritten = n;
  record->lastOp = kLastOpWritten;
  const auto held = static_cast<std::int64_t>(frames.size() + batch_.index.size());
  if (batch_.messages >= kBatchMessages || held >= kBatchBytes ||
      std::chrono::steady_clock::now() - batch_.since >= std::chrono::milliseconds(kBatchHoldMs)) {
    return WriteBatch(1);
  }
  return kStatusOk;
}

std::uint8_t SquishBase::WriteBatch(std::int32_t pending) {
  if (!batch_.hold) {
    return kStatusOk;
  }
  std::uint8_t status = kStatusOk;
  if (batch_.messages > 0) {
    const std::int64_t indexAt = std::int64_t{batch_.count} * kIndexRecordSize;
    // 1. The new frames, whole, behind everything else.
    stream->Seek(static_cast<std::int32_t>(batch_.dataSize));
    stream->Write(batch_.frames.data(), static_cast<std::int32_t>(batch_.frames.size()));
    stream->Flush();
    bool written = stream->ok();
    // 2. Their index records, over the spares and behind.
    if (written) {
      indexStream->Seek(static_cast<std::int32_t>(indexAt));
      indexStream->Write(batch_.index.data(), static_cast<std::int32_t>(batch_.index.size()));
      indexStream->Flush();
      written = indexStream->ok();
      if (!written) {
        CutBack(*indexStream, indexAt);
      }
    }
    if (written) {
      // 3. The link to the first of them and the base header.
      if (batch_.before != 0) {
        std::array<std::byte, SquishFrameHeader::kSize> raw{};
        batch_.beforeFrame.Encode(raw.data());
        stream->Seek(static_cast<std::int32_t>(batch_.before));
        stream->Write(raw.data(), static_cast<std::int32_t>(raw.size()));
      }
      WriteBaseHeader(baseHeader);
      stream->Flush();
      if (!stream->ok()) {
        ClearError();
        status = kStatusFailed;
      }
    } else {
      CutBack(*stream, batch_.dataSize);
      ClearError();
      baseHeader = batch_.baseHeader;
      count = batch_.count;
      lastWritten = 0;
      batchLost = batch_.messages - pending;
      status = kStatusFailed;
    }
  }
  batch_.frames.clear();
  batch_.index.clear();
  batch_.messages = 0;
  batch_.hold.reset();
  return status;
}

std::uint8_t SquishBase::DeleteMsg(std::int32_t n) {
  MsgBase::DeleteMsg(n);
  WriteBatch();
  if (!Writable() || !IsValidIndex(n)) {
    return kStatusFailed;
  }
  const Change change(*this);
  if (!change.ok() || !IsValidIndex(n)) {
    return kStatusFailed;
  }
  SquishBaseHeader header = baseHeader;
  FrameEdits edits(*stream, stream->GetSize());
  SquishIndexRecord entry;
  if (!ReadIndexRecord(n, entry) || !UnlinkMessage(edits, entry.frameOffset, header) ||
      !LinkFree(edits, entry.frameOffset, header)) {
    return kStatusFailed;
  }
  --header.numMsg;
  if (header.highMsg > 0) {
    --header.highMsg;
  }
  // The index record goes first: when it cannot be removed, no frame has
  // changed. Spare records behind the counted ones go with it.
  const std::int32_t counted = count * kIndexRecordSize;
  if (indexStream->GetSize() > counted) {
    indexStream->Seek(counted);
    indexStream->Truncate();
  }
  if (!indexStream->ok() ||
      CutRange(indexStream.get(), (n - 1) * kIndexRecordSize, n * kIndexRecordSize)) {
    return kStatusFailed;
  }
  indexStream->Flush();
  if (!indexStream->ok()) {
    return kStatusFailed;
  }
  edits.WriteBack();
  WriteBaseHeader(header);
  stream->Flush();
  if (!stream->ok()) {
    return kStatusFailed;
  }
  baseHeader = header;
  indexRecord = entry;
  frameHeader = *edits.At(entry.frameOffset);
  --count;
  return kStatusOk;
}

DeleteOutcome SquishBase::DeleteMsgs(const std::vector<std::int32_t>& numbers,
                                     const std::function<bool(std::int32_t)>& confirm,
                                     std::int32_t& deleted) {
  deleted = 0;
  WriteBatch();
  if (!Writable()) {
    return DeleteOutcome::kFailed;
  }
  const std::vector<std::int32_t> order = DescendingUnique(numbers);
  if (order.empty()) {
    return DeleteOutcome::kDone;
  }
  const Change change(*this);
  if (!change.ok()) {
    return change.lockRefused() && LockedElsewhere() ? DeleteOutcome::kLocked
                                                     : DeleteOutcome::kFailed;
  }
  if (order.front() > count || order.back() < 1) {
    return DeleteOutcome::kFailed;
  }
  SquishDeletion run(DataFile()->fd(), stream->GetSize(), indexStream->fd(), count, baseHeader);
  if (!run.Start()) {
    return DeleteOutcome::kFailed;
  }
  run.Reserve(order.size());
  DeleteOutcome outcome = DeleteOutcome::kDone;
  for (const std::int32_t n : order) {
    if (!run.Check(n)) {
      outcome = DeleteOutcome::kFailed;
      break;
    }
    if (confirm && !confirm(n)) {
      outcome = DeleteOutcome::kStopped;
      break;
    }
    run.Plan(n);
  }
  if (run.planned() == 0) {
    return outcome;
  }
  // The run writes through the descriptors: the streams forget what they
  // hold of the files once it is done.
  const auto reload = [&] {
    DataFile()->Reload();
    indexStream->Reload();
    ClearError();
  };
  const bool indexWritten = run.WriteIndex();
  reload();
  if (!indexWritten) {
    Recount();
    return DeleteOutcome::kFailed;
  }
  deleted = run.planned();
  const bool framesWritten = run.WriteFrames();
  reload();
  if (framesWritten) {
    WriteBaseHeader(run.header());
    stream->Flush();
  }
  if (!framesWritten || !stream->ok()) {
    // The messages are out of the index; numMsg, which no longer agrees
    // with it, keeps writers off the base until it is repaired.
    ClearError();
    Recount();
    return DeleteOutcome::kFailed;
  }
  baseHeader = run.header();
  indexRecord = run.lowestRecord();
  frameHeader = run.LowestFrame();
  count -= deleted;
  return outcome;
}

}  // namespace quib
