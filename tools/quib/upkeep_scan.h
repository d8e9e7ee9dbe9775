// What the upkeep commands (purge, link, dupes) know of one message: the
// facts they decide on, taken from a record read through MsgBase.
#ifndef KIP_TOOLS_QUIB_UPKEEP_SCAN_H_
#define KIP_TOOLS_QUIB_UPKEEP_SCAN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/msg_record.h"
#include "tools/quib/charset.h"

namespace quib::cli {

struct MessageFacts {
  std::int32_t number = 0;
  // Seconds since 1970 (local time, as the library counts); 0 when the
  // message carries no such date.
  std::int64_t written = 0;
  std::int64_t arrived = 0;
  // Local and not yet sent, or locked (the FLAGS word Lok, the JAM locked
  // bit): upkeep never deletes it.
  bool guarded = false;
  // MsgIdKey of the message's own MSGID and of its REPLY; empty when it
  // has none (a MSGID that the read made up counts as none).
  std::string msgId;
  std::string replyId;
  // SubjectKey of the subject.
  std::string subject;
  // A hash of the header (names, subject, date text, attributes,
  // addresses, unique number) and the whole text, without the MSGID (which
  // a reader may make up afresh): two reads of one message give the same.
  std::uint64_t fingerprint = 0;
  // A hash of the names, subject, date text and text alone: the same for a
  // message and a copy of it in any base.
  std::uint64_t contentHash = 0;
  // "FROM -> TO: SUBJECT" in UTF-8.
  std::string summary;
};

// The facts of record, read as message n.
MessageFacts FactsOf(std::int32_t n, const MsgRecord& record, Utf8Decoder& decoder);

// A MSGID or REPLY value compared loosely: ASCII letters in lower case,
// blanks around and between the words reduced to one, and a "@domain" behind
// the address dropped, so that "2:5020/1@fidonet ABCD" and "2:5020/1 abcd"
// match. Empty stays empty.
std::string MsgIdKey(std::string_view value);

// A subject without its leading reply marks ("Re:", "RE:", "Re^2:",
// "Re[2]:", any number of them, blanks between), blanks reduced to one and
// ASCII letters in lower case.
std::string SubjectKey(std::string_view subject);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_UPKEEP_SCAN_H_
