// SquishBase: the reply link fields of the message headers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {

// True only while a data file is open and either a write of this base is in progress or another
// process holds a lock on that file's descriptor; WriteReplyLinks uses it to tell a busy base
// (kLocked) from a plain failure.
bool SquishBase::LockedElsewhere() {
  return DataFile() != nullptr && (writeInProgress_ || LockedByOtherProcess(DataFile()->fd()));
}

// Rewrites the replyTo and replies umsgid fields of every message header from links, which names
// messages by number; changed counts the headers actually rewritten. Batched writes go out first,
// then the lock is taken and both files are reloaded, so the message count is checked as it stands
// under the lock.
LinkOutcome SquishBase::WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed) {
  changed = 0;
  WriteBatch();
  if (!Writable()) {
    return LinkOutcome::kFailed;
  }
  if (!lock_.Acquire(DataFile()->fd(), lockWaitMs)) {
    return LockedElsewhere() ? LinkOutcome::kLocked : LinkOutcome::kFailed;
  }
  // Both files are flushed and the lock let go however this ends.
  struct Unlock {
    SquishBase& base;
    ~Unlock() {
      base.stream->Flush();
      base.indexStream->Flush();
      base.ClearError();
      base.lock_.Release();
    }
  } unlock{*this};

  // Under the lock, the files as they are now.
  std::array<std::byte, SquishBaseHeader::kSize> rawBase{};
  if (!DataFile()->Reload() || !indexStream->Reload()) {
    return LinkOutcome::kFailed;
  }
  stream->Seek(0);
  stream->Read(rawBase.data(), static_cast<std::int32_t>(rawBase.size()));
  if (!stream->ok()) {
    return LinkOutcome::kFailed;
  }
  baseHeader.Decode(rawBase.data());
  Recount();
  // links was made for another message count, so its numbers may now name other messages; nothing
  // is written.
  if (links.size() != count) {
    return LinkOutcome::kChanged;
  }
  // The links name messages by their umsgids: those of all messages (4
  // bytes each), read once in index order; the frame offsets are read again
  // message by message below.
  std::vector<std::uint32_t> uids(static_cast<std::size_t>(count));
  SquishIndexRecord record;
  for (std::int32_t n = 1; n <= count; ++n) {
    if (!ReadIndexRecord(n, record)) {
      return LinkOutcome::kFailed;
    }
    uids[static_cast<std::size_t>(n - 1)] = record.umsgid;
  }
  // Message number to umsgid; any number outside 1..count, such as 0, gives umsgid 0.
  const auto uid = [&](std::int32_t n) -> std::uint32_t {
    return n >= 1 && n <= count ? uids[static_cast<std::size_t>(n - 1)] : 0;
  };

  constexpr std::size_t kHead = SquishFrameHeader::kSize + SquishMessageHeader::kSize;
  const std::int64_t size = stream->GetSize();
  for (std::int32_t n = 1; n <= count; ++n) {
    if (!ReadIndexRecord(n, record)) {
      return LinkOutcome::kFailed;
    }
    const std::int64_t at = record.frameOffset;
    // The frame header and message header must both lie after the base header and end inside the
    // data file.
    if (at < static_cast<std::int64_t>(SquishBaseHeader::kSize) ||
        at + static_cast<std::int64_t>(kHead) > size) {
      return LinkOutcome::kFailed;
    }
    std::array<std::byte, kHead> raw{};
    stream->Seek(static_cast<std::int32_t>(at));
    stream->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
    if (!stream->ok()) {
      return LinkOutcome::kFailed;
    }
    SquishFrameHeader frame;
    frame.Decode(raw.data());
    if (frame.id != kSquishFrameId || frame.frameType != kSquishMessageFrame ||
        frame.msgLength < SquishMessageHeader::kSize) {
      return LinkOutcome::kFailed;
    }
    SquishMessageHeader header;
    header.Decode(raw.data() + SquishFrameHeader::kSize);
    // kKeepLink keeps the stored value; any other number is turned into that message's umsgid,
    // e.g. 3 writes the umsgid of message 3.
    const std::uint32_t replyTo =
        links.replyTo(n) == kKeepLink ? header.replyTo : uid(links.replyTo(n));
    // The first nine replies; the header has no room for more.
    std::array<std::uint32_t, SquishMessageHeader::kReplyCount> replies{};
    if (links.firstReply(n) == kKeepLink) {
      replies = header.replies;
    } else {
      // Replies past the ninth are dropped, a kKeepLink entry becomes 0, and unused slots stay 0.
      std::size_t i = 0;
      for (const std::int32_t reply : links.Replies(n)) {
        if (i == replies.size()) break;
        replies[i++] = reply == kKeepLink ? 0 : uid(reply);
      }
    }
    // An unchanged header is not written, so changed counts only real rewrites.
    if (header.replyTo == replyTo && header.replies == replies) {
      continue;
    }
    header.replyTo = replyTo;
    header.replies = replies;
    std::array<std::byte, SquishMessageHeader::kSize> out{};
    header.Encode(out.data());
    // Only the message header is written back, just past the frame header; the frame header and
    // the text are left as they were.
    stream->Seek(
        static_cast<std::int32_t>(at + static_cast<std::int64_t>(SquishFrameHeader::kSize)));
    stream->Write(out.data(), static_cast<std::int32_t>(out.size()));
    stream->Flush();
    if (!stream->ok()) {
      return LinkOutcome::kFailed;
    }
    ++changed;
  }
  return LinkOutcome::kDone;
}

}  // namespace quib
