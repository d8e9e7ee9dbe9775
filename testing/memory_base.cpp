/*
 * Holds a message base in memory on top of the shared text reader and writer; each message is a
 * stored header plus a byte range in one MemoryStream that only grows. Open and Create both go
 * through Start, which runs the common MsgBase preparation and replaces the stream and message
 * list. They then apply the Behaviour switches before setting the state to open. WriteMsg copies
 * the record's header into current_ and appends the text. ReadMsg copies a stored header through
 * current_ into the record and parses its range. The call counters let tests see which opening
 * path ran.
 */
#include "testing/memory_base.h"

#include <memory>

namespace quib::testing {

MemoryBase::~MemoryBase() {
  if (destroyed_ != nullptr) {
    *destroyed_ = true;
  }
}

std::uint8_t MemoryBase::Start(std::string_view path, std::uint16_t shareMode) {
  // The base-class Open is called for its shared preparation. Its result is not checked here;
  // success is judged by the recorded name afterwards.
  MsgBase::Open(path, shareMode);
  // The common part records the name only when the directory check passed.
  if (name == nullptr || *name != path) {
    return kStatusFailed;
  }
  // Each start makes a fresh stream and an empty list, so reopening discards every earlier message
  // and byte.
  stream = std::make_unique<MemoryStream>();
  messages_.clear();
  return kStatusOk;
}

std::uint8_t MemoryBase::Open(std::string_view path, std::uint16_t shareMode) {
  ++openCalls;
  if (Start(path, shareMode) != kStatusOk || !behaviour_.exists) {
    return kStatusFailed;
  }
  // The state stays as Start left it, so ReadMsg and WriteMsg fail their state check even though
  // Open reported success.
  if (behaviour_.openLeavesClosed) {
    return kStatusOk;
  }
  state = kBaseOpen;
  return kStatusOk;
}

std::uint8_t MemoryBase::Create(std::string_view path, std::uint16_t shareMode) {
  ++createCalls;
  if (Start(path, shareMode) != kStatusOk || behaviour_.createFails) {
    return kStatusFailed;
  }
  state = kBaseOpen;
  return kStatusOk;
}

void MemoryBase::TransferHeader(MsgRecord* record, bool toRecord) {
  if (record == nullptr) {
    return;
  }
  // One field list serves both directions, so a field added here is copied both ways. The zones
  // and points are not in the list and never pass through the stored header.
  MsgHeader& from = toRecord ? current_ : *record;
  MsgHeader& to = toRecord ? *record : current_;
  to.fromName = from.fromName;
  to.toName = from.toName;
  to.subject = from.subject;
  to.dateText = from.dateText;
  to.attr = from.attr;
  to.cost = from.cost;
  to.origNet = from.origNet;
  to.origNode = from.origNode;
  to.destNet = from.destNet;
  to.destNode = from.destNode;
  to.area = from.area;
}

std::uint8_t MemoryBase::ReadMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::ReadMsg(record, n);
  if (state != kBaseOpen || record == nullptr || !IsValidIndex(n)) {
    return kStatusFailed;
  }
  // n is 1-based, so message 1 is messages_[0].
  const Message& message = messages_[static_cast<std::size_t>(n - 1)];
  record->Reset();
  current_ = message.header;
  TransferHeader(record, true);
  ReadText(record, message.start, message.stop);
  record->lastOp = kLastOpRead;
  return kStatusOk;
}

std::uint8_t MemoryBase::WriteMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::WriteMsg(record, n);
  if (state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  TransferHeader(record, false);
  Message message;
  message.header = current_;
  // Seeking to the end first keeps texts back to back. A replaced message gets a new range, and
  // its old bytes stay in the stream.
  stream->Seek(stream->GetSize());
  message.start = stream->GetPos();
  WriteText(record, message.start);
  message.stop = stream->GetPos();
  // Only the append path changes count. With two messages, n = 2 replaces the second, while n = 0
  // or n = 5 adds a third.
  if (IsValidIndex(n)) {
    messages_[static_cast<std::size_t>(n - 1)] = message;
  } else {
    messages_.push_back(message);
    count = static_cast<std::int32_t>(messages_.size());
  }
  record->lastOp = kLastOpWritten;
  return kStatusOk;
}

std::uint8_t MemoryBase::DeleteMsg(std::int32_t n) {
  MsgBase::DeleteMsg(n);
  if (!IsValidIndex(n)) {
    return kStatusFailed;
  }
  // Only the entry goes; its text bytes stay in the stream, so the remaining ranges still point at
  // the right bytes.
  messages_.erase(messages_.begin() + (n - 1));
  count = static_cast<std::int32_t>(messages_.size());
  return kStatusOk;
}

std::string_view MemoryBase::bytes() const {
  // The view is empty when no start has made a stream or the stream is not a MemoryStream.
  const auto* memory = dynamic_cast<const MemoryStream*>(stream.get());
  return memory != nullptr ? memory->view() : std::string_view();
}

std::string_view MemoryBase::MessageText(std::int32_t n) const {
  // n is checked against the vector itself, so 0, negative or too-large numbers give an empty
  // view.
  if (n < 1 || n > static_cast<std::int32_t>(messages_.size())) {
    return {};
  }
  const Message& message = messages_[static_cast<std::size_t>(n - 1)];
  return bytes().substr(static_cast<std::size_t>(message.start),
                        static_cast<std::size_t>(message.stop - message.start));
}

}  // namespace quib::testing
