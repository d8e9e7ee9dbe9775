// Completion of a record's header after a read.
//
// The formats carry different parts of a message's addressing and dating:
// a packet header has net and node but no zone, point or domain; the INTL,
// FMPT, TOPT, MSGID and REPLY kludges carry the rest; JAM and Squish headers
// have packed dates where a packet has date text. CompleteHeader runs at the
// end of every ReadMsg, after ReadText and SyncFlags, and makes the record
// whole from what it holds.
#ifndef KIP_MSGBASE_TEXT_HEADER_COMPLETION_H_
#define KIP_MSGBASE_TEXT_HEADER_COMPLETION_H_

#include <cstdint>
#include <string_view>

#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/text/datetime.h"

namespace quib {

// The zone an address gets when no source names one.
inline constexpr std::uint16_t kDefaultZone = 2;

// Fills the unset address words of the record from INTL, MSGID, the origin
// line's parenthesised address and REPLY (the domains from a MSGID or REPLY
// whose address is zone:net/node[.point]@domain, never from another form); cuts that address off
// origin (keeping the blank before it, or leaving a single blank); fills each side from the other
// and defaults the zones to 2; creates msgId and intl when the message has none; and makes dateText
// and dateWritten agree (parsing dateText when dateWritten is 0, else writing dateText from
// dateWritten). Touches neither text nor the lists.
void CompleteHeader(MsgRecord& record);

// True when a message read from a base that stores no area tag shows that it
// is echomail: it has SEEN-BY lines with an address (seenByAddresses, or
// entries in seenBy) and carried no INTL (run after CompleteHeader, which
// sets hadIntl).
bool ShowsEchomail(const MsgRecord& record);

// Cuts the last parenthesised part (the sender's address) off an origin
// text as CompleteHeader does, keeping the blank before it; an origin left
// empty becomes a single blank. An origin without '(' stays as it is.
void CutOriginAddress(String255& origin);

// A fresh MSGID serial: eight lowercase hexadecimal digits made from the
// clock and a pseudo-random number.
ShortString<8> MsgIdSerial();

// Parses date text in the FTS-0001 ("05 Mar 99  14:02:33"), SEAdog
// ("Fri  5 Mar 99 14:02") or numeric ("05-03-99 14:02:33") layout. Two-digit
// years below 80 are taken as 20xx, others below 1900 as 19xx; a month name
// that is not known gives month 0. A text that yields nothing usable gives
// the current local date and time.
DateTime ParseDateText(std::string_view text);

}  // namespace quib

#endif  // KIP_MSGBASE_TEXT_HEADER_COMPLETION_H_
