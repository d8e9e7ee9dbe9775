// MsgDirBase: the reply link fields of the stored message headers.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "msgbase/formats/msgdir/msgdir_base.h"

namespace quib {
namespace {

// Offsets of the two 16-bit little-endian reply words in a stored message header.
constexpr off_t kReplyToAt = 184;
constexpr off_t kNextReplyAt = 188;

// An open message file, closed when the object goes away.
class MessageFile {
 public:
  explicit MessageFile(const std::string& path) {
    do {
      // Retries while a signal interrupts the open; a failure leaves fd_ negative, which ok()
      // reports.
      fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~MessageFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  MessageFile(const MessageFile&) = delete;
  MessageFile& operator=(const MessageFile&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }

  // The 16-bit word at offset; none when the file is shorter.
  std::optional<std::uint16_t> Word(off_t offset) const {
    std::array<unsigned char, 2> raw{};
    if (::pread(fd_, raw.data(), raw.size(), offset) != static_cast<ssize_t>(raw.size())) {
      return std::nullopt;
    }
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(raw[0] | (raw[1] << 8U));
  }
  bool PutWord(off_t offset, std::uint16_t value) const {
    const std::array<unsigned char, 2> raw = {static_cast<unsigned char>(value & 0xFFU),
                                              static_cast<unsigned char>(value >> 8U)};
    return ::pwrite(fd_, raw.data(), raw.size(), offset) == static_cast<ssize_t>(raw.size());
  }

 private:
  int fd_ = -1;
};

std::uint16_t StoredNumber(std::int32_t n) {
  // A number outside 1..65535 does not fit the 16-bit field and is stored as 0; for example 70000
  // becomes 0.
  return n >= 1 && n <= 0xFFFF ? static_cast<std::uint16_t>(n) : 0;
}

}  // namespace

LinkOutcome MsgDirBase::WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed) {
  changed = 0;
  if (readOnly || state != kBaseOpen) {
    return LinkOutcome::kFailed;
  }
  // A table sized for a different message count is not applied, and nothing is written.
  if (links.size() != count) {
    return LinkOutcome::kChanged;
  }
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::optional<std::string> path = FindMsgFile(n);
    // A number without a file is a gap in the numbering and is skipped.
    if (!path) {
      continue;
    }
    const MessageFile file(*path);
    if (!file.ok()) {
      return LinkOutcome::kFailed;
    }
    const std::optional<std::uint16_t> oldReplyTo = file.Word(kReplyToAt);
    const std::optional<std::uint16_t> oldNextReply = file.Word(kNextReplyAt);
    if (!oldReplyTo || !oldNextReply) {
      continue;  // shorter than a header: no message to link
    }
    // kKeepLink leaves the stored word as it is; any other value goes through StoredNumber.
    const std::uint16_t replyTo =
        links.replyTo(n) == kKeepLink ? *oldReplyTo : StoredNumber(links.replyTo(n));
    const std::uint16_t nextReply =
        links.firstReply(n) == kKeepLink ? *oldNextReply : StoredNumber(links.firstReply(n));
    if (*oldReplyTo == replyTo && *oldNextReply == nextReply) {
      continue;
    }
    // Only a word that differs is written, so changed counts files actually touched; a failed
    // write returns at once, and files handled before it keep their new words.
    if ((*oldReplyTo != replyTo && !file.PutWord(kReplyToAt, replyTo)) ||
        (*oldNextReply != nextReply && !file.PutWord(kNextReplyAt, nextReply))) {
      return LinkOutcome::kFailed;
    }
    ++changed;
  }
  return LinkOutcome::kDone;
}

}  // namespace quib
