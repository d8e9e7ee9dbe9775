// JAM subfields and message text as a MsgRecord sees them: what each
// subfield read from a message header gives the record, and the subfields
// and text a record is written as.
//
//   id          reading puts the data into          writing takes it from
//   0           origin address (ParseOrigAddr)      the origin address, always
//   1           destination address (ParseDestAddr) the destination address, always
//   2 3         fromName toName                     fromName toName, when not empty
//   4 5         msgId replyId                       msgId replyId, when not empty
//   6 7         subject pid                         subject pid, when not empty
//   8           a ^AVia trace line (see below)      never
//   9 10 12 13  subject, when attr has file attached   9: subject, when attr has
//                                                      file attached
//   11          subject, when attr has file request    subject, when attr has
//                                                      file request
//   1000 2000   a kludge line (see below)           2000: "TID: " + tid, when not
//                                                   empty, every trace line,
//                                                   then every other kludge
//                                                   line but TZUTC
//   2001 2002   seenBy path (ReadNetNodes)          one per SEEN-BY / PATH line
//   2003        words added to flagsText            flagsText, when not empty
//   2004        a kludge "TZUTC: " + data           the value of a TZUTC kludge,
//                                                   in its place among them
//   any other   ignored                             never
//
// Subfields are matched on their low id alone and written with high id 0.
// The data of a subfield is one short string: only data of 0 to 255 bytes is
// ever handled.
#ifndef KIP_MSGBASE_FORMATS_JAM_JAM_SUBFIELDS_H_
#define KIP_MSGBASE_FORMATS_JAM_JAM_SUBFIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"

namespace quib {

// Suffix that a trace subfield's line gets, naming where it was read.
inline constexpr std::string_view kJamTraceSuffix = " from jam area by Quib";

// Handles the data (at most 255 bytes) of one subfield read from a message
// header, by its low id, into record. The record's attr must already hold
// the header's attribute bits (subfields 9 to 13 depend on them).
//
// Kludge lines (ids 1000 and 2000): 0x01 + data, when it begins, in any
// letter case, with INTL, TOPT or FMPT and a blank, is dropped (the address
// subfields carry those); with "TID: " the rest becomes tid; with Via, Recd
// or Forwarded and a blank it becomes a traceLines pair named 0x01 + that
// keyword; any other becomes a kludges pair named 0x01 with the data as its
// value.
//
// An origin address (id 0) never replaces a MSGID that the record already
// carries (from the text or an earlier subfield 4); the serial that the
// origin-address setter makes up is kept only when there is none.
// Without kReadAddressLists in fields, SEEN-BY and PATH subfields are
// passed over.
void TakeJamSubfield(std::uint16_t loId, std::string_view data, MsgRecord& record,
                     std::uint32_t fields = kReadAll);

// The value of the ^AVia line that a trace subfield's data becomes: a "."
// is put before the 9th character (appended when the data is shorter), then
// " @" and the first 15 characters are appended, the first 15 characters
// removed and kJamTraceSuffix appended, each step cut to 255 characters. A
// 14-digit time stamp, a blank and an address become a blank, the address,
// " @" and the time stamp with a dot behind its date.
String255 JamTraceValue(std::string_view data);

// Appends the encoded subfields of record to out, in the order 0, 1, 2, 3,
// 4, 5, 6, 7, 11, 9, the kludge lines (2000 and 2004), 2003, 2001, 2002. Each subfield's
// data is a short string: at most 255 bytes.
void AppendJamSubfields(const MsgRecord& record, std::string& out);

// Appends the text file bytes of record to out: the whole body, then
// "--- " + tearLine when tearLine is not empty, then " * Origin: " + origin +
// "(" + the origin address + ")" when origin is not empty or echomail, each of
// these two lines cut to 255 characters and ended by CR.
void AppendJamText(const MsgRecord& record, std::string& out);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_JAM_JAM_SUBFIELDS_H_
