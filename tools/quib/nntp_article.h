// A FidoNet message as a news article: its Message-ID, headers, body and
// overview line, and the way back from a Message-ID to the MSGID it stands
// for.
//
//   FidoNet                         article
//   MSGID "ADDR SERIAL"             Message-ID <SERIAL@ADDR>
//   MSGID without a blank           Message-ID <VALUE@ftn>
//   no MSGID                        Message-ID <HASH@nomsgid.quib> (header and text hash)
//   REPLY                           References (the same mapping)
//   from name, origin address       From: NAME <Z-N-F[.P]@fidonet>
//   subject                         Subject (RFC 2047 encoded when not ASCII)
//   written date, TZUTC             Date (RFC 5322; -0000 without TZUTC)
//   CHRS (else the area's)          body decoded to UTF-8
//   kludges, tear, origin,          X-FTN-* headers
//   SEEN-BY, PATH, AREA
//
// Bytes of a MSGID that a message-id cannot hold (blanks, '<', '>', '@',
// '%', controls, non-ASCII) are written as %XX, so the mapping reverses.
#ifndef KIP_TOOLS_QUIB_NNTP_ARTICLE_H_
#define KIP_TOOLS_QUIB_NNTP_ARTICLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgbase/msg_record.h"
#include "tools/quib/charset.h"

namespace quib::cli {

// The Message-ID, '<' and '>' included, that stands for a MSGID value.
std::string MessageIdOfMsgId(std::string_view msgId);
// The MSGID value a Message-ID made by MessageIdOfMsgId stands for; none
// for one it did not make (or one made from a hash).
std::optional<std::string> MsgIdOfMessageId(std::string_view messageId);

// The Message-ID of a record: from its MSGID when the message carries one,
// else from a hash of its names, subject, date and body.
std::string MessageIdOf(const MsgRecord& record);

// The RFC 5322 date of a record: its written date with the TZUTC offset
// when the message names one, else "-0000". Empty without a date.
std::string ArticleDate(const MsgRecord& record);
// Seconds since 1970 (UTC when the TZUTC offset is known) of the written
// date; 0 without one.
std::int64_t ArticleTime(const MsgRecord& record);

// A UTF-8 text as a header value: as it is when it is printable ASCII,
// else an RFC 2047 encoded word; line breaks and controls become blanks.
std::string HeaderText(std::string_view utf8);

// The headers of an article that its overview line holds besides the sizes.
// They come from the record's stored header fields, its kludges (CHRS,
// TZUTC, MSGID, REPLY) and its origin address; its text plays a part only
// for the hash Message-ID of a message without MSGID.
struct ArticleSummary {
  std::string messageId;
  std::string subject;     // header value
  std::string from;        // header value
  std::string date;        // header value
  std::string references;  // header value; empty for none
  std::int64_t time = 0;   // ArticleTime
};

// Everything of one article; the body's lines end in CR LF and are not yet
// dot-stuffed.
struct Article : ArticleSummary {
  std::string head;  // every header line, each ending in CR LF
  std::string body;
  std::int32_t lines = 0;  // lines of the body
};

// The summary of record's article: the same values as MakeArticle's.
// fallback is the code page of a message that names none.
ArticleSummary SummaryOf(const MsgRecord& record, std::string_view fallback, Utf8Decoder& decoder);

// True when SummaryOf gives the same for record read without its text
// (MsgBase::readFields without kReadText) as for the message read whole:
// the message carries a MSGID (so no hash of the text is needed) whose
// address names zone, net and node (so no origin line can add to the From
// address). The kludges that a format keeps apart from the text are taken
// to be all the message has.
bool SummaryNeedsNoText(const MsgRecord& record);

// The article of record (read from the group's base) as message number n of
// group. fallback is the code page of a message that names none.
Article MakeArticle(MsgRecord& record, std::string_view group, std::int32_t n,
                    std::string_view fallback, Utf8Decoder& decoder);

// A header value with TAB, CR and LF turned into blanks, for an overview line.
std::string OverviewText(std::string_view value);

// "SUBJECT\tFROM\tDATE\tMESSAGE-ID\tREFERENCES": the overview fields of a
// summary, each through OverviewText.
std::string OverviewHeadFields(const ArticleSummary& summary);
// The whole overview line of an article without its number: the head
// fields, then ":bytes" (the octets of head, empty line and body, lines
// ended in CR LF, as ARTICLE sends them before dot-stuffing) and ":lines".
std::string OverviewFields(const Article& article);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_NNTP_ARTICLE_H_
