// What the upkeep commands (purge, link, dupes) know of one message: the
// facts they decide on, taken from a record read through MsgBase. Each is
// worked out on its own, so that a command computes only what it needs and
// keeps only small numbers of each message: its dates, a guard bit and
// 64-bit hashes of its keys and bytes.
#ifndef KIP_TOOLS_QUIB_UPKEEP_SCAN_H_
#define KIP_TOOLS_QUIB_UPKEEP_SCAN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/msg_record.h"
#include "tools/quib/charset.h"

namespace quib::cli {

// Seconds since 1970 (local time, as the library counts) of the date the
// message was written (its packed date, else its date text) and of the
// date it arrived; 0 when the message carries no such date.
std::int32_t WrittenSeconds(const MsgRecord& record);
std::int32_t ArrivedSeconds(const MsgRecord& record);

// Local and not yet sent, or locked (the FLAGS word Lok, the JAM locked
// bit): upkeep never deletes it.
bool Guarded(const MsgRecord& record);

// A hash of the names, subject, date text and text alone: the same for a
// message and a copy of it in any base.
std::uint64_t ContentHash(const MsgRecord& record);

// A hash of the header (names, subject, date text, attributes, addresses,
// unique number) and the whole text, without the MSGID (which a reader may
// make up afresh): two reads of one message give the same. contentHash is
// ContentHash(record), for a caller that has it already.
std::uint64_t Fingerprint(const MsgRecord& record, std::uint64_t contentHash);
std::uint64_t Fingerprint(const MsgRecord& record);

// "FROM -> TO: SUBJECT" in UTF-8.
std::string Summary(const MsgRecord& record, Utf8Decoder& decoder);

// A MSGID or REPLY value compared loosely: ASCII letters in lower case,
// blanks around and between the words reduced to one, and a "@domain" behind
// the address dropped, so that "2:5020/1@fidonet ABCD" and "2:5020/1 abcd"
// match. Empty stays empty.
std::string MsgIdKey(std::string_view value);

// A subject without its leading reply marks ("Re:", "RE:", "Re^2:",
// "Re[2]:", any number of them, blanks between), blanks reduced to one and
// ASCII letters in lower case.
std::string SubjectKey(std::string_view subject);

// A 64-bit hash of a key (MsgIdKey, SubjectKey), which the commands keep
// and compare in place of the key itself.
std::uint64_t KeyHash(std::string_view key);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_UPKEEP_SCAN_H_
