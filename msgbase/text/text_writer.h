// Message text building: a record's fields put back as kludge lines and
// control lines around its body, in the FidoNet text layout.
//
//   ^AFMPT ^ATOPT ^AINTL          netmail only (not IsEchomail), when set
//   ^AMSGID: ^AREPLY: ^AFLAGS ^APID: ^ATID:   when not empty
//   kludges                       in list order
//   body                          unchanged, no line end added
//   "--- " tear line              when not empty
//   " * Origin: " origin "(" address ")"   when origin is not empty or echomail
//   SEEN-BY: lines, ^APATH: lines at most 67 characters of addresses each
//   trace lines                   in list order
//
// Every line is ended by CR alone and cut to 255 characters before it.
// Packets and message directories write their text with it
// (TextMsgBase::WriteText, msgbase.h); JAM and Squish use FormatNetNodes.
#ifndef KIP_MSGBASE_TEXT_TEXT_WRITER_H_
#define KIP_MSGBASE_TEXT_TEXT_WRITER_H_

#include "msgbase/msg_record.h"
#include "msgbase/platform/ptr_list.h"
#include "msgbase/platform/stream.h"

namespace quib {

// The most characters of addresses on one SEEN-BY or PATH line.
inline constexpr std::size_t kNetNodeLineWidth = 67;

// Writes the message text of record at the current position of out. The
// body stream's error status is cleared and its whole content copied; its
// position ends at its end. Errors stay in out's status.
void WriteMessageText(MsgRecord& record, Stream& out);

// Appends to lines (when not null) the address parts of the SEEN-BY or PATH
// lines that represent list: net/node pairs, a node alone when its net is
// the one before it, each line starting with a net/node pair and no longer
// than kNetNodeLineWidth characters unless one address is longer.
void FormatNetNodes(const NetNodeList& list, StringList* lines);

}  // namespace quib

#endif  // KIP_MSGBASE_TEXT_TEXT_WRITER_H_
