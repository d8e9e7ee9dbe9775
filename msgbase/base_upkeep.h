// What upkeep tools change in a base beyond single messages: the reply links
// between messages (MsgBase::WriteReplyLinks), many deletions as one change
// (MsgBase::DeleteMsgs), and whether another program holds the base's
// writer lock (MsgBase::LockedElsewhere). Only the format
// knows where its links are stored and what they count in, so every format
// that keeps links implements WriteReplyLinks for its own base class; tools
// compute the links by message number and never look inside a format.
//
// Links by message number (1 to count; 0 is none; ReplyLinkTable), as a
// format stores them:
//
//   format             replyTo    firstReply        nextReply     the replies
//   JAM                replyTo    reply1st          replyNext     -
//   Squish             replyTo    replies[0]        -             replies 1-9
//   message directory  replyTo    nextReply         -             -
//
// JAM keeps message numbers counted from the base header's baseMsgNum,
// Squish keeps unique message numbers (umsgids) and a message directory keeps
// 16-bit file numbers; the format converts.
#ifndef KIP_MSGBASE_BASE_UPKEEP_H_
#define KIP_MSGBASE_BASE_UPKEEP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib {

// The reply links of the messages 1 to size() of a base, by message number;
// 0 is none. Three numbers a message: the message it answers (replyTo),
// the first message that answers it (firstReply) and the next message that
// answers the same one (nextReply), so that the replies of n are
// firstReply(n), then nextReply of that, and so on: a format that stores
// a list of replies (Squish) walks them with Replies(n), one that stores the
// first only takes firstReply(n).
// A link value that WriteReplyLinks leaves as the base holds it. For a
// firstReply of kKeepLink a format that stores a list of replies keeps the
// whole list.
inline constexpr std::int32_t kKeepLink = -1;

class ReplyLinkTable {
 public:
  // The replies of one message in their order, for a range for loop. The
  // walk ends at a 0, at a number out of range, or after size() steps, so a
  // chain that loops cannot hold it up.
  class ReplyRange {
   public:
    class Iterator {
     public:
      using value_type = std::int32_t;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const ReplyLinkTable* table, std::int32_t at)
          : table_(table), at_(at), left_(table->size()) {}
      std::int32_t operator*() const { return at_; }
      Iterator& operator++() {
        at_ = --left_ > 0 ? table_->nextReply(at_) : 0;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

     private:
      const ReplyLinkTable* table_ = nullptr;
      std::int32_t at_ = 0;
      std::int32_t left_ = 0;
    };
    ReplyRange(const ReplyLinkTable* table, std::int32_t first) : table_(table), first_(first) {}
    [[nodiscard]] Iterator begin() const { return {table_, first_}; }
    [[nodiscard]] static Iterator end() { return {}; }

   private:
    const ReplyLinkTable* table_;
    std::int32_t first_;
  };

  ReplyLinkTable() = default;
  // count messages (none when count is below 1), none linked.
  explicit ReplyLinkTable(std::int32_t count);
  // count messages, every link fill: kKeepLink makes a table that changes
  // only the links set afterwards.
  ReplyLinkTable(std::int32_t count, std::int32_t fill);

  [[nodiscard]] std::int32_t size() const { return static_cast<std::int32_t>(replyTo_.size()); }
  // The links of message n; 0 when n is not 1 to size().
  [[nodiscard]] std::int32_t replyTo(std::int32_t n) const { return At(replyTo_, n); }
  [[nodiscard]] std::int32_t firstReply(std::int32_t n) const { return At(firstReply_, n); }
  [[nodiscard]] std::int32_t nextReply(std::int32_t n) const { return At(nextReply_, n); }
  // The replies of message n: firstReply(n), then each one's nextReply.
  [[nodiscard]] ReplyRange Replies(std::int32_t n) const { return {this, firstReply(n)}; }

  // Set one link of message n; a number out of range is ignored.
  void SetReplyTo(std::int32_t n, std::int32_t parent) { Put(replyTo_, n, parent); }
  void SetFirstReply(std::int32_t n, std::int32_t reply) { Put(firstReply_, n, reply); }
  void SetNextReply(std::int32_t n, std::int32_t reply) { Put(nextReply_, n, reply); }
  // Makes firstReply and nextReply of every message follow replyTo: the
  // replies of each message are the messages whose replyTo names it, in
  // number order (a message that names itself is not its own reply). What
  // they held before is dropped.
  void ChainRepliesByNumber();

  friend bool operator==(const ReplyLinkTable&, const ReplyLinkTable&) = default;

 private:
  [[nodiscard]] static std::int32_t At(const std::vector<std::int32_t>& v, std::int32_t n) {
    return n >= 1 && static_cast<std::size_t>(n) <= v.size() ? v[static_cast<std::size_t>(n - 1)]
                                                             : 0;
  }
  static void Put(std::vector<std::int32_t>& v, std::int32_t n, std::int32_t value) {
    if (n >= 1 && static_cast<std::size_t>(n) <= v.size())
      v[static_cast<std::size_t>(n - 1)] = value;
  }

  std::vector<std::int32_t> replyTo_;
  std::vector<std::int32_t> firstReply_;
  std::vector<std::int32_t> nextReply_;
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
