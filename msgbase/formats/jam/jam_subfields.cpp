#include "msgbase/formats/jam/jam_subfields.h"

#include <array>
#include <cstddef>
#include <memory>

#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/platform/ptr_list.h"
#include "msgbase/platform/strings.h"
#include "msgbase/text/address.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/text_parser.h"
#include "msgbase/text/text_writer.h"

namespace quib {
namespace {

constexpr char kKludgeMark = '\x01';

// A kludge keyword as it is matched (upper case) and as a trace line's name
// is written; drop marks the lines that the address subfields replace.
struct KludgeRule {
  std::string_view upper;
  std::string_view name;
  bool drop;
};

constexpr std::array<KludgeRule, 6> kKludgeRules = {{
    {"\x01INTL ", "", true},
    {"\x01TOPT ", "", true},
    {"\x01"
     "FMPT ",
     "", true},
    {"\x01VIA ", "\x01Via ", false},
    {"\x01RECD ", "\x01Recd ", false},
    {"\x01"
     "FORWARDED ",
     "\x01"
     "Forwarded ",
     false},
}};

// The longest keyword: only this many bytes need upper-casing.
constexpr std::size_t kLongestKeyword = 11;

// JAM has no subfield of its own for TID: other JAM software stores it as a
// kludge subfield, and it is read back into its field.
constexpr std::string_view kTidKludge = "TID: ";
// The keyword of the kludge that subfield 2004 holds the value of.
constexpr std::string_view kTzUtcKludge = "TZUTC: ";

// True when text starts with keyword (upper case), in any letter case.
bool StartsWithUpper(std::string_view text, std::string_view keyword) {
  return UpperStr(text.substr(0, keyword.size())).view() == keyword;
}

// The value of a TZUTC kludge pair (blanks behind the colon dropped), or
// nothing when the pair is no TZUTC kludge.
bool TzUtcValue(const KludgePair& pair, std::string_view& value) {
  const std::string_view v = pair.value();
  if (pair.name() != std::string_view(&kKludgeMark, 1) ||
      !StartsWithUpper(v, kTzUtcKludge.substr(0, kTzUtcKludge.size() - 1))) {
    return false;
  }
  value = v.substr(kTzUtcKludge.size() - 1);
  while (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  return true;
}

void TakeKludgeLine(std::string_view data, MsgRecord& record) {
  if (StartsWithUpper(data, kTidKludge)) {
    record.tid = data.substr(kTidKludge.size());
    return;
  }
  String255 line(std::string_view(&kKludgeMark, 1));
  line.Append(data);
  const String255 start = UpperStr(line.view().substr(0, kLongestKeyword));
  for (const KludgeRule& rule : kKludgeRules) {
    if (start.view().starts_with(rule.upper)) {
      if (!rule.drop) {
        record.traceLines->Insert(
            std::make_unique<KludgePair>(rule.name, line.view().substr(rule.upper.size())));
      }
      return;
    }
  }
  record.kludges->Insert(
      std::make_unique<KludgePair>(std::string_view(&kKludgeMark, 1), line.view().substr(1)));
}

void TakeOrigAddr(std::string_view data, MsgRecord& record) {
  const ShortString<40> carried = record.msgId;
  ParseOrigAddr(data, record);
  if (!carried.empty()) {
    record.msgId = carried;
  }
}

void AppendHead(std::uint16_t loId, std::size_t dataLen, std::string& out) {
  std::array<std::byte, JamSubfieldHead::kSize> raw{};
  JamSubfieldHead head;
  head.loId = loId;
  head.dataLen = static_cast<std::uint32_t>(dataLen);
  head.Encode(raw.data());
  out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// One subfield whose data is text cut to a short string.
void AppendSubfield(std::uint16_t loId, std::string_view text, std::string& out) {
  text = text.substr(0, String255::kCapacity);
  AppendHead(loId, text.size(), out);
  out.append(text);
}

void AppendIfSet(std::uint16_t loId, std::string_view text, std::string& out) {
  if (!text.empty()) {
    AppendSubfield(loId, text, out);
  }
}

// 2000 with each pair's name without its 0x01, then its value; a TZUTC
// kludge as 2004 with its value alone.
void AppendKludges(const PtrList<KludgePair>& list, std::string& out) {
  for (const KludgePair* pair : list) {
    if (std::string_view zone; TzUtcValue(*pair, zone)) {
      AppendSubfield(kJamTzUtcInfo, zone, out);
      continue;
    }
    String255 data(pair->name().substr(pair->name().empty() ? 0 : 1));
    data.Append(pair->value());
    AppendSubfield(kJamFtsKludge, data, out);
  }
}

void AppendNetNodes(std::uint16_t loId, const NetNodeList& list, std::string& out) {
  if (list.items->empty()) {
    return;
  }
  StringList lines;
  FormatNetNodes(list, &lines);
  for (const String255* line : lines) {
    AppendSubfield(loId, PStrText(line), out);
  }
}

// A line of the text: the parts one after the other, cut to 255
// characters, and CR.
void AppendTextLine(std::initializer_list<std::string_view> parts, std::string& out) {
  String255 line;
  for (std::string_view part : parts) {
    line.Append(part);
  }
  out.append(line.view());
  out.push_back('\r');
}

}  // namespace

void TakeJamSubfield(std::uint16_t loId, std::string_view data, MsgRecord& record,
                     std::uint32_t fields) {
  switch (loId) {
    case kJamOAddress:
      TakeOrigAddr(data, record);
      break;
    case kJamDAddress:
      ParseDestAddr(data, record);
      break;
    case kJamSenderName:
      record.fromName = data;
      break;
    case kJamReceiverName:
      record.toName = data;
      break;
    case kJamMsgId:
      record.msgId = data;
      break;
    case kJamReplyId:
      record.replyId = data;
      break;
    case kJamSubject:
      record.subject = data;
      break;
    case kJamPid:
      record.pid = data;
      break;
    case kJamTrace:
      AddViaLine(JamTraceValue(data), record);
      break;
    case kJamEnclosedFile:
    case kJamEnclosedFileWAlias:
    case kJamEnclosedFileWCard:
    case kJamEnclosedIndirectFile:
      if (TestAttr(record, kAttrFileAttached)) {
        record.subject = data;
      }
      break;
    case kJamEnclosedFreq:
      if (TestAttr(record, kAttrFileRequest)) {
        record.subject = data;
      }
      break;
    case kJamEmbInDat:
    case kJamFtsKludge:
      TakeKludgeLine(data, record);
      break;
    case kJamSeenBy2D:
      record.seenByAddresses = record.seenByAddresses || HasNetNodes(data);
      if ((fields & kReadAddressLists) != 0) ReadNetNodes(data, *record.seenBy);
      break;
    case kJamPath2D:
      if ((fields & kReadAddressLists) != 0) ReadNetNodes(data, *record.path);
      break;
    case kJamFlags:
      // The words join those that the attribute bits gave.
      if (!record.flagsText.empty() && !data.empty()) {
        record.flagsText.Append(" ");
      }
      record.flagsText.Append(data);
      break;
    case kJamTzUtcInfo: {
      String255 value(kTzUtcKludge);
      value.Append(data);
      record.kludges->Insert(
          std::make_unique<KludgePair>(std::string_view(&kKludgeMark, 1), value.view()));
      break;
    }
    default:
      break;
  }
}

String255 JamTraceValue(std::string_view data) {
  constexpr std::size_t kStampLength = 15;  // 14 digits and the dot
  String255 s(data);
  InsertStr(".", s, 9);
  const String255 stamp(s.view().substr(0, kStampLength));
  s.Truncate(String255::kCapacity - 2 - stamp.size());
  s.Append(" @");
  s.Append(stamp);
  DeleteStr(s, 1, static_cast<int>(kStampLength));
  s.Append(kJamTraceSuffix);
  return s;
}

void AppendJamSubfields(const MsgRecord& record, std::string& out) {
  // An address with an unset zone, net or node is left out, so that a
  // reader finds no address rather than 65535:65535/65535; an unset point
  // is written as none.
  const MsgRecord& r = record;
  if (AddressComplete(r.origZone, r.origNet, r.origNode)) {
    AppendSubfield(kJamOAddress,
                   AddressText(r.origZone, r.origNet, r.origNode, StoredAddressWord(r.origPoint)),
                   out);
  }
  if (AddressComplete(r.destZone, r.destNet, r.destNode)) {
    AppendSubfield(kJamDAddress,
                   AddressText(r.destZone, r.destNet, r.destNode, StoredAddressWord(r.destPoint)),
                   out);
  }
  AppendIfSet(kJamSenderName, record.fromName, out);
  AppendIfSet(kJamReceiverName, record.toName, out);
  AppendIfSet(kJamMsgId, record.msgId, out);
  AppendIfSet(kJamReplyId, record.replyId, out);
  AppendIfSet(kJamSubject, record.subject, out);
  AppendIfSet(kJamPid, record.pid, out);
  if (TestAttr(record, kAttrFileRequest)) {
    AppendIfSet(kJamEnclosedFreq, record.subject, out);
  }
  if (TestAttr(record, kAttrFileAttached)) {
    AppendIfSet(kJamEnclosedFile, record.subject, out);
  }
  if (!record.tid.empty()) {
    String255 tid(kTidKludge);
    tid.Append(record.tid);
    AppendSubfield(kJamFtsKludge, tid, out);
  }
  AppendKludges(*record.traceLines, out);
  AppendKludges(*record.kludges, out);
  AppendIfSet(kJamFlags, record.flagsText, out);
  AppendNetNodes(kJamSeenBy2D, *record.seenBy, out);
  AppendNetNodes(kJamPath2D, *record.path, out);
}

void AppendJamText(const MsgRecord& record, std::string& out) {
  out.append(record.text->view());
  if (!record.tearLine.empty()) {
    AppendTextLine({"--- ", record.tearLine}, out);
  }
  if (IsEchomail(record) || !record.origin.empty()) {
    AppendTextLine({" * Origin: ", record.origin, "(", OrigAddrText(record), ")"}, out);
  }
}

}  // namespace quib
