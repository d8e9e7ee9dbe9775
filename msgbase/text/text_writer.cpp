/*
 * Builds a message's FidoNet text from a MsgRecord and writes it to a stream. WriteMessageText
 * emits the header kludges, the extra kludge pairs, the raw body, then the tear, origin, SEEN-BY,
 * PATH and trace lines, each through WriteTextLine. FormatNetNodes packs an address list into
 * width-limited lines, and WriteNetNodeLines reuses one StringList for both SEEN-BY and PATH.
 * TextMsgBase::WriteText passes a record to the base's own stream.
 */
#include "msgbase/text/text_writer.h"

#include <cstring>
#include <string_view>

#include "msgbase/msgbase.h"
#include "msgbase/platform/strings.h"
#include "msgbase/text/address.h"

namespace quib {
namespace {

constexpr char kCr = '\r';

// Writes one line: the parts joined and cut to 255 characters, then CR.
void WriteTextLine(Stream& out, std::string_view a, std::string_view b = {},
                   std::string_view c = {}, std::string_view d = {}, std::string_view e = {}) {
  String255 line(a);
  line.Append(b);
  line.Append(c);
  line.Append(d);
  line.Append(e);
  // One byte more than the String255 capacity, so the CR still fits when the joined parts filled
  // all 255 characters.
  char buffer[String255::kCapacity + 1];
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = kCr;
  out.Write(buffer, static_cast<std::int32_t>(line.size() + 1));
}

void WriteKludgePairs(Stream& out, const PtrList<KludgePair>& pairs) {
  for (const KludgePair* pair : pairs) {
    if (pair != nullptr) {
      // The name carries its own prefix and separator, so the two parts are joined with nothing
      // between them.
      WriteTextLine(out, pair->name(), pair->value());
    }
  }
}

void WriteNetNodeLines(Stream& out, const NetNodeList& list, StringList& lines,
                       std::string_view keyword) {
  // The list is shared between the SEEN-BY and PATH calls; without this, the PATH output would
  // repeat the SEEN-BY lines.
  lines.FreeAll();
  FormatNetNodes(list, &lines);
  for (const String255* entry : lines) {
    // A null entry still produces a line holding only the keyword.
    WriteTextLine(out, keyword, entry != nullptr ? entry->view() : std::string_view());
  }
}

}  // namespace

void WriteMessageText(MsgRecord& record, Stream& out) {
  if (!IsEchomail(record)) {
    // Point lines appear only when StoredAddressWord gives a nonzero value, so point 0 writes no
    // FMPT or TOPT.
    if (StoredAddressWord(record.origPoint) != 0) {
      WriteTextLine(out,
                    "\x01"
                    "FMPT ",
                    IntToStr(record.origPoint));
    }
    if (StoredAddressWord(record.destPoint) != 0) {
      WriteTextLine(out, "\x01TOPT ", IntToStr(record.destPoint));
    }
    if (!record.intl.empty()) {
      WriteTextLine(out, "\x01INTL ", record.intl);
    }
  }
  if (!record.msgId.empty()) {
    WriteTextLine(out, "\x01MSGID: ", record.msgId);
  }
  if (!record.replyId.empty()) {
    WriteTextLine(out, "\x01REPLY: ", record.replyId);
  }
  if (!record.flagsText.empty()) {
    WriteTextLine(out,
                  "\x01"
                  "FLAGS ",
                  record.flagsText);
  }
  if (!record.pid.empty()) {
    WriteTextLine(out, "\x01PID: ", record.pid);
  }
  if (!record.tid.empty()) {
    WriteTextLine(out, "\x01TID: ", record.tid);
  }
  WriteKludgePairs(out, *record.kludges);

  MemoryStream& body = *record.text;
  // Clears an error status left by an earlier read past the end, so the copy is not lost; Seek(0)
  // is needed because a read or write may have left the position at the end.
  body.Reset();
  body.Seek(0);
  out.CopyFrom(body, body.GetSize());

  if (!record.tearLine.empty()) {
    WriteTextLine(out, "--- ", record.tearLine);
  }
  // Echomail always gets an origin line; with an empty origin it reads " * Origin: (2:1/3)".
  if (!record.origin.empty() || IsEchomail(record)) {
    // The blank in front of "(" is part of origin.
    WriteTextLine(out, " * Origin: ", record.origin, "(", OrigAddrText(record), ")");
  }
  StringList lines(kDefaultListLimit, kDefaultListDelta);
  WriteNetNodeLines(out, *record.seenBy, lines, "SEEN-BY: ");
  WriteNetNodeLines(out, *record.path, lines, "\x01PATH: ");
  WriteKludgePairs(out, *record.traceLines);
}

void TextMsgBase::WriteText(MsgRecord* record, std::int32_t /*position*/) {
  if (record == nullptr || stream == nullptr) {
    return;
  }
  WriteMessageText(*record, *stream);
}

void FormatNetNodes(const NetNodeList& list, StringList* lines) {
  if (lines == nullptr) {
    return;
  }
  String255 line;
  // Starting at 0 means a first entry in net 0 is written as a bare node, e.g. "2:0/5" gives "5".
  std::int32_t lastNet = 0;
  for (const String255* entry : *list.items) {
    // For "2:123/4", word 2 split on ':' is "123/4" and its net is 123. A following "2:123/5"
    // shares that net and shrinks to "5".
    String255 w = ExtractWord(2, PStrText(entry), CharSet{':'});
    const std::int32_t net = StrToInt(ExtractWord(1, w, CharSet{'/'}));
    if (net == lastNet) {
      w = ExtractWord(2, w, CharSet{'/'});
    } else {
      lastNet = net;
    }
    // The width includes the trailing blank of the line so far. A full line is flushed before w is
    // appended, so one address longer than the width still gets a line of its own.
    if (line.size() + w.size() > kNetNodeLineWidth) {
      lines->Insert(TrimSet(line, BlankSet).view());
      line.Clear();
      // A new line never starts with a bare node.
      if (w.view().find('/') == std::string_view::npos) {
        String255 pair = IntToStr(lastNet);
        pair.Append("/");
        pair.Append(w);
        w = pair;
      }
    }
    line.Append(w);
    line.Append(" ");
  }
  if (!line.empty()) {
    lines->Insert(TrimSet(line, BlankSet).view());
  }
}

}  // namespace quib
