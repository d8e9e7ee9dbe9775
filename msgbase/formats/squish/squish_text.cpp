/*
 * Converts between a MsgRecord and the two NUL-closed byte blocks of a Squish frame, the control
 * information and the message text. On reading, ReadControlLine splits the control block at each
 * 0x01, and TakeControlLine routes each line, by the first matching entry of kKeywords, into a
 * record field, traceLines or kludges. On writing, AppendControlInfo packs the netmail address
 * kludges, the named fields and the kludge pairs back to back with no line ends. AppendMessageText
 * emits the body, then the tear, origin, SEEN-BY, PATH and trace lines, each closed by CR. Trace
 * lines read from the control information are therefore written back into the message text, not
 * into the control block.
 */
#include "msgbase/formats/squish/squish_text.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "msgbase/platform/ptr_list.h"
#include "msgbase/platform/strings.h"
#include "msgbase/text/address.h"
#include "msgbase/text/text_writer.h"

namespace quib {
namespace {

constexpr char kKludgeMark = '\x01';
constexpr char kCr = '\r';

// Where the value of a control line goes.
enum class Target : std::uint8_t {
  kIntl,
  kTopt,
  kFmpt,
  kMsgId,
  kReply,
  kFlags,
  kPid,
  kTid,
  kTrace
};

struct Keyword {
  std::string_view text;
  Target target;
};

// In the order they are tried; a trace keyword is stored as written here.
constexpr Keyword kKeywords[] = {
    {"\x01INTL ", Target::kIntl},
    {"\x01TOPT ", Target::kTopt},
    {"\x01"
     "FMPT ",
     Target::kFmpt},
    {"\x01MSGID: ", Target::kMsgId},
    {"\x01REPLY: ", Target::kReply},
    {"\x01"
     "FLAGS ",
     Target::kFlags},
    {"\x01PID: ", Target::kPid},
    {"\x01TID: ", Target::kTid},
    {"\x01Via ", Target::kTrace},
    {"\x01Recd ", Target::kTrace},
    {"\x01"
     "Forwarded ",
     Target::kTrace},
};

bool StartsWith(std::string_view line, std::string_view keyword) {
  return line.size() >= keyword.size() &&
         SameBytes(line.data(), keyword.data(), keyword.size(), false);
}

void TakeControlLine(std::string_view line, MsgRecord& record) {
  // Lines that do not start with 0x01 are dropped, such as the empty first line that
  // ReadControlLine gives when the control information opens with 0x01.
  if (line.empty() || line.front() != kKludgeMark) {
    return;
  }
  // The first match handles the line and ends the search. The keyword texts include their trailing
  // blank or colon, so a line such as ^AMSGIDX falls through to kludges.
  for (const Keyword& keyword : kKeywords) {
    if (!StartsWith(line, keyword.text)) {
      continue;
    }
    const std::string_view value = line.substr(keyword.text.size());
    switch (keyword.target) {
      case Target::kIntl:
        record.intl = value;
        break;
      case Target::kTopt:
        record.destPoint = static_cast<std::uint16_t>(StrToInt(value));
        break;
      case Target::kFmpt:
        record.origPoint = static_cast<std::uint16_t>(StrToInt(value));
        break;
      case Target::kMsgId:
        record.msgId = value;
        break;
      case Target::kReply:
        record.replyId = value;
        break;
      case Target::kFlags:
        record.flagsText = value;
        break;
      case Target::kPid:
        record.pid = value;
        break;
      case Target::kTid:
        record.tid = value;
        break;
      case Target::kTrace:
        // The name keeps the 0x01 and the trailing blank, as in "\x01Via ", so AppendMessageText
        // can write the name and value back as one line.
        record.traceLines->Insert(std::make_unique<KludgePair>(keyword.text, value));
        break;
    }
    return;
  }
  // Splitting the line into (0x01, the rest) lets AppendControlInfo rebuild it exactly by joining
  // name and value.
  record.kludges->Insert(std::make_unique<KludgePair>(line.substr(0, 1), line.substr(1)));
}

// Appends the parts joined and cut to 255 bytes.
void AppendCut(std::string& out, std::initializer_list<std::string_view> parts) {
  String255 line;
  for (const std::string_view part : parts) {
    line.Append(part);
  }
  out.append(line.view());
}

void AppendTextLine(std::string& out, std::initializer_list<std::string_view> parts) {
  // The CR is added after the cut, so a line longer than 255 bytes still ends with CR, at 256
  // bytes.
  AppendCut(out, parts);
  out.push_back(kCr);
}

void AppendNetNodeLines(std::string& out, const NetNodeList& list, std::string_view keyword) {
  StringList lines;
  FormatNetNodes(list, &lines);
  // Each formatted entry becomes its own line with the keyword in front.
  for (const String255* entry : lines) {
    AppendTextLine(out, {keyword, PStrText(entry)});
  }
}

}  // namespace

std::size_t ReadControlLine(std::string_view control, std::size_t pos, String255& line) {
  line.Clear();
  if (pos >= control.size()) {
    return control.size();
  }
  // For "\x01MSGID: a\x01PID: b" from pos 0, mark 0 gives an empty line and next 1. From pos 1,
  // mark 9 gives "\x01MSGID: a" and next 10. From pos 10, no mark is found, which gives "\x01PID:
  // b" and control.size().
  const std::size_t mark = control.find(kKludgeMark, pos);
  std::size_t next = control.size();
  std::string_view segment = control.substr(pos);
  if (mark != std::string_view::npos) {
    segment = control.substr(pos, mark - pos);
    next = mark + 1;
    if (next < control.size() && control[next] == kKludgeMark) {
      ++next;
    }
  }
  if (!segment.empty()) {
    line.PushBack(kKludgeMark);
    line.Append(segment);
  }
  return next;
}

void TakeControlLines(std::string_view control, MsgRecord& record) {
  String255 line;
  std::size_t pos = 0;
  // Each call returns a position past pos, so the loop always ends.
  while (pos < control.size()) {
    pos = ReadControlLine(control, pos, line);
    TakeControlLine(line.view(), record);
  }
}

void AppendControlInfo(const MsgRecord& record, std::string& out) {
  // Point and INTL kludges are written only for netmail; for echomail they are left out even when
  // set.
  if (!IsEchomail(record)) {
    if (StoredAddressWord(record.origPoint) != 0) {
      AppendCut(out, {"\x01"
                      "FMPT ",
                      IntToStr(record.origPoint)});
    }
    if (StoredAddressWord(record.destPoint) != 0) {
      AppendCut(out, {"\x01TOPT ", IntToStr(record.destPoint)});
    }
    if (!record.intl.empty()) {
      AppendCut(out, {"\x01INTL ", record.intl});
    }
  }
  const std::pair<std::string_view, std::string_view> kFields[] = {
      {"\x01MSGID: ", record.msgId},
      {"\x01REPLY: ", record.replyId},
      {"\x01"
       "FLAGS ",
       record.flagsText},
      {"\x01PID: ", record.pid},
      {"\x01TID: ", record.tid},
  };
  // Each keyword opens with 0x01, so joining the values with no separator still lets
  // ReadControlLine split them again.
  for (const auto& [keyword, value] : kFields) {
    if (!value.empty()) {
      out.append(keyword);
      out.append(value);
    }
  }
  for (const KludgePair* pair : *record.kludges) {
    if (pair != nullptr) {
      out.append(pair->name());
      out.append(pair->value());
    }
  }
  // The NUL is written even when nothing else was, so an empty control block is this single byte.
  out.push_back('\0');
}

void AppendMessageText(MsgRecord& record, std::string& out) {
  MemoryStream& body = *record.text;
  body.Reset();
  out.append(body.view());
  // The Seek leaves the stream positioned at its end once the body has been copied.
  body.Seek(body.GetSize());
  if (!record.tearLine.empty()) {
    AppendTextLine(out, {"--- ", record.tearLine});
  }
  // Echomail always gets an origin line. With origin "Test " it reads " * Origin: Test
  // (2:5020/100)"; with an empty origin it reads " * Origin: (2:5020/100)".
  if (!record.origin.empty() || IsEchomail(record)) {
    // The blank in front of "(" is part of origin.
    AppendTextLine(out, {" * Origin: ", record.origin, "(", OrigAddrText(record), ")"});
  }
  AppendNetNodeLines(out, *record.seenBy, "SEEN-BY: ");
  AppendNetNodeLines(out, *record.path, "\x01PATH: ");
  for (const KludgePair* pair : *record.traceLines) {
    if (pair != nullptr) {
      AppendTextLine(out, {pair->name(), pair->value()});
    }
  }
  out.push_back('\0');
}

}  // namespace quib
