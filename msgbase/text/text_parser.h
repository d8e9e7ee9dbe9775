// Message text parsing: the raw text of one stored message into the fields,
// lists and body of a MsgRecord.
//
// A stored FidoNet message carries control information in kludge lines at
// the top of its text and in control lines at the bottom:
//
//   ^AINTL ^ATOPT ^AFMPT ^AMSGID: ^AREPLY: ^AFLAGS ^APID: ^ATID:   top, into fields
//   any other ^A line                                              top, into kludges
//   "--- " tear line, " * Origin: " origin line                    bottom, into fields
//   ^AVia ^ARecd ^AForwarded                                       bottom, into traceLines
//   ^APATH: and SEEN-BY: lines                                     bottom, into path, seenBy
//
// Keywords are matched without regard to letter case. The top block ends at
// the first non-empty line that is not a kludge; empty lines inside it stay
// in the body. The bottom block is read upwards from the end and ends at the
// first non-empty line that is not a control line, or at an origin line
// above the one nearest the bottom (a quoted origin is body text); blank
// lines below the
// origin and tear lines go with it. The body keeps the first byte of the
// line end of its last line. Lines end with CR, LF, CR LF or LF CR; a line
// keeps its first 255 characters for matching and values.
//
// MsgBase::ReadText (msgbase.h) copies a byte range of a base's stream into
// the record and parses it with ParseMessageText.
#ifndef KIP_MSGBASE_TEXT_TEXT_PARSER_H_
#define KIP_MSGBASE_TEXT_TEXT_PARSER_H_

#include <cstdint>
#include <string_view>

#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"

namespace quib {

// Parses the raw message text held in record.text: trailing zero bytes are
// dropped, the top kludge block and the bottom control block are taken into
// the record's fields and lists (entries are appended; the caller has Reset
// the record) and cut out, and record.text is left holding the body with its
// position at the end. Without kReadAddressLists in fields, the SEEN-BY
// and PATH lines are cut out as well but their addresses are not taken;
// record.seenByAddresses is set either way.
void ParseMessageText(MsgRecord& record, std::uint32_t fields = kReadAll);

// The origin text that ParseMessageText takes from the raw message text
// (the value of the origin line of the bottom control block), found without
// taking anything else: for readers that want the origin alone.
String255 FindOriginText(std::string_view text);

// Appends the addresses of one SEEN-BY or PATH value (such as "123/4 5
// 126/7") to list, each as zone ":" net "/" node with the list's zone. A word
// without "/" takes the net of the word before it; the node part is kept as
// text (a point suffix stays in it).
void ReadNetNodes(std::string_view valueText, NetNodeList& list);
// True when ReadNetNodes appends at least one entry for valueText: it holds
// a byte other than blank and tab.
bool HasNetNodes(std::string_view valueText);

}  // namespace quib

#endif  // KIP_MSGBASE_TEXT_TEXT_PARSER_H_
