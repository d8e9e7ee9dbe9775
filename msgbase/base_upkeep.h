// What upkeep tools change in a base beyond single messages: the reply links
// between messages (MsgBase::WriteReplyLinks), many deletions as one change
// (MsgBase::DeleteMsgs), and whether another program holds the base's
// writer lock (MsgBase::LockedElsewhere). Only the format
// knows where its links are stored and what they count in, so every format
// that keeps links implements WriteReplyLinks for its own base class; tools
// compute the links by message number and never look inside a format.
//
// Links by message number (1 to count; 0 is none), as a format stores them:
//
//   format             replyTo    first reply       next reply    replies 1-9
//   JAM                replyTo    reply1st          replyNext     -
//   Squish             replyTo    replies[0]        -             replies
//   message directory  replyTo    nextReply         -             -
//
// JAM keeps message numbers counted from the base header's baseMsgNum,
// Squish keeps unique message numbers (umsgids) and a message directory keeps
// 16-bit file numbers; the format converts.
#ifndef KIP_MSGBASE_BASE_UPKEEP_H_
#define KIP_MSGBASE_BASE_UPKEEP_H_

#include <cstdint>
#include <vector>

namespace quib {

// The reply links of one message, by message number; 0 is none.
struct ReplyLinks {
  std::int32_t replyTo = 0;           // the message this one answers
  std::vector<std::int32_t> replies;  // the messages that answer it, in order
  std::int32_t nextReply = 0;         // the next message that answers replyTo

  friend bool operator==(const ReplyLinks&, const ReplyLinks&) = default;
};

// How WriteReplyLinks ended.
enum class LinkOutcome : std::uint8_t {
  kDone,         // every link field holds its new value
  kUnsupported,  // the format keeps no reply links; nothing written
  kLocked,       // another program held the writer lock; nothing written
  kChanged,      // the base no longer has the messages the links were made for
  kFailed,       // the base is read-only or not open, damaged where a link
                 // goes, or a write failed (fields written before stay)
};

// numbers sorted from the highest down, each once: the order in which
// DeleteMsgs deletes.
std::vector<std::int32_t> DescendingUnique(const std::vector<std::int32_t>& numbers);

// How DeleteMsgs ended.
enum class DeleteOutcome : std::uint8_t {
  kDone,     // every message named is deleted
  kLocked,   // another program held the writer lock; nothing deleted
  kStopped,  // confirm refused a message: those before it are deleted, it
             // and the rest are not
  kFailed,   // the base is read-only or not open, a number names no message,
             // or a write failed (the messages counted as deleted are)
};

}  // namespace quib

#endif  // KIP_MSGBASE_BASE_UPKEEP_H_
