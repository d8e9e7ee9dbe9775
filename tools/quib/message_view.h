// A message record as quib prints it: its texts in UTF-8, the one-line
// summary of list and the full view of show.
#ifndef KIP_TOOLS_QUIB_MESSAGE_VIEW_H_
#define KIP_TOOLS_QUIB_MESSAGE_VIEW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msg_record.h"
#include "tools/quib/charset.h"

namespace quib::cli {

// The texts of one record decoded from its code page (CharsetOf) to UTF-8.
// Borrows the decoder and the record for its lifetime.
class RecordText {
 public:
  RecordText(Utf8Decoder& decoder, const MsgRecord& record, std::string_view fallback)
      : decoder_(&decoder), charset_(CharsetOf(record, fallback)) {}

  [[nodiscard]] std::string_view charset() const { return charset_; }
  // bytes, which belong to the record, in UTF-8.
  [[nodiscard]] std::string operator()(std::string_view bytes) const {
    return decoder_->Decode(bytes, charset_);
  }
  // bytes in UTF-8 without a copy where it can: bytes themselves when they
  // are plain ASCII, else their decoding, held in scratch.
  [[nodiscard]] std::string_view Utf8(std::string_view bytes, std::string& scratch) const {
    if (IsAscii(bytes)) return bytes;
    decoder_->DecodeTo(bytes, charset_, scratch);
    return scratch;
  }

 private:
  Utf8Decoder* decoder_;
  std::string_view charset_;
};

// zone:net/node[.point]: an unset zone (kUnsetAddress) is left out with its
// colon, a point of 0 or unset with its dot; an unset net or node is "?".
std::string AddressText(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                        std::uint16_t point);
std::string OrigAddress(const MsgRecord& record);
std::string DestAddress(const MsgRecord& record);

// The FLAGS words (flags.h) of the switches that are on, in switch order,
// without their blanks.
std::vector<std::string_view> FlagWords(const MsgRecord& record);

// The message's date: its date text, else its written date in the same
// form, else empty.
std::string DateOf(const MsgRecord& record);

// Clears the MSGID and INTL that a read made up for a message without them
// (hadMsgId, hadIntl false): they are not part of the message, and a copy
// must not store them.
void ForgetMadeUpKludges(MsgRecord& record);

// True when the record is a deleted message (the deleted attribute bit).
bool IsDeleted(const MsgRecord& record);

// Appends list's line for message n (ending in '\n') to line:
//   N  DATE  FROM  TO  SUBJECT  FLAGS  SIZE
// N right-aligned in 6 columns; DATE 19 columns; FROM and TO 20 and
// SUBJECT 30 characters, cut or padded with blanks; FLAGS the flag words
// joined by ',' or "-"; SIZE the bytes of the body.
void AppendListLine(std::string& line, std::int32_t n, MsgRecord& record, const RecordText& text);
// "FROM -> TO: SUBJECT" in UTF-8: the message named in the lines of delete,
// purge and dupes.
std::string Summary(const MsgRecord& record, const RecordText& text);
// list's line for a position without a readable message: N and "(deleted)".
std::string DeletedListLine(std::int32_t n);

// show's view of message n of count: a header block (Message, Area when
// set, From, To, Subject, Date, Flags when any, Charset), a blank line,
// then the message text as it is stored: kludge lines with '@' for their
// ^A, the body, tear and origin lines, SEEN-BY and PATH lines and the trace
// lines, each line ending in '\n'. A MSGID or INTL that the read made up
// is cleared from the record (ForgetMadeUpKludges) and not shown. Uses the
// record's body stream.
std::string ShowText(std::int32_t n, std::int32_t count, MsgRecord& record, const RecordText& text);

// utf8 made safe for a terminal: every control character but TAB and the
// line end '\n' shown in caret form (ESC as ^[, BEL as ^G, DEL as ^?), and
// each C1 control (U+0080 to U+009F) as <U+0080> to <U+009F>, so that no
// byte of a message can move the cursor, clear the screen or retitle the
// window.
std::string TerminalSafe(std::string_view utf8);

// The value of record's TZUTC kludge (the keyword in either case): its
// sign ('+' or '-', '+' when it has none) and its four digits HHMM; none
// when the record has no TZUTC kludge or its value is not [+-]HHMM.
struct TzUtcValue {
  char sign;
  std::string_view digits;  // in the record's kludge list
};
std::optional<TzUtcValue> FindTzUtc(const MsgRecord& record);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_MESSAGE_VIEW_H_
