// A message record as one JSON object, for list --json and show --json.
#ifndef KIP_TOOLS_QUIB_MESSAGE_JSON_H_
#define KIP_TOOLS_QUIB_MESSAGE_JSON_H_

#include <cstdint>
#include <nlohmann/json.hpp>

#include "msgbase/msg_record.h"
#include "tools/quib/message_view.h"

namespace quib::cli {

// list --json's object for message n: number, date, written (the date
// written in ISO 8601, "2012-04-20T00:02:42", with "+03:00" behind it when
// a TZUTC kludge gives the offset; null without a date), from, to, subject,
// area, origAddress, destAddress, flags (words), attr, size (bytes of the
// body), deleted (false). Texts in UTF-8.
nlohmann::ordered_json ListJson(std::int32_t n, const MsgRecord& record, const RecordText& text);
// The object of a position without a readable message: number and
// deleted (true).
nlohmann::ordered_json DeletedJson(std::int32_t n);

// show --json's object for message n: every field of the record under its
// own name, with written and arrived (dateWritten and dateArrived in ISO
// 8601 as in list --json; arrived without an offset) behind the raw fields
// and origin without blanks at its ends (msgId and intl empty when the read made them up, see
// hadMsgId and hadIntl; address words of kUnsetAddress as null; orig and dest as objects of zone,
// net, node, point, domain), flags (words), kludges (the lines without their ^A), traceLines
// (objects of kind and value), seenBy and path (address texts), charset, text (the body in UTF-8)
// and textBase64 (the body's bytes as stored).
nlohmann::ordered_json ShowJson(std::int32_t n, const MsgRecord& record, const RecordText& text);

// The bytes of data in base64 (RFC 4648, with padding).
std::string Base64(std::string_view data);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_MESSAGE_JSON_H_
