// A message record as one line of JSON, for list --json and show --json,
// written straight into an output buffer.
//
// Strings are written as they are but for what JSON must escape: '"' and
// '\' behind a backslash, BS TAB LF FF CR as \b \t \n \f \r, every other
// byte below 0x20 as \u00XX (lower-case hex). Bytes that are no well-formed
// UTF-8 become U+FFFD: a byte that can start no sequence gives one and is
// dropped; a sequence cut short by a byte that cannot continue it, or by
// the end of the string, gives one for the bytes it had, and that byte is
// looked at again.
#ifndef KIP_TOOLS_QUIB_MESSAGE_JSON_H_
#define KIP_TOOLS_QUIB_MESSAGE_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/msg_record.h"
#include "tools/quib/message_view.h"

namespace quib::cli {

// Appends list --json's object for message n and a '\n' to out: number,
// deleted (false), date, written (the date written in ISO 8601,
// "2012-04-20T00:02:42", with "+03:00" behind it when a TZUTC kludge gives
// the offset; null without a date), from, to, subject, area, origAddress,
// destAddress, flags (words), attr, size (bytes of the body). Texts in
// UTF-8.
void AppendListJson(std::string& out, std::int32_t n, const MsgRecord& record,
                    const RecordText& text);
// Appends the object of a position without a readable message and a '\n':
// number and deleted (true).
void AppendDeletedJson(std::string& out, std::int32_t n);

// Appends show --json's object for message n and a '\n' to out: every field
// of the record under its own name, with written and arrived (dateWritten
// and dateArrived in ISO 8601 as in list --json; arrived without an offset)
// behind the raw fields and origin without blanks at its ends (msgId and
// intl empty when the read made them up, see hadMsgId and hadIntl; address
// words of kUnsetAddress as null; orig and dest as objects of zone, net,
// node, point, domain), flags (words), kludges (the lines without their ^A),
// traceLines (objects of kind and value), seenBy and path (address texts),
// charset, text (the body in UTF-8) and textBase64 (the body's bytes as
// stored).
void AppendShowJson(std::string& out, std::int32_t n, const MsgRecord& record,
                    const RecordText& text);

// Appends bytes to out as a JSON string, quotes included, escaped as the
// top of this file says.
void AppendJsonString(std::string& out, std::string_view bytes);

// Appends the bytes of data in base64 (RFC 4648, with padding) to out.
void AppendBase64(std::string& out, std::string_view data);
// The bytes of data in base64.
std::string Base64(std::string_view data);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_MESSAGE_JSON_H_
