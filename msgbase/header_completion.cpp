/*
 * Completes a message header from what its text fields tell. The unset address words of each side
 * are filled from INTL, MSGID, REPLY and the origin line's parenthesised address, then from the
 * other side, with a default zone last. A missing MSGID or INTL is then made from the result, and
 * the written date is settled between its text and packed forms. CompleteHeader runs these steps
 * in one fixed order; ParseDateText reads three date layouts, and MsgIdSerial makes the
 * eight-hex-digit MSGID serial from the clock and a random number.
 */
#include "msgbase/header_completion.h"

#include "msgbase/address.h"
#include "msgbase/strings.h"
#include "msgbase/system.h"

namespace quib {
namespace {

constexpr CharSet kBlank{' '};
constexpr CharSet kAtSign{'@'};
constexpr CharSet kColon{':'};
constexpr CharSet kColonOrBlank{':', ' '};
// The delimiters of the address in parentheses at the end of an origin line.
constexpr CharSet kOriginAddressDelims{'.', '(', ':', '/', ')'};

constexpr std::uint16_t kUnset = kUnsetAddress;

// ExtractWord as a view: word n of text, its first 255 bytes, without
// copying it into a short string of its own.
std::string_view Word255(int n, std::string_view text, const CharSet& delims) {
  return WordView(n, text, delims).substr(0, String255::kCapacity);
}

// A zone or net is unset when it is 0 or 0xFFFF; a node or point only when
// it is 0xFFFF.
bool ZoneOrNetUnset(std::uint16_t v) {
  // So a stored zone of 0 is replaced by another source, while a stored node 0 stays 0.
  return v == 0 || v == kUnset;
}

void FillZoneOrNet(std::uint16_t& field, std::uint16_t value) {
  // A word is filled only while it is unset, so the first source to give it a value wins and later
  // sources cannot override it.
  if (ZoneOrNetUnset(field)) field = value;
}

void FillNodeOrPoint(std::uint16_t& field, std::uint16_t value) {
  if (field == kUnset) field = value;
}

std::uint16_t Word16(std::string_view text, int n, const CharSet& delims) {
  // The cast keeps the low 16 bits of the parsed number.
  return static_cast<std::uint16_t>(StrToInt(Word255(n, text, delims)));
}

// A text without a zone, such as 5020/100, fills nothing.
bool LooksLikeAddress(std::string_view text) {
  return text.find(':') != std::string_view::npos && text.find('/') != std::string_view::npos;
}

// Word `inner` of (word `outer` of text cut at `outerDelims`) cut at
// `innerDelims`, trimmed of blanks and tabs.
String255 SubWord(std::string_view text, int outer, const CharSet& outerDelims, int inner,
                  const CharSet& innerDelims) {
  // Example: for msgId "2:5030/1.5@fido abcd", outer word 1 at blanks is "2:5030/1.5@fido" and
  // inner word 1 at '@' is "2:5030/1.5"; outer word 2 at '@' followed by inner word 1 at blanks
  // gives the domain "fido".
  return TrimSet(Word255(inner, Word255(outer, text, outerDelims), innerDelims), BlankSet);
}

// Fills the unset zone, net and node of one side from an address text, when
// the text has both ":" and "/".
void FillFromAddress(std::string_view text, const CharSet& delims, std::uint16_t& zone,
                     std::uint16_t& net, std::uint16_t& node) {
  if (!LooksLikeAddress(text)) return;
  FillZoneOrNet(zone, Word16(text, 1, delims));
  FillZoneOrNet(net, Word16(text, 2, delims));
  FillNodeOrPoint(node, Word16(text, 3, delims));
}

void FillOrigin(MsgRecord& r) {
  // Sources in order of precedence: the second INTL word, then the MSGID address, then the origin
  // line.
  FillFromAddress(SubWord(r.intl, 2, kBlank, 1, kAtSign), AddrDelims, r.origZone, r.origNet,
                  r.origNode);
  const String255 fromMsgId = SubWord(r.msgId, 1, kBlank, 1, kAtSign);
  FillFromAddress(fromMsgId, AddrDelims, r.origZone, r.origNet, r.origNode);
  // A point is taken only from MSGID, and only when its address contains a '.'.
  if (r.origPoint == kUnset && fromMsgId.view().find('.') != std::string_view::npos) {
    r.origPoint = Word16(fromMsgId, 4, AddrDelims);
  }
  if (r.origDomain.empty()) r.origDomain = SubWord(r.msgId, 2, kAtSign, 1, kBlank);
  // The parenthesised address gives zone, net and node only; a point or
  // domain written there is not used.
  FillFromAddress(CutOriginAddress(r.origin), kOriginAddressDelims, r.origZone, r.origNet,
                  r.origNode);
  // A point that no source gave becomes 0, so the completed origin never keeps the unset marker
  // there.
  if (r.origPoint == kUnset) r.origPoint = 0;
}

void FillDestination(MsgRecord& r) {
  // The destination comes from the first INTL word, then from the address that REPLY names;
  // nothing comes from the origin line.
  FillFromAddress(SubWord(r.intl, 1, kBlank, 1, kAtSign), AddrDelims, r.destZone, r.destNet,
                  r.destNode);
  FillFromAddress(SubWord(r.replyId, 1, kBlank, 1, kAtSign), AddrDelims, r.destZone, r.destNet,
                  r.destNode);
  if (r.destPoint == kUnset) r.destPoint = 0;
  if (r.destDomain.empty()) r.destDomain = SubWord(r.replyId, 2, kAtSign, 1, kBlank);
  // Falls back to the origin domain, which FillOrigin has already settled by the time this runs.
  if (r.destDomain.empty()) r.destDomain = r.origDomain;
}

void FillSidesFromEachOther(MsgRecord& r) {
  // Each pair fills the destination from the origin first, then the other way round, so whichever
  // side is set supplies the other: a record with only origin 2:5020/100 gets destination
  // 2:5020/100. When both sides are unset, only the zones get kDefaultZone, while nets and nodes
  // stay unset.
  FillZoneOrNet(r.destZone, r.origZone);
  FillZoneOrNet(r.origZone, r.destZone);
  FillZoneOrNet(r.destNet, r.origNet);
  FillZoneOrNet(r.origNet, r.destNet);
  FillNodeOrPoint(r.destNode, r.origNode);
  FillNodeOrPoint(r.origNode, r.destNode);
  FillZoneOrNet(r.destZone, kDefaultZone);
  FillZoneOrNet(r.origZone, kDefaultZone);
}

void CreateMsgId(MsgRecord& r) {
  // The MSGID value is the origin address, then '@' and the domain when there is one, then a blank
  // and the serial.
  String255 id = AddressText(r.origZone, r.origNet, r.origNode, r.origPoint);
  if (!r.origDomain.empty()) {
    id += '@';
    id += r.origDomain.view();
  }
  id += ' ';
  id += MsgIdSerial().view();
  r.msgId = id;
}

void CreateIntl(MsgRecord& r) {
  // Destination first, then origin, both without a point, followed by a trailing blank.
  String255 intl = AddressText(r.destZone, r.destNet, r.destNode, 0);
  intl += ' ';
  intl += AddressText(r.origZone, r.origNet, r.origNode, 0).view();
  intl += ' ';
  r.intl = intl;
}

String255 PadNumber(std::uint32_t n) {
  // Pads to at least two digits: 5 gives "05", while 123 stays "123".
  return PadLeft(IntToStr(static_cast<std::int32_t>(n)), '0', 2);
}

// The date text of a parsed value: like FTS-0001 text, but numbers longer
// than two digits are kept whole.
String255 DateTextOf(const DateTime& v) {
  String255 text = PadNumber(v.day);
  text += ' ';
  text += MonthName(v.month);
  text += ' ';
  // Only the last two digits of the year are kept: 1999 gives 99 and 2012 gives 12.
  text += PadNumber(v.year % 100);
  text += "  ";
  text += PadNumber(v.hour);
  text += ':';
  text += PadNumber(v.minute);
  text += ':';
  text += PadNumber(v.second);
  return text;
}

void SettleDates(MsgRecord& r) {
  // With a text and a packed date of 0, the text is parsed, stored packed and rewritten in its
  // canonical layout; otherwise the packed value wins and the text is rebuilt from it, whatever it
  // held.
  if (!r.dateText.empty() && r.dateWritten == 0) {
    const DateTime value = ParseDateText(r.dateText);
    r.dateWritten = PackDateTime(value);
    r.dateText = DateTextOf(value);
  } else {
    r.dateText = FormatFtsDate(UnpackDateTime(r.dateWritten));
  }
}

std::uint32_t Number(std::string_view text, int n, const CharSet& delims) {
  return static_cast<std::uint32_t>(StrToInt(Word255(n, text, delims)));
}

// The 1-based character n of text is c.
bool CharIs(std::string_view text, std::size_t n, char c) {
  // False when the text is shorter than n.
  return text.size() >= n && text[n - 1] == c;
}

std::uint32_t MonthOfName(std::string_view name) {
  for (std::uint32_t m = 1; m <= kMonthNames.size(); ++m) {
    const std::string_view month = kMonthNames[m - 1];
    // Names must match over their full length, so "March" does not match "Mar"; an unknown name
    // gives month 0.
    if (name.size() == month.size() && SameBytes(name.data(), month.data(), month.size(), false)) {
      return m;
    }
  }
  return 0;
}

}  // namespace

DateTime ParseDateText(std::string_view text) {
  DateTime v;
  String255 monthText;
  // The layout is told by character 3 (a blank or '-') or by character 4 (a blank); a text that
  // matches none leaves every field 0.
  if (CharIs(text, 3, ' ')) {
    // FTS-0001: "05 Mar 99  14:02:33".
    v.day = Number(text, 1, kBlank);
    monthText = ExtractWord(2, text, kBlank);
    v.year = Number(text, 3, kBlank);
    const std::string_view time =
        text.substr(std::min<std::size_t>(text.size(), CharIs(text, 11, ' ') ? 11 : 10));
    v.hour = Number(time, 1, kColon);
    v.minute = Number(time, 2, kColon);
    // A blank also ends the seconds, so any text after them is ignored.
    v.second = Number(time, 3, kColonOrBlank);
  } else if (CharIs(text, 4, ' ')) {
    // SEAdog: "Fri  5 Mar 99 14:02".
    const std::string_view date = text.substr(4);
    v.day = Number(date, 1, kBlank);
    monthText = ExtractWord(2, date, kBlank);
    v.year = Number(date, 3, kBlank);
    // In " 5 Mar 99 14:02", "14:02" starts at index 10; this layout has no seconds, so they stay
    // 0.
    const std::string_view time = date.substr(std::min<std::size_t>(date.size(), 10));
    v.hour = Number(time, 1, kColon);
    v.minute = Number(time, 2, kColon);
  } else if (CharIs(text, 3, '-')) {
    // Numeric: "05-03-99 14:02:33".
    String255 fields(text);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == '-' || fields[i] == ':') fields[i] = ' ';
    }
    v.day = Number(fields, 1, kBlank);
    // The month number is turned into its name here and back into a number by MonthOfName below,
    // as in the other layouts.
    monthText = MonthName(Number(fields, 2, kBlank));
    v.year = Number(fields, 3, kBlank);
    v.hour = Number(fields, 4, kBlank);
    v.minute = Number(fields, 5, kBlank);
    v.second = Number(fields, 6, kBlank);
  }
  // A year below 80 gets 2000 added (12 gives 2012), one from 80 to 1899 gets 1900 added (99 gives
  // 1999), and four-digit years are kept.
  if (v.year < 80) {
    v.year += 2000;
  } else if (v.year < 1900) {
    v.year += 1900;
  }
  v.month = MonthOfName(monthText);
  // A text from which nothing was read (only year 0, which became 2000) yields the current time
  // instead.
  if (v == DateTime{2000, 0, 0, 0, 0, 0}) v = GetNow();
  return v;
}

