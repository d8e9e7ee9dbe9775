// The two byte blocks of a Squish message frame behind its message header,
// taken apart into a record and built from one:
//
//   control information   kludge lines, each starting with 0x01, with no line
//                         ends between them, closed by one NUL:
//                         ^AINTL ^ATOPT ^AFMPT ^AMSGID: ^AREPLY: ^AFLAGS ^APID:
//                         ^AVia ^ARecd ^AForwarded and any other kludge
//   message text          the body, then the tear line, origin line, SEEN-BY
//                         lines, ^APATH lines and trace lines, each ended by
//                         CR, closed by one NUL
//
// Reading takes the control information into the record first; the text is
// then parsed by the shared text reader, so a kludge that the text itself
// carries replaces the value taken from the control information.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_TEXT_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"

namespace quib {

// Reads the kludge line of control that starts at pos into line and returns
// the position of the next one. The line runs up to the next 0x01 (which is
// consumed, and a second 0x01 right behind it as well) or the end; a line
// that is not empty gets 0x01 in front and is cut to 255 bytes. So control
// information that starts with 0x01 gives an empty first line, then one
// line per kludge with its leading 0x01. pos at or behind the end gives an
// empty line and control.size().
std::size_t ReadControlLine(std::string_view control, std::size_t pos, String255& line);

// Takes every line of control (the control information without its closing
// NUL) into record, the first matching keyword of each line deciding, in
// either letter case:
//   ^AINTL  intl            ^ATOPT  destPoint (decimal, 0 when not a number)
//   ^AFMPT  origPoint       ^AMSGID: msgId    ^AREPLY: replyId
//   ^AFLAGS flagsText       ^APID:  pid       ^ATID:  tid
//   ^AVia ^ARecd ^AForwarded   a pair appended to traceLines
//   any other ^A line          a pair (0x01, the rest) appended to kludges
// Values are cut to their field's bound.
void TakeControlLines(std::string_view control, MsgRecord& record);

// Appends record's control information to out: for netmail (not IsEchomail)
// ^AFMPT, ^ATOPT and ^AINTL when set; ^AMSGID:, ^AREPLY:, ^AFLAGS, ^APID:
// and ^ATID: when not empty; every pair of kludges; then the closing NUL.
void AppendControlInfo(const MsgRecord& record, std::string& out);

// Appends record's message text to out: the whole body (its stream's error
// status cleared), then "--- " tear line, " * Origin: " origin "(" origin
// address ")" (when origin is not empty or echomail), SEEN-BY: lines, ^APATH:
// lines and the trace lines, each cut to 255 bytes and ended by CR; then the
// closing NUL.
void AppendMessageText(MsgRecord& record, std::string& out);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_TEXT_H_
