#include "msgbase/text/address.h"

#include <memory>

#include "msgbase/platform/strings.h"
#include "msgbase/text/header_completion.h"

namespace quib {
namespace {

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
  words.zone = static_cast<std::uint16_t>(StrToInt(ExtractWord(1, text, AddrDelims)));
  words.net = static_cast<std::uint16_t>(StrToInt(ExtractWord(2, text, AddrDelims)));
  words.node = static_cast<std::uint16_t>(StrToInt(ExtractWord(3, text, AddrDelims)));
  words.point = static_cast<std::uint16_t>(StrToInt(ExtractWord(4, text, AddrDelims)));
  return ExtractWord(5, text, AddrDelims);
}

}  // namespace

String255 AddressText(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                      std::uint16_t point) {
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
  msgId += ' ';
  msgId += MsgIdSerial().view();
  record.msgId = msgId;

  String255 intl = ExtractWord(1, record.intl, kBlank);
  intl += ' ';
  intl += ExtractWord(1, text, kDot);
  record.intl = intl;

  record.origDomain =
      SetWordsFromText(text, {record.origZone, record.origNet, record.origNode, record.origPoint});
}

void ParseDestAddr(std::string_view text, MsgRecord& record) {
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
  record.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", text));
}

String255 GetToName(const MsgRecord& record) {
  return record.toName;
}

}  // namespace quib