String255 CutOriginAddress(String255& origin) {
  const std::size_t open = origin.view().rfind('(');
  // With no '(' the origin is left alone and the address is empty.
  if (open == std::string_view::npos) return {};
  String255 tail(origin.view().substr(open));
  // The origin loses everything from its last '('; an origin that held only the address becomes a
  // single blank rather than empty.
  origin.Truncate(open);
  if (origin.empty()) origin = " ";
  const std::size_t blank = tail.view().find(' ');
  // Text before a blank inside the parentheses is dropped, so the address is taken from that blank
  // on.
  if (blank != std::string_view::npos) tail = tail.view().substr(blank);
  return tail;
}

void CompleteHeader(MsgRecord& record) {
  // These are set before anything is filled or created, so they tell whether the message itself
  // carried MSGID and INTL.
  record.hadMsgId = !record.msgId.empty();
  record.hadIntl = !record.intl.empty();
  // The origin comes before the destination because the destination domain falls back to the
  // origin's; both run before the sides fill each other and before MSGID and INTL are built from
  // the words.
  FillOrigin(record);
  FillDestination(record);
  FillSidesFromEachOther(record);
  if (record.msgId.empty()) CreateMsgId(record);
  if (record.intl.empty()) CreateIntl(record);
  SettleDates(record);
}

ShortString<8> MsgIdSerial() {
  const ClockReading now = ReadClock();
  const auto u = [](std::int16_t field) { return static_cast<std::uint32_t>(field); };
  // A rough count of seconds from the clock fields, with years of 365 days and months of 30; the
  // arithmetic is unsigned, so any overflow wraps.
  std::uint32_t v = u(now.year) * 365u * 86400u + u(now.month) * 30u * 86400u +
                    u(now.day) * 86400u + u(now.hour) * 3600u + u(now.minute) * 60u + u(now.second);
  // Shifting left by 7 bits makes room for the low 7 bits of the hundredths, and a random number
  // is added on top.
  v = (v << 7) | (u(now.hundredths) & 0x7Fu);
  v += static_cast<std::uint32_t>(Random(65535));
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  // The lowest nibble is written last, so the eight lowercase digits read most significant first.
  for (int i = 7; i >= 0; --i) {
    digits[i] = kHex[v & 0x0F];
    v >>= 4;
  }
  return ShortString<8>(std::string_view(digits, 8));
}

}  // namespace quib
