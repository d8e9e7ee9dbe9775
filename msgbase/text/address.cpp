/*
 * Converts between the four 16-bit address words of a message record and address text. When an
 * origin or destination address is read, it also keeps the record's msgId and intl in step.
 * AddressText builds text from numbers, and SetWordsFromText goes the other way for both parsers.
 * ParseOrigAddr and ParseDestAddr differ in which words they fill, in which half of intl they
 * replace, and in ParseOrigAddr also setting msgId.
 */
#include "msgbase/text/address.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "msgbase/platform/strings.h"
#include "msgbase/text/header_completion.h"

namespace quib {
namespace {

// The blank set splits intl into its two halves; the dot set cuts an address at its point.
constexpr CharSet kBlank{' '};
constexpr CharSet kDot{'.'};

// The origin or destination words of a record, by reference.
struct AddressWords {
  std::uint16_t& zone;
  std::uint16_t& net;
  std::uint16_t& node;
  std::uint16_t& point;
};

// Words 1 to 4 of text cut at the address delimiters, as numbers; word 5
// is returned as the domain.
String255 SetWordsFromText(std::string_view text, const AddressWords& words) {
  // One pass over text: the words as ExtractWord gives them, each cut to
  // the 255 bytes of a short string.
  std::array<std::string_view, 5> parts{};
  // Parts past the last word stay empty, and StrToInt gives 0 for empty text, so a missing word
  // becomes 0 rather than staying unset.
  std::size_t i = 0;
  for (std::string_view& part : parts) {
    while (i < text.size() && AddrDelims.Contains(text[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !AddrDelims.Contains(text[i])) {
      ++i;
    }
    part = text.substr(start, std::min<std::size_t>(i - start, String255::kCapacity));
  }
  // The cast keeps the low 16 bits, so a decimal 70000 is stored as 4464. Without a point, word 4
  // holds the domain text and gives 0.
  words.zone = static_cast<std::uint16_t>(StrToInt(parts[0]));
  words.net = static_cast<std::uint16_t>(StrToInt(parts[1]));
  words.node = static_cast<std::uint16_t>(StrToInt(parts[2]));
  words.point = static_cast<std::uint16_t>(StrToInt(parts[3]));
  return String255(parts[4]);
}

}  // namespace

String255 AddressText(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                      std::uint16_t point) {
  // The buffer allows kMaxDecimalDigits + 1 bytes per number, one number and its separator each;
  // FormatDecimal returns the byte after the digits it wrote.
  char text[4 * (kMaxDecimalDigits + 1)];
  char* p = FormatDecimal(zone, text);
  *p++ = ':';
  p = FormatDecimal(net, p);
  *p++ = '/';
  p = FormatDecimal(node, p);
  if (point != 0) {
    *p++ = '.';
    p = FormatDecimal(point, p);
  }
  return String255(std::string_view(text, static_cast<std::size_t>(p - text)));
}

String255 OrigAddrText(const MsgRecord& record) {
  return AddressText(record.origZone, record.origNet, record.origNode, record.origPoint);
}

String255 DestAddrText(const MsgRecord& record) {
  return AddressText(record.destZone, record.destNet, record.destNode, record.destPoint);
}

void ParseOrigAddr(std::string_view text, MsgRecord& record) {
  String255 msgId(text);
  // record.msgId keeps only its first 40 bytes, so a long text can push the serial out entirely.
  msgId += ' ';
  msgId += MsgIdSerial().view();
  record.msgId = msgId;

  // intl holds the destination part first and the origin part second. The origin part is the text
  // up to its first '.', so a point is dropped, while a domain after '@' stays when there is no
  // point.
  String255 intl = ExtractWord(1, record.intl, kBlank);
  intl += ' ';
  intl += ExtractWord(1, text, kDot);
  record.intl = intl;

  record.origDomain =
      SetWordsFromText(text, {record.origZone, record.origNet, record.origNode, record.origPoint});
}

void ParseDestAddr(std::string_view text, MsgRecord& record) {
  // After ParseOrigAddr alone, intl is the origin behind a leading blank and so has only one word;
  // falling back to word 1 keeps it as the origin part.
  String255 origPart = ExtractWord(2, record.intl, kBlank);
  if (origPart.empty()) origPart = ExtractWord(1, record.intl, kBlank);

  String255 intl = ExtractWord(1, text, kDot);
  intl += ' ';
  intl += origPart.view();
  record.intl = intl;

  record.destDomain =
      SetWordsFromText(text, {record.destZone, record.destNet, record.destNode, record.destPoint});
}

void AddViaLine(std::string_view text, MsgRecord& record) {
  // Each call adds one entry, even for an empty value.
  record.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", text));
}

String255 GetToName(const MsgRecord& record) {
  return record.toName;
}

}  // namespace quib
