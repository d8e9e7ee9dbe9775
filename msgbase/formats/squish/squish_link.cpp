// SquishBase: the reply link fields of the message headers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/writer_lock.h"

namespace quib {

bool SquishBase::LockedElsewhere() {
  return DataFile() != nullptr && LockedByOtherProcess(DataFile()->fd());
}

LinkOutcome SquishBase::WriteReplyLinks(const std::vector<ReplyLinks>& links,
                                        std::int32_t& changed) {
  changed = 0;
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
  if (links.size() != static_cast<std::size_t>(count)) {
    return LinkOutcome::kChanged;
  }
  std::vector<SquishIndexRecord> index(links.size());
  for (std::int32_t n = 1; n <= count; ++n) {
    if (!ReadIndexRecord(n, index[static_cast<std::size_t>(n - 1)])) {
      return LinkOutcome::kFailed;
    }
  }
  const auto uid = [&](std::int32_t n) -> std::uint32_t {
    return n >= 1 && n <= count ? index[static_cast<std::size_t>(n - 1)].umsgid : 0;
  };

  constexpr std::size_t kHead = SquishFrameHeader::kSize + SquishMessageHeader::kSize;
  const std::int64_t size = stream->GetSize();
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::int64_t at = index[static_cast<std::size_t>(n - 1)].frameOffset;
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
    const ReplyLinks& want = links[static_cast<std::size_t>(n - 1)];
    const std::uint32_t replyTo = uid(want.replyTo);
    std::array<std::uint32_t, SquishMessageHeader::kReplyCount> replies{};
    for (std::size_t i = 0; i < replies.size() && i < want.replies.size(); ++i) {
      replies[i] = uid(want.replies[i]);
    }
    if (header.replyTo == replyTo && header.replies == replies) {
      continue;
    }
    header.replyTo = replyTo;
    header.replies = replies;
    std::array<std::byte, SquishMessageHeader::kSize> out{};
    header.Encode(out.data());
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
